#include "screenkit/terminal/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "screenkit/terminal/signalend.h"

namespace terminal {
namespace {

constexpr std::size_t RestoreCapacity = 8192;
constexpr std::int64_t NsPerMs = 1'000'000;
// How long the ending path offers its last bytes to a terminal that does not
// take them.
constexpr std::int64_t LastBytesBudgetNs = 100 * NsPerMs;

// Signals that end the program with exit code 128 + the signal.
constexpr std::array ExitSignals{SIGTERM, SIGHUP};
// Signals that end the program by their own default action, once the
// terminal is given back, so that the exit status still tells which it was.
constexpr std::array DefaultActionSignals{SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM,
                                          SIGABRT, SIGVTALRM, SIGPROF};

bool IsEnding(int sig) {
  return std::find(ExitSignals.begin(), ExitSignals.end(), sig) != ExitSignals.end() ||
         std::find(DefaultActionSignals.begin(), DefaultActionSignals.end(), sig) !=
             DefaultActionSignals.end();
}

// The bytes that give the terminal back, twice: the handler reads the slot
// `active` names while the program fills the other one and then switches, so
// that publishing them needs no signal mask.
struct RestoreSlot {
  std::array<char, RestoreCapacity> bytes{};
  std::size_t length = 0;
  bool midLine = false;  // the bytes leave the cursor past a row's start
};

struct SignalState {
  std::atomic<bool> resized{false};
  std::atomic<bool> continued{false};
  std::atomic<int> interrupts{0};
  // Set while a frame is written; then the handlers below only note.
  std::atomic<bool> writingFrame{false};
  std::atomic<int> deferredEnd{0};
  std::atomic<bool> deferredStop{false};
  std::atomic<bool> hangUpEnding{false};
  std::atomic<std::int64_t> stoppedNs{0};
  int wakeRead = -1;
  int wakeWrite = -1;
  // Changed only with the ending signals blocked.
  int ttyFd = -1;
  bool modesSaved = false;
  termios saved{};
  termios raw{};
  int outFd = -1;
  std::array<RestoreSlot, 2> restore{};
  std::atomic<int> activeRestore{0};
};

SignalState signalState;

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<std::int64_t>::is_always_lock_free,
              "signal handlers need lock-free flags");

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void Wake() {
  if (signalState.wakeWrite < 0) return;
  const char byte = 0;
  const ssize_t ignored = write(signalState.wakeWrite, &byte, 1);
  (void)ignored;  // a full pipe is already awake
}

// Writes what the terminal takes of `bytes` before `deadlineNs`, without ever
// blocking: a byte at a time, each once poll() has said there is room, since
// a write of more than the room left would wait for the rest. Whether all
// went out.
bool OfferBytes(int fd, std::string_view bytes, std::int64_t deadlineNs) {
  while (!bytes.empty()) {
    const std::int64_t left = deadlineNs - MonotonicNs();
    if (left <= 0) return false;
    pollfd out{fd, POLLOUT, 0};
    const int ready = poll(&out, 1, static_cast<int>((left + NsPerMs - 1) / NsPerMs));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
    const ssize_t n = write(fd, bytes.data(), 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return false;
    bytes.remove_prefix(1);
  }
  return true;
}

// Async-signal-safe: see EndDrainQuietMs.
void DrainAndFlush(int fd) {
  const std::int64_t start = MonotonicNs();
  const std::int64_t last = start + EndDrainMostMs * NsPerMs;
  std::int64_t quietUntil = start + EndDrainQuietMs * NsPerMs;
  for (;;) {
    const std::int64_t left = std::min(quietUntil, last) - MonotonicNs();
    if (left <= 0) break;
    pollfd in{fd, POLLIN, 0};
    const int ready = poll(&in, 1, static_cast<int>((left + NsPerMs - 1) / NsPerMs));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    if ((in.revents & POLLIN) == 0) break;
    std::array<char, 256> sink{};
    const ssize_t n = read(fd, sink.data(), sink.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    quietUntil = MonotonicNs() + EndDrainQuietMs * NsPerMs;
  }
  tcflush(fd, TCIFLUSH);
}

// Async-signal-safe, like everything the handlers call. SIGTTOU is held back
// meanwhile: a run in the background (under `timeout`, or put there by job
// control) would otherwise be stopped again by its own restore and never end.
// `ending`: the program ends, so the input is drained and flushed too.
void GiveTerminalBack(std::string_view cutTail = {}, bool ending = false) {
  const SignalState& s = signalState;
  sigset_t ttou;
  sigset_t previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &previous);
  if (s.outFd >= 0) {
    const std::int64_t deadline = MonotonicNs() + LastBytesBudgetNs;
    // The restore bytes after a sequence cut short would be read as its rest.
    if (OfferBytes(s.outFd, cutTail, deadline)) {
      const RestoreSlot& slot = s.restore[static_cast<std::size_t>(s.activeRestore.load())];
      OfferBytes(s.outFd, std::string_view(slot.bytes.data(), slot.length), deadline);
    }
  }
  if (ending && s.modesSaved) DrainAndFlush(s.ttyFd);
  if (s.modesSaved) tcsetattr(s.ttyFd, TCSANOW, &s.saved);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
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
  // The other signals restart what they interrupt, which keeps the rest of the
  // program free of EINTR; the backend learns of them through the wake pipe.
  // An ending signal interrupts: a frame's write that the terminal never
  // takes must end when one comes.
  action.sa_flags = IsEnding(sig) ? 0 : SA_RESTART;
  sigaction(sig, &action, nullptr);
}

// Stops as SIGTSTP would, with the terminal given back to the shell; on
// SIGCONT (or at once, when the kernel does not stop an orphaned process
// group) the backend takes raw mode back and redraws. The time stopped is
// counted, so that response times can leave it out.
void StopForShell() {
  GiveTerminalBack();
  SetDisposition(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  const std::int64_t stoppedAt = MonotonicNs();
  raise(SIGTSTP);
  signalState.stoppedNs.fetch_add(MonotonicNs() - stoppedAt);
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
  const int savedErrno = errno;
  // The hang-up that ends the run is already being acted on.
  if (sig == SIGHUP && signalState.hangUpEnding) {
    errno = savedErrno;
    return;
  }
  if (signalState.writingFrame) {
    int none = 0;
    signalState.deferredEnd.compare_exchange_strong(none, sig);
    Wake();
  } else if (!signalend::Postpone(sig)) {
    EndBySignal(sig);
  }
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
  signalState.hangUpEnding = false;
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
}

void PublishRestore(std::string_view bytes, bool midLine) {
  SignalState& s = signalState;
  if (bytes.size() > RestoreCapacity) bytes = "\x1b[0m\x1b[?25h";
  const int active = s.activeRestore.load();
  const RestoreSlot& current = s.restore[static_cast<std::size_t>(active)];
  if (std::string_view(current.bytes.data(), current.length) == bytes &&
      current.midLine == midLine) {
    return;
  }
  RestoreSlot& next = s.restore[static_cast<std::size_t>(1 - active)];
  std::copy(bytes.begin(), bytes.end(), next.bytes.begin());
  next.length = bytes.size();
  next.midLine = midLine;
  s.activeRestore.store(1 - active);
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

// The ending signals stay open here: in the background this stops the
// program (SIGTTOU), and the SIGTERM or SIGHUP that job control sends with
// SIGCONT must then end it, not find itself blocked while the call is made
// again and stops it again.
void ReapplyRawModes() {
  if (signalState.modesSaved) tcsetattr(signalState.ttyFd, TCSANOW, &signalState.raw);
}

FrameWriting::FrameWriting() {
  signalState.writingFrame = true;
}

FrameWriting::~FrameWriting() {
  signalState.writingFrame = false;
}

int DeferredEnd() {
  return signalState.deferredEnd;
}

void ActOnDeferredSignals() {
  if (const int sig = signalState.deferredEnd.exchange(0)) EndBySignal(sig);
  if (signalState.deferredStop.exchange(false)) {
    EndSignalsBlocked blocked;
    StopForShell();
  }
}

void EndBySignal(int sig, std::string_view cutTail) {
  GiveTerminalBack(cutTail, true);
  const SignalState& s = signalState;
  signalend::SetMidLine(s.outFd >= 0 &&
                        s.restore[static_cast<std::size_t>(s.activeRestore.load())].midLine);
  signalend::RunHooks(sig);
  if (const int claimed = signalend::ClaimedEndCode(); claimed != signalend::NoEndCode)
    _exit(claimed);
  if (std::find(ExitSignals.begin(), ExitSignals.end(), sig) != ExitSignals.end()) _exit(128 + sig);
  SetDisposition(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);  // only if the default action let the program live
}

void NoteHangUpEnd() {
  signalState.hangUpEnding = true;
}

std::int64_t StoppedNs() {
  return signalState.stoppedNs;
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
