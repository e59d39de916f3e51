#include "screenkit/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "screenkit/signalend.h"

namespace terminal {
namespace {

constexpr std::size_t RestoreCapacity = 8192;

// Signals that end the program with exit code 128 + the signal.
constexpr std::array ExitSignals{SIGTERM, SIGHUP};
// Signals that end the program by their own default action, once the
// terminal is given back, so that the exit status still tells which it was.
constexpr std::array DefaultActionSignals{SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM,
                                          SIGABRT, SIGVTALRM, SIGPROF};

struct SignalState {
  std::atomic<bool> resized{false};
  std::atomic<bool> continued{false};
  std::atomic<int> interrupts{0};
  // Set while a frame is written; then the handlers below only note.
  std::atomic<bool> writingFrame{false};
  std::atomic<int> deferredEnd{0};
  std::atomic<bool> deferredStop{false};
  int wakeRead = -1;
  int wakeWrite = -1;
  // Changed only with the ending signals blocked or a frame being written.
  int ttyFd = -1;
  bool modesSaved = false;
  termios saved{};
  termios raw{};
  int outFd = -1;
  int outFlags = 0;
  std::array<char, RestoreCapacity> restore{};
  std::size_t restoreLength = 0;
};

SignalState signalState;

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "signal handlers need lock-free flags");

void Wake() {
  if (signalState.wakeWrite < 0) return;
  const char byte = 0;
  const ssize_t ignored = write(signalState.wakeWrite, &byte, 1);
  (void)ignored;  // a full pipe is already awake
}

// Whatever the output takes at once: a terminal that nobody reads must not
// keep a program that is ending.
void WriteRestoreBytes() {
  const SignalState& s = signalState;
  std::size_t done = 0;
  while (done < s.restoreLength) {
    const ssize_t n = write(s.outFd, s.restore.data() + done, s.restoreLength - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// Async-signal-safe, like everything the handlers call. The output's flags
// go back too: a frame's write may have been cut short with them changed.
void GiveTerminalBack(bool sendRestore) {
  const SignalState& s = signalState;
  if (s.outFd >= 0) {
    fcntl(s.outFd, F_SETFL, s.outFlags | O_NONBLOCK);
    if (sendRestore) WriteRestoreBytes();
    fcntl(s.outFd, F_SETFL, s.outFlags);
  }
  if (s.modesSaved) tcsetattr(s.ttyFd, TCSANOW, &s.saved);
}

extern "C" void OnStop(int);

void SetDisposition(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No ending or stopping handler runs inside another handler.
  for (int end : ExitSignals)
    sigaddset(&action.sa_mask, end);
  for (int end : DefaultActionSignals)
    sigaddset(&action.sa_mask, end);
  sigaddset(&action.sa_mask, SIGTSTP);
  // Restarted calls keep the rest of the program free of EINTR; the backend
  // learns of signals through the wake pipe, not through EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// Stops as SIGTSTP would, with the terminal given back to the shell; on
// SIGCONT (or at once, when the kernel does not stop an orphaned process
// group) the backend takes raw mode back and redraws.
void StopForShell() {
  GiveTerminalBack(true);
  SetDisposition(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  SetDisposition(SIGTSTP, OnStop);
  signalState.continued = true;
  Wake();
}

extern "C" void OnInterrupt(int) {
  const int savedErrno = errno;
  signalState.interrupts.fetch_add(1);
  Wake();
  errno = savedErrno;
}

extern "C" void OnResize(int) {
  const int savedErrno = errno;
  signalState.resized = true;
  Wake();
  errno = savedErrno;
}

extern "C" void OnContinue(int) {
  const int savedErrno = errno;
  signalState.continued = true;
  Wake();
  errno = savedErrno;
}

extern "C" void OnEnd(int sig) {
  if (!signalState.writingFrame) EndBySignal(sig, true);
  const int savedErrno = errno;
  int none = 0;
  signalState.deferredEnd.compare_exchange_strong(none, sig);
  Wake();
  errno = savedErrno;
}

extern "C" void OnStop(int) {
  const int savedErrno = errno;
  if (signalState.writingFrame) {
    signalState.deferredStop = true;
    Wake();
  } else {
    StopForShell();
  }
  errno = savedErrno;
}

struct Installed {
  int sig;
  struct sigaction old;
};

// SIGINT, SIGWINCH, SIGCONT, SIGTSTP, SIGPIPE and SIGXFSZ, and the ending ones.
constexpr std::size_t OtherHandledSignals = 6;
constexpr std::size_t HandledSignals =
    OtherHandledSignals + ExitSignals.size() + DefaultActionSignals.size();
std::array<Installed, HandledSignals> installed{};
std::size_t installedCount = 0;

void Install(int sig, void (*handler)(int)) {
  Installed& slot = installed.at(installedCount++);
  slot.sig = sig;
  sigaction(sig, nullptr, &slot.old);
  SetDisposition(sig, handler);
}

}  // namespace

SignalHandlers::SignalHandlers() {
  std::array<int, 2> fds{};
  if (pipe(fds.data()) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  for (int fd : fds) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  signalState.wakeRead = fds[0];
  signalState.wakeWrite = fds[1];
  installedCount = 0;
  Install(SIGINT, OnInterrupt);
  Install(SIGWINCH, OnResize);
  Install(SIGCONT, OnContinue);
  Install(SIGTSTP, OnStop);
  for (int sig : ExitSignals)
    Install(sig, OnEnd);
  for (int sig : DefaultActionSignals)
    Install(sig, OnEnd);
  Install(SIGPIPE, SIG_IGN);
  // A write past the file-size limit then fails with EFBIG, like a full disk,
  // instead of killing the program in the middle of a record.
  Install(SIGXFSZ, SIG_IGN);
}

SignalHandlers::~SignalHandlers() {
  for (std::size_t i = 0; i < installedCount; ++i)
    sigaction(installed[i].sig, &installed[i].old, nullptr);
  installedCount = 0;
  close(signalState.wakeRead);
  close(signalState.wakeWrite);
  signalState.wakeRead = signalState.wakeWrite = -1;
}

EndSignalsBlocked::EndSignalsBlocked() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : ExitSignals)
    sigaddset(&set, sig);
  for (int sig : DefaultActionSignals)
    sigaddset(&set, sig);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_BLOCK, &set, &previous_);
}

EndSignalsBlocked::~EndSignalsBlocked() {
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void PublishOutput(int fd) {
  EndSignalsBlocked blocked;
  signalState.outFd = fd;
  signalState.outFlags = fd < 0 ? 0 : fcntl(fd, F_GETFL);
}

void PublishRestore(std::string_view bytes) {
  EndSignalsBlocked blocked;
  if (bytes.size() > RestoreCapacity) bytes = "\x1b[0m\x1b[?25h";
  std::copy(bytes.begin(), bytes.end(), signalState.restore.begin());
  signalState.restoreLength = bytes.size();
}

void RememberModes(int ttyFd, const termios& saved, const termios& raw) {
  EndSignalsBlocked blocked;
  signalState.saved = saved;
  signalState.raw = raw;
  signalState.ttyFd = ttyFd;
  signalState.modesSaved = true;
}

void ForgetModes() {
  EndSignalsBlocked blocked;
  signalState.modesSaved = false;
  signalState.ttyFd = -1;
}

void ReapplyRawModes() {
  EndSignalsBlocked blocked;
  if (signalState.modesSaved) tcsetattr(signalState.ttyFd, TCSANOW, &signalState.raw);
}

FrameWriting::FrameWriting() {
  signalState.writingFrame = true;
  const SignalState& s = signalState;
  if (s.outFd >= 0) fcntl(s.outFd, F_SETFL, s.outFlags | O_NONBLOCK);
}

FrameWriting::~FrameWriting() {
  const SignalState& s = signalState;
  if (s.outFd >= 0) fcntl(s.outFd, F_SETFL, s.outFlags);
  signalState.writingFrame = false;
}

int DeferredEnd() {
  return signalState.deferredEnd;
}

void ActOnDeferredSignals() {
  if (const int sig = signalState.deferredEnd.exchange(0)) EndBySignal(sig, true);
  if (signalState.deferredStop.exchange(false)) {
    EndSignalsBlocked blocked;
    StopForShell();
  }
}

void EndBySignal(int sig, bool sendRestore) {
  GiveTerminalBack(sendRestore);
  signalend::RunHooks(sig);
  if (std::find(ExitSignals.begin(), ExitSignals.end(), sig) != ExitSignals.end()) _exit(128 + sig);
  SetDisposition(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // only if the default action let the program live
}

int WakeFd() {
  return signalState.wakeRead;
}

void DrainWakePipe() {
  if (signalState.wakeRead < 0) return;
  std::array<char, 64> sink{};
  while (read(signalState.wakeRead, sink.data(), sink.size()) > 0) {
  }
}

int TakeInterrupts() {
  return signalState.interrupts.exchange(0);
}

bool TakeResized() {
  return signalState.resized.exchange(false);
}

bool TakeContinued() {
  return signalState.continued.exchange(false);
}

}  // namespace terminal
