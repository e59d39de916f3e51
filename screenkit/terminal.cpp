#include "screenkit/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

#include "screenkit/signals.h"

namespace terminal {
namespace {

constexpr std::int64_t NsPerMs = 1'000'000;

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Milliseconds to wait for `ns` nanoseconds, rounded up so that a wait never
// ends before its deadline.
int CeilMs(std::int64_t ns) {
  if (ns <= 0) return 0;
  return static_cast<int>((ns + NsPerMs - 1) / NsPerMs);
}

}  // namespace

std::int64_t MonotonicMs() {
  return MonotonicNs() / NsPerMs;
}

// A terminal that has gone away loses the output; nothing else can be done.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<TerminalSize> QuerySize(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return TerminalSize{ws.ws_col, ws.ws_row};
}

namespace {

// A KeyWaiting loop blocks this long at each empty poll: it then wakes about
// twenty times a second, each wake redrawing nothing, and still sees a key at
// once, since poll() returns as soon as one arrives. (At a hundred wakes a
// second such a loop came close to 1 % of a core.)
constexpr int PollingLoopBlockMs = 50;
// Two empty KeyWaiting calls this close together are one polling loop.
constexpr std::int64_t PollingLoopGapNs = 20 * NsPerMs;
// TakeBreak reads the keyboard at most this often while the program draws.
constexpr std::int64_t BreakPumpIntervalNs = 5 * NsPerMs;
// A Wait that starts this soon after the last one's deadline is timed from
// that deadline, so a loop of pauses keeps its period.
constexpr std::int64_t WaitChainSlackNs = 50 * NsPerMs;

}  // namespace

TerminalBackend::TerminalBackend(const Options& options)
    : inFd_(options.inFd),
      outFd_(options.outFd),
      renderer_(options.size, options.render),
      decoder_(options.escapeWaitMs) {}

TerminalBackend::~TerminalBackend() {
  EndSignalsBlocked blocked;
  WriteAll(outFd_, renderer_.Restore());
  PublishRestore({});
}

void TerminalBackend::Show(const screen::Frame& frame) {
  ServiceSignals(false);
  EndSignalsBlocked blocked;
  std::string out = renderer_.Render(frame);
  out.append(static_cast<std::size_t>(bellsPending_), '\a');
  bellsPending_ = 0;
  WriteAll(outFd_, out);
  PublishRestore(renderer_.Restore());
}

void TerminalBackend::Bell() {
  ++bellsPending_;
}

bool TerminalBackend::KeyWaiting() {
  ServiceSignals(false);
  PumpAndSettle();
  const std::int64_t now = MonotonicNs();
  if (!decoder_.HasKey() && polling_ && now - lastEmptyPollNs_ < PollingLoopGapNs) {
    const int settles = MsUntilHeldInputSettles();
    WaitForInput(settles < 0 ? PollingLoopBlockMs : std::min(PollingLoopBlockMs, settles));
    ServiceSignals(false);
    PumpAndSettle();
  }
  EndIfHungUp();
  const bool waiting = decoder_.HasKey();
  polling_ = !waiting;
  lastEmptyPollNs_ = MonotonicNs();
  return waiting;
}

char32_t TerminalBackend::TakeKey() {
  polling_ = false;
  for (;;) {
    ServiceSignals(true);
    PumpAndSettle();
    if (decoder_.HasKey()) return decoder_.TakeKey();
    EndIfHungUp();
    WaitForInput(MsUntilHeldInputSettles());
  }
}

bool TerminalBackend::TakeBreak() {
  ServiceSignals(false);
  const std::int64_t now = MonotonicNs();
  if (now - lastBreakPumpNs_ >= BreakPumpIntervalNs) {
    lastBreakPumpNs_ = now;
    PumpAndSettle();
  }
  return decoder_.TakeBreak();
}

void TerminalBackend::DiscardKeys() {
  ServiceSignals(false);
  PumpAndSettle();
  decoder_.DiscardKeys();
}

void TerminalBackend::Wait(int milliseconds) {
  polling_ = false;
  const std::int64_t now = MonotonicNs();
  std::int64_t start = now;
  if (lastWaitDeadlineNs_ && now - *lastWaitDeadlineNs_ <= WaitChainSlackNs) {
    start = std::min(now, *lastWaitDeadlineNs_);
  }
  const std::int64_t deadline = start + std::max(milliseconds, 0) * NsPerMs;
  lastWaitDeadlineNs_ = deadline;
  for (std::int64_t t = now; t < deadline; t = MonotonicNs()) {
    pollfd wake{WakeFd(), POLLIN, 0};
    if (poll(&wake, 1, CeilMs(deadline - t)) > 0) DrainWakePipe();
    ServiceSignals(true);
  }
}

screen::TimeOfDay TerminalBackend::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return screen::TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec,
                           static_cast<int>(ts.tv_nsec / 10'000'000)};
}

// Acts on what the signal handlers noted. `redrawNow`: the program is waiting,
// so a resized or continued terminal is redrawn at once, not at the next frame.
void TerminalBackend::ServiceSignals(bool redrawNow) {
  for (int n = TakeInterrupts(); n > 0; --n) {
    decoder_.AddBreak();
  }
  const bool continued = TakeContinued();
  const bool resized = TakeResized();
  if (continued) ReapplyRawModes();
  if (!continued && !resized) return;
  if (const auto size = QuerySize(outFd_)) renderer_.Resize(*size);
  renderer_.Invalidate();
  if (redrawNow) Redraw();
}

void TerminalBackend::Redraw() {
  if (!renderer_.HasShown()) return;
  const screen::Frame frame = renderer_.Shown();
  Show(frame);
}

// Reads whatever the keyboard has sent, without waiting.
void TerminalBackend::Pump() {
  std::array<char, 256> buffer{};
  for (;;) {
    const ssize_t n = read(inFd_, buffer.data(), buffer.size());
    if (n > 0) {
      decoder_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), MonotonicMs());
      if (static_cast<std::size_t>(n) < buffer.size()) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) hungUp_ = true;
    return;
  }
}

void TerminalBackend::PumpAndSettle() {
  Pump();
  decoder_.Expire(MonotonicMs());
}

// Sleeps until a byte arrives, a signal wakes the backend, or `timeoutMs`
// passes (-1: no limit).
void TerminalBackend::WaitForInput(int timeoutMs) {
  std::array<pollfd, 2> fds{{{inFd_, POLLIN, 0}, {WakeFd(), POLLIN, 0}}};
  if (poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
  if (fds[1].revents != 0) DrainWakePipe();
  // A terminal that has gone away stays "ready" for ever: note it, so the
  // waits end instead of spinning.
  if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) hungUp_ = true;
}

// Once the keys typed before a hang-up are used up, the program ends as it
// does on SIGHUP.
void TerminalBackend::EndIfHungUp() const {
  if (hungUp_ && !decoder_.HasKey()) throw screen::ProgramEnd{128 + SIGHUP, {}};
}

int TerminalBackend::MsUntilHeldInputSettles() const {
  const auto deadline = decoder_.Deadline();
  if (!deadline) return -1;
  return static_cast<int>(std::max<std::int64_t>(*deadline - MonotonicMs(), 0)) + 1;
}

}  // namespace terminal
