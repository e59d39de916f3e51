#include "screenkit/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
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
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<TerminalSize> QuerySize(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return TerminalSize{ws.ws_col, ws.ws_row};
}

namespace {

// Two empty KeyWaiting calls this close together are one polling loop.
constexpr std::int64_t PollingLoopGapNs = 20 * NsPerMs;
// TakeBreak reads the keyboard at most this often while the program draws.
constexpr std::int64_t BreakPumpIntervalNs = 5 * NsPerMs;
// A Wait that starts this soon after the last one's deadline is timed from
// that deadline, so a loop of pauses keeps its period.
constexpr std::int64_t WaitChainSlackNs = 50 * NsPerMs;

constexpr char Esc = '\x1b';
constexpr short GoneEvents = POLLHUP | POLLERR | POLLNVAL;

// Where the escape sequence or UTF-8 character that byte `i` of a frame
// begins ends.
std::size_t NextBoundary(std::string_view bytes, std::size_t i) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  if (lead == static_cast<unsigned char>(Esc)) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') return i + 2;
    std::size_t j = i + 2;
    while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E))
      ++j;
    return j + 1;
  }
  if (lead >= 0xF0) return i + 4;
  if (lead >= 0xE0) return i + 3;
  if (lead >= 0xC0) return i + 2;
  return i + 1;
}

// The first place at or after `pos` where a frame may be cut without cutting
// a sequence or a character in two.
std::size_t SequenceEnd(std::string_view bytes, std::size_t pos) {
  std::size_t i = 0;
  while (i < pos)
    i = NextBoundary(bytes, i);
  return std::min(i, bytes.size());
}

}  // namespace

TerminalBackend::TerminalBackend(const Options& options)
    : inFd_(options.inFd),
      outFd_(options.outFd),
      renderer_(options.size, options.render),
      decoder_(options.keyWaits) {
  PublishOutput(outFd_);
}

TerminalBackend::~TerminalBackend() {
  const std::string restore = renderer_.Restore();
  {
    FrameWriting writing;
    PublishRestore({});
    WriteFrame(restore);
  }
  ActOnDeferredSignals();
  PublishOutput(-1);
}

void TerminalBackend::Show(const screen::Frame& frame) {
  ServiceSignals(false);
  if (bellsPending_ == 0 && IsShown(frame)) return;
  std::string out = renderer_.Render(frame);
  out.append(static_cast<std::size_t>(bellsPending_), '\a');
  bellsPending_ = 0;
  shown_ = ShownFrame{&frame, frame.writes, frame.cursorX, frame.cursorY};
  if (out.empty()) return;
  polling_ = false;
  {
    FrameWriting writing;
    PublishRestore(renderer_.Restore());
    WriteFrame(out);
  }
  lastFrameWritten_ = Timestamp();
  ActOnDeferredSignals();
}

bool TerminalBackend::IsShown(const screen::Frame& frame) const {
  return shown_ && shown_->frame == &frame && shown_->writes == frame.writes &&
         shown_->cursorX == frame.cursorX && shown_->cursorY == frame.cursorY;
}

// The output does not block here (see FrameWriting): while the terminal
// takes nothing, the backend sleeps until it does or a signal comes, and an
// ending signal then ends the program at once.
void TerminalBackend::WriteFrame(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (const int sig = DeferredEnd()) EndMidFrame(bytes, done, sig);
    const ssize_t n = write(outFd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilWritable()) continue;
    // The terminal has gone: the frame is lost, and the next wait ends the run.
    hungUp_ = true;
    return;
  }
}

// False when the terminal has gone instead.
bool TerminalBackend::WaitUntilWritable() {
  std::array<pollfd, 2> fds{{{outFd_, POLLOUT, 0}, {WakeFd(), POLLIN, 0}}};
  if (poll(fds.data(), fds.size(), -1) < 0) return true;
  if (fds[1].revents != 0) DrainWakePipe();
  return (fds[0].revents & GoneEvents) == 0;
}

// Ends for a signal that came while the frame was written: the bytes up to
// the end of the sequence that was cut go out first if the terminal takes
// them now, so that the restore bytes after them are read as they are meant;
// if it does not, only the modes are restored.
void TerminalBackend::EndMidFrame(std::string_view bytes, std::size_t done, int sig) {
  const std::size_t end = SequenceEnd(bytes, done);
  EndBySignal(sig, WriteAll(outFd_, bytes.substr(done, end - done)));
}

void TerminalBackend::Bell() {
  ++bellsPending_;
}

bool TerminalBackend::KeyWaiting() {
  ServiceSignals(false);
  EndIfHungUp();
  if (InPollingLoop()) {
    WaitForInput(MsUntilHeldInputSettles());
    ServiceSignals(false);
  } else {
    Pump();
  }
  decoder_.Expire(MonotonicMs());
  EndIfHungUp();
  const bool waiting = decoder_.HasKey();
  polling_ = !waiting;
  lastEmptyPollNs_ = MonotonicNs();
  return waiting;
}

