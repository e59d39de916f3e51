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

struct SignalState {
  std::atomic<bool> resized{false};
  std::atomic<bool> continued{false};
  std::atomic<int> interrupts{0};
  int wakeRead = -1;
  int wakeWrite = -1;
  // Set while raw mode is on; changed only with the ending signals blocked.
  int ttyFd = -1;
  bool modesSaved = false;
  termios saved{};
  termios raw{};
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
  const SignalState& s = signalState;
  const ssize_t ignored = write(STDOUT_FILENO, s.restore.data(), s.restoreLength);
  (void)ignored;
  if (s.modesSaved) tcsetattr(s.ttyFd, TCSANOW, &s.saved);
  signalend::RunHook(sig);
  _exit(128 + sig);
}

struct Installed {
  int sig;
  struct sigaction old;
};

std::array<Installed, 7> installed{};
std::size_t installedCount = 0;

void Install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // The ending signals wait while another handler runs.
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  // Restarted calls keep the rest of the program free of EINTR; the backend
  // learns of signals through the wake pipe, not through EINTR.
  action.sa_flags = SA_RESTART;
  Installed& slot = installed[installedCount++];
  slot.sig = sig;
  sigaction(sig, &action, &slot.old);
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
  Install(SIGTERM, OnEnd);
  Install(SIGHUP, OnEnd);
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
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigprocmask(SIG_BLOCK, &set, &previous_);
}

EndSignalsBlocked::~EndSignalsBlocked() {
  sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void PublishRestore(std::string_view bytes) {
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