bool TerminalBackend::InPollingLoop() const {
  return polling_ && !decoder_.HasKey() && MonotonicNs() - lastEmptyPollNs_ < PollingLoopGapNs;
}

char32_t TerminalBackend::TakeKey() {
  polling_ = false;
  for (;;) {
    ServiceSignals(true);
    Pump();
    decoder_.Expire(MonotonicMs());
    EndIfHungUp();
    if (decoder_.HasKey()) return decoder_.TakeKey();
    WaitForInput(MsUntilHeldInputSettles());
  }
}

bool TerminalBackend::TakeBreak() {
  ServiceSignals(false);
  const std::int64_t now = MonotonicNs();
  if (now - lastBreakPumpNs_ >= BreakPumpIntervalNs) {
    lastBreakPumpNs_ = now;
    Pump();
    decoder_.Expire(MonotonicMs());
  }
  if (decoder_.TakeBreak()) return true;
  EndIfHungUp();
  return false;
}

void TerminalBackend::DiscardKeys() {
  ServiceSignals(false);
  Pump();
  decoder_.Expire(MonotonicMs());
  decoder_.DiscardKeys();
}

// Sleeps on the wake pipe alone, so that keys typed meanwhile wake nothing
// (they stay waiting), but a terminal that hangs up still ends the wait.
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
    EndIfHungUp();
    // No events asked of the terminal: poll() reports its hang-up regardless.
    std::array<pollfd, 2> fds{{{WakeFd(), POLLIN, 0}, {inFd_, 0, 0}}};
    if (poll(fds.data(), fds.size(), CeilMs(deadline - t)) > 0) {
      if (fds[0].revents != 0) DrainWakePipe();
      if ((fds[1].revents & GoneEvents) != 0) hungUp_ = true;
    }
    ServiceSignals(true);
  }
  EndIfHungUp();
}

screen::TimeOfDay TerminalBackend::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return screen::TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec,
                           static_cast<int>(ts.tv_nsec / 10'000'000)};
}

screen::Instant TerminalBackend::Timestamp() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  return {MonotonicNs(), static_cast<std::int64_t>(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec};
}

screen::Instant TerminalBackend::LastFrameWritten() {
  return lastFrameWritten_;
}

std::string TerminalBackend::Describe() {
  const char* term = std::getenv("TERM");
  const TerminalSize size = renderer_.Size();
  return std::to_string(size.columns) + " x " + std::to_string(size.rows) +
         (term != nullptr && *term != '\0' ? std::string(", TERM=") + term : ", TERM unset");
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
  shown_.reset();
  if (redrawNow) Redraw();
}

void TerminalBackend::Redraw() {
  if (!renderer_.HasShown()) return;
  const screen::Frame frame = renderer_.Shown();
  Show(frame);
}

// Reads whatever the keyboard has sent, without waiting.
void TerminalBackend::Pump() {
  pollfd fd{inFd_, POLLIN, 0};
  if (poll(&fd, 1, 0) > 0) NoteInput(fd.revents);
}

// What poll() told of the keyboard: bytes to read, or a terminal gone.
void TerminalBackend::NoteInput(short revents) {
  if ((revents & POLLIN) != 0) ReadAvailable();
  if ((revents & GoneEvents) != 0) hungUp_ = true;
}

void TerminalBackend::ReadAvailable() {
  std::array<char, 256> buffer{};
  for (bool first = true;; first = false) {
    const ssize_t n = read(inFd_, buffer.data(), buffer.size());
    if (n > 0) {
      decoder_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), MonotonicMs());
      if (static_cast<std::size_t>(n) < buffer.size()) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Readable, yet nothing to read (end of file), or a read error such as
    // EIO: the terminal has gone.
    if ((n == 0 && first) || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) hungUp_ = true;
    return;
  }
}

// Sleeps until a byte arrives, a signal wakes the backend, the terminal goes
// away, or `timeoutMs` passes (-1: no limit); reads what came.
void TerminalBackend::WaitForInput(int timeoutMs) {
  std::array<pollfd, 2> fds{{{inFd_, POLLIN, 0}, {WakeFd(), POLLIN, 0}}};
  if (poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
  if (fds[1].revents != 0) DrainWakePipe();
  NoteInput(fds[0].revents);
}

// The end a SIGHUP would bring, for a terminal whose hang-up no signal told:
// a parent that ignores SIGHUP passes none on.
void TerminalBackend::EndIfHungUp() const {
  if (hungUp_) throw screen::ProgramEnd{128 + SIGHUP, {}};
}

int TerminalBackend::MsUntilHeldInputSettles() const {
  const auto deadline = decoder_.Deadline();
  if (!deadline) return -1;
  return static_cast<int>(std::max<std::int64_t>(*deadline - MonotonicMs(), 0)) + 1;
}

}  // namespace terminal
