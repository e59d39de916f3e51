#include "screenkit/terminal/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "screenkit/terminal/signals.h"

namespace terminal {
namespace {

constexpr std::int64_t NsPerMs = 1'000'000;
constexpr std::int64_t NsPerSecond = 1'000'000'000;

std::int64_t Nanoseconds(const timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * NsPerSecond + ts.tv_nsec;
}

timespec Timespec(std::int64_t ns) {
  return {static_cast<time_t>(ns / NsPerSecond), static_cast<long>(ns % NsPerSecond)};
}

}  // namespace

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

// ---------------------------------------------------------------------------
// The system's clocks

SystemClock::SystemClock() : timer_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) {}

SystemClock::~SystemClock() {
  if (timer_ >= 0) close(timer_);
}

std::int64_t SystemClock::MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return Nanoseconds(ts);
}

std::int64_t SystemClock::WallNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return Nanoseconds(ts);
}

int SystemClock::Poll(std::span<pollfd> fds, std::optional<std::int64_t> deadlineNs) {
  if (!deadlineNs) return poll(fds.data(), fds.size(), -1);
  const std::int64_t left = *deadlineNs - MonotonicNs();
  if (left <= 0) return poll(fds.data(), fds.size(), 0);
  constexpr std::size_t MostFds = 4;
  if (timer_ < 0 || fds.size() >= MostFds) {
    const timespec timeout = Timespec(left);
    return ppoll(fds.data(), fds.size(), &timeout, nullptr);
  }
  // Armed once for each deadline: a wait that a signal cut short goes on
  // towards the same moment. Arming again also clears an expiry that was
  // never read.
  if (armedFor_ != deadlineNs) {
    const itimerspec at{{0, 0}, Timespec(*deadlineNs)};
    if (timerfd_settime(timer_, TFD_TIMER_ABSTIME, &at, nullptr) != 0) {
      const timespec timeout = Timespec(left);
      return ppoll(fds.data(), fds.size(), &timeout, nullptr);
    }
    armedFor_ = deadlineNs;
  }
  std::array<pollfd, MostFds> all{};
  std::copy(fds.begin(), fds.end(), all.begin());
  all[fds.size()] = {timer_, POLLIN, 0};
  const int ready = poll(all.data(), fds.size() + 1, -1);
  for (std::size_t i = 0; i < fds.size(); ++i)
    fds[i].revents = all[i].revents;
  if (ready <= 0) return ready;
  return all[fds.size()].revents != 0 ? ready - 1 : ready;
}

// ---------------------------------------------------------------------------
// The backend

namespace {

// Two empty KeyWaiting calls this close together are one polling loop.
constexpr std::int64_t PollingLoopGapNs = 20 * NsPerMs;
// A keyboard found quiet this recently is not asked again by KeyWaiting, and
// not within the longer span by TakeBreak, which the screen calls after
// every text it writes.
constexpr std::int64_t FreshInputNs = 1 * NsPerMs;
constexpr std::int64_t BreakPumpIntervalNs = 5 * NsPerMs;
// A Wait that starts this soon after the last one's deadline is timed from
// that deadline, so a loop of pauses keeps its period.
constexpr std::int64_t WaitChainSlackNs = 50 * NsPerMs;
// Keys read ahead of the program, beyond which the rest stays with the
// terminal until the program takes some.
constexpr std::size_t MostKeysRead = 4096;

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
      clock_(options.clock != nullptr ? *options.clock : systemClock_),
      renderer_(options.size, options.render),
      decoder_(options.keyWaits) {
  PublishOutput(outFd_);
}

TerminalBackend::~TerminalBackend() {
  const std::string restore = RestoreBytes();
  {
    FrameWriting writing;
    PublishRestore({});
    WriteFrame(restore);
  }
  ActOnDeferredSignals();
  if (started_ && !hungUp_) DrainInput();
  PublishOutput(-1);
}

// ---------------------------------------------------------------------------
// The run's modes and the queries before them

namespace {

constexpr std::string_view RepeatOff = "\x1b[?8l";
constexpr std::string_view RepeatOn = "\x1b[?8h";
// Disambiguate (1), report event types (2), report all keys as codes (8).
constexpr std::string_view KittyPush = "\x1b[>11u";
constexpr std::string_view KittyPop = "\x1b[<u";
constexpr std::string_view KittyQuery = "\x1b[?u";
constexpr std::string_view AttributesQuery = "\x1b[c";
// A two-byte character on the alternate screen, the cursor's place after it
// asked, then the screen erased and left: one column on from the first in a
// terminal that takes UTF-8, two where it shows the bytes as two characters.
constexpr std::string_view Utf8Probe =
    "\x1b[?1049h\x1b[H\xc3\xa9\x1b[6n\x1b[2J\x1b[?1049l";
constexpr int Utf8Column = 2;
constexpr std::int64_t ProbeBudgetNs = 300 * NsPerMs;
constexpr std::int64_t CursorReportBudgetNs = 200 * NsPerMs;
constexpr int PaletteSize = 16;
constexpr std::int64_t DrainQuietNs = EndDrainQuietMs * NsPerMs;
constexpr std::int64_t DrainMostNs = EndDrainMostMs * NsPerMs;

// A colour as a terminal wrote it, to be written back: printable, no more.
bool IsPlainColourValue(std::string_view value) {
  if (value.empty() || value.size() > 40) return false;
  return std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

std::string TerminalBackend::Start(const StartOptions& options) {
  const ProbeAnswers answers = options.probe ? Probe(options) : ProbeAnswers{};
  if (options.checkUtf8 && answers.cursorColumn && *answers.cursorColumn != Utf8Column) {
    return "needs a terminal that takes UTF-8; this one shows it as other characters "
           "(the locale is C, which does not say)";
  }
  started_ = true;
  kitty_ = answers.kitty;
  paletteSet_ = !answers.palette.empty();
  savedPalette_ = answers.palette;
  WriteControl(ModesOn());
  return {};
}

// The queries go out at once, with DA1 last as the sentinel: every terminal
// answers it, and in order, so once its answer is in no other is still to
// come. Answers after the wait are read and dropped by the key decoder.
TerminalBackend::ProbeAnswers TerminalBackend::Probe(const StartOptions& options) {
  std::string queries;
  if (options.checkUtf8) queries += Utf8Probe;
  queries += KittyQuery;
  if (options.askColours) {
    for (int i = 0; i < PaletteSize; ++i)
      queries += "\x1b]4;" + std::to_string(i) + ";?\a";
  }
  queries += AttributesQuery;
  decoder_.ExpectReplies({.cursorReport = options.checkUtf8, .colours = options.askColours});
  WriteControl(queries);
  const std::int64_t sentNs = clock_.MonotonicNs();
  const std::int64_t deadline = sentNs + ProbeBudgetNs;
  ProbeAnswers answers;
  std::array<std::string, PaletteSize> colours{};
  bool answered = false;
  while (!answered) {
    while (const auto reply = decoder_.TakeReply()) {
      using Kind = TerminalReply::Kind;
      switch (reply->kind) {
        case Kind::Attributes:
          answered = true;
          break;
        case Kind::KeyboardFlags:
          answers.kitty = true;
          break;
        case Kind::CursorPosition:
          if (reply->atNs - sentNs <= CursorReportBudgetNs) answers.cursorColumn = reply->second;
          break;
        case Kind::Colour:
          if (reply->first >= 0 && reply->first < PaletteSize && IsPlainColourValue(reply->value)) {
            colours[static_cast<std::size_t>(reply->first)] = reply->value;
          }
          break;
      }
      if (answered) break;
    }
    if (answered || clock_.MonotonicNs() >= deadline) break;
    EndIfHungUp();
    WaitForInput(deadline);
  }
  // The answers after the sentinel's are not ours; keys typed meanwhile stay.
  if (std::all_of(colours.begin(), colours.end(), [](const std::string& c) { return !c.empty(); })) {
    for (int i = 0; i < PaletteSize; ++i)
      answers.palette += "\x1b]4;" + std::to_string(i) + ";" + colours[static_cast<std::size_t>(i)] + "\a";
  }
  return answers;
}

std::string TerminalBackend::ModesOn() const {
  std::string out(RepeatOff);
  if (paletteSet_) out += PcPaletteSettings();
  if (kittyPushed_) out += KittyPush;
  return out;
}

std::string TerminalBackend::ModesOff() const {
  std::string out;
  if (kittyPushed_) out += KittyPop;
  if (paletteSet_) out += savedPalette_;
  out += RepeatOn;
  return out;
}

// What gives the terminal back, as every end and a stop send it: the screen's
// colours and cursor, then the modes.
std::string TerminalBackend::RestoreBytes() const {
  std::string out = renderer_.Restore();
  if (started_) out += ModesOff();
  return out;
}

// Bytes that are no frame, written as one is; the restore published first,
// so that a signal meanwhile undoes what they set.
void TerminalBackend::WriteControl(std::string_view bytes) {
  if (bytes.empty()) return;
  {
    FrameWriting writing;
    PublishRestore(RestoreBytes(), renderer_.RestoreLeavesMidLine());
    WriteFrame(bytes);
  }
  ActOnDeferredSignals();
}

void TerminalBackend::SetSinglePresses(bool on) {
  singlePresses_ = on;
  if (!started_ || !kitty_ || on == kittyPushed_) return;
  if (on) {
    // Pushed only once the restore pops them.
    kittyPushed_ = true;
    WriteControl(KittyPush);
  } else {
    WriteControl(KittyPop);
    kittyPushed_ = false;
    PublishRestore(RestoreBytes(), renderer_.RestoreLeavesMidLine());
  }
}

// Whatever a subject typed that the run has not taken, and bytes still on
// their way over a link, are read until the keyboard has been quiet a while,
// then the rest is flushed: none of it reaches the shell.
void TerminalBackend::DrainInput() {
  const std::int64_t start = clock_.MonotonicNs();
  const std::int64_t last = start + DrainMostNs;
  std::int64_t quietUntil = start + DrainQuietNs;
  for (;;) {
    const std::int64_t deadline = std::min(quietUntil, last);
    if (clock_.MonotonicNs() >= deadline) break;
    pollfd fd{inFd_, POLLIN, 0};
    const int ready = clock_.Poll(std::span(&fd, 1), deadline);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    if ((fd.revents & POLLIN) == 0) break;
    std::array<char, 256> sink{};
    const ssize_t n = read(inFd_, sink.data(), sink.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    quietUntil = clock_.MonotonicNs() + DrainQuietNs;
  }
  tcflush(inFd_, TCIFLUSH);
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
    PublishRestore(RestoreBytes(), renderer_.RestoreLeavesMidLine());
    WriteFrame(out);
  }
  lastFrameWritten_ = Timestamp();
  if (hiddenSinceNs_ && !renderer_.ShowsNotice()) {
    hiddenNs_ = lastFrameWritten_.hiddenNs;
    hiddenSinceNs_.reset();
  }
  ActOnDeferredSignals();
}

bool TerminalBackend::IsShown(const screen::Frame& frame) const {
  return shown_ && shown_->frame == &frame && shown_->writes == frame.writes &&
         shown_->cursorX == frame.cursorX && shown_->cursorY == frame.cursorY;
}

// One write, which blocks while the terminal takes nothing; an ending signal
// interrupts it (see FrameWriting) and then ends the program at once.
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
    // Someone else made the shared terminal non-blocking: wait for room.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitUntilWritable()) continue;
    // The terminal has gone: the frame is lost, and the next wait ends the run.
    hungUp_ = true;
    return;
  }
}

// False when the terminal has gone instead.
bool TerminalBackend::WaitUntilWritable() {
  std::array<pollfd, 2> fds{{{outFd_, POLLOUT, 0}, {WakeFd(), POLLIN, 0}}};
  if (clock_.Poll(fds, std::nullopt) < 0) return true;
  if (fds[1].revents != 0) DrainWakePipe();
  return (fds[0].revents & GoneEvents) == 0;
}

// Ends for a signal that came while the frame was written: the bytes up to
// the end of the sequence that was cut go out first if the terminal takes
// them now, so that the restore bytes after them are read as they are meant.
void TerminalBackend::EndMidFrame(std::string_view bytes, std::size_t done, int sig) {
  const std::size_t end = SequenceEnd(bytes, done);
  EndBySignal(sig, bytes.substr(done, end - done));
}

void TerminalBackend::Bell() {
  ++bellsPending_;
}

bool TerminalBackend::KeyWaiting() {
  ServiceSignals(false);
  EndIfHungUp();
  if (InPollingLoop()) {
    WaitForInput(decoder_.Deadline());
    ServiceSignals(false);
  } else {
    Pump(FreshInputNs);
  }
  const std::int64_t now = clock_.MonotonicNs();
  decoder_.Expire(now);
  EndIfHungUp();
  const bool waiting = decoder_.HasKey();
  polling_ = !waiting;
  lastEmptyPollNs_ = now;
  return waiting;
}

bool TerminalBackend::InPollingLoop() {
  return polling_ && !decoder_.HasKey() &&
         clock_.MonotonicNs() - lastEmptyPollNs_ < PollingLoopGapNs;
}

// A key waiting, or else the one wait (a poll of the terminal) that brings
// one: the key's time is the moment that wait returned.
char32_t TerminalBackend::TakeKey() {
  polling_ = false;
  for (;;) {
    ServiceSignals(true);
    decoder_.Expire(clock_.MonotonicNs());
    EndIfHungUp();
    if (decoder_.HasKey()) {
      const char32_t key = decoder_.TakeKey();
      takenKeyTime_ = At(decoder_.TakenKeyTime());
      return key;
    }
    WaitForInput(decoder_.Deadline());
  }
}

bool TerminalBackend::WaitForKey(std::optional<std::int64_t> deadlineNs) {
  polling_ = false;
  const std::uint64_t changes = changes_;
  for (;;) {
    ServiceSignals(true);
    const std::int64_t now = clock_.MonotonicNs();
    decoder_.Expire(now);
    EndIfHungUp();
    if (decoder_.HasKey()) return true;
    if (changes_ != changes) return false;
    if (deadlineNs && now >= *deadlineNs) {
      // What has come by the deadline counts, read or not.
      Pump(0);
      decoder_.Expire(clock_.MonotonicNs());
      return decoder_.HasKey();
    }
    std::optional<std::int64_t> wake = decoder_.Deadline();
    if (deadlineNs && (!wake || *deadlineNs < *wake)) wake = deadlineNs;
    WaitForInput(wake);
  }
}

void TerminalBackend::WaitForChange() {
  polling_ = false;
  const std::uint64_t changes = changes_;
  ServiceSignals(true);
  EndIfHungUp();
  if (changes_ == changes) WaitForInput(decoder_.Deadline());
  ServiceSignals(true);
  decoder_.Expire(clock_.MonotonicNs());
  EndIfHungUp();
}

bool TerminalBackend::ShowsScreen() {
  return !hiddenSinceNs_;
}

screen::Instant TerminalBackend::TakenKeyTime() {
  return takenKeyTime_;
}

bool TerminalBackend::TakeBreak() {
  ServiceSignals(false);
  Pump(BreakPumpIntervalNs);
  decoder_.Expire(clock_.MonotonicNs());
  if (decoder_.TakeBreak()) return true;
  EndIfHungUp();
  return false;
}

void TerminalBackend::DiscardKeys() {
  ServiceSignals(false);
  Pump(0);
  decoder_.Expire(clock_.MonotonicNs());
  decoder_.DiscardKeys();
}

void TerminalBackend::Wait(int milliseconds) {
  polling_ = false;
  const std::int64_t now = clock_.MonotonicNs();
  std::int64_t start = now;
  if (lastWaitDeadlineNs_ && now - *lastWaitDeadlineNs_ <= WaitChainSlackNs) {
    start = std::min(now, *lastWaitDeadlineNs_);
  }
  const std::int64_t deadline = start + std::max(milliseconds, 0) * NsPerMs;
  lastWaitDeadlineNs_ = deadline;
  while (clock_.MonotonicNs() < deadline) {
    EndIfHungUp();
    WaitForInput(deadline);
    ServiceSignals(true);
  }
  EndIfHungUp();
}

screen::TimeOfDay TerminalBackend::Now() {
  const std::int64_t wall = clock_.WallNs();
  const time_t seconds = static_cast<time_t>(wall / NsPerSecond);
  tm local{};
  localtime_r(&seconds, &local);
  return screen::TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec,
                           static_cast<int>(wall % NsPerSecond / 10'000'000)};
}

screen::Instant TerminalBackend::Timestamp() {
  const std::int64_t monotonic = clock_.MonotonicNs();
  const std::int64_t stopped = StoppedNs();
  // A stop while hidden counts once, as stopped: the two are left out of
  // the same times.
  const std::int64_t hidden =
      hiddenNs_ +
      (hiddenSinceNs_ ? monotonic - *hiddenSinceNs_ - (stopped - stoppedAtHidingNs_) : 0);
  return {monotonic, clock_.WallNs(), stopped, hidden};
}

// A moment of the monotonic clock in the past, with its wall-clock time.
screen::Instant TerminalBackend::At(std::int64_t monotonicNs) {
  const screen::Instant now = Timestamp();
  return {monotonicNs, now.wallNs - (now.monotonicNs - monotonicNs), now.stoppedNs, now.hiddenNs};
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
    decoder_.AddBreak(clock_.MonotonicNs());
  }
  const bool continued = TakeContinued();
  const bool resized = TakeResized();
  if (continued) {
    ReapplyRawModes();
    // The stop gave the modes back; the run takes them again.
    if (started_) WriteControl(ModesOn());
  }
  if (!continued && !resized) return;
  if (const auto size = QuerySize(outFd_)) renderer_.Resize(*size);
  renderer_.Invalidate();
  ++changes_;
  if (renderer_.ShowsNotice() && !hiddenSinceNs_) {
    hiddenSinceNs_ = clock_.MonotonicNs();
    stoppedAtHidingNs_ = StoppedNs();
  }
  shown_.reset();
  if (redrawNow) Redraw();
}

void TerminalBackend::Redraw() {
  if (!renderer_.HasShown()) return;
  const screen::Frame frame = renderer_.Shown();
  Show(frame);
}

// Reads whatever the keyboard has sent, without waiting, unless a poll found
// it quiet less than `freshForNs` ago.
void TerminalBackend::Pump(std::int64_t freshForNs) {
  const std::int64_t now = clock_.MonotonicNs();
  if (inputQuietAtNs_ && now - *inputQuietAtNs_ < freshForNs) return;
  pollfd fd{inFd_, POLLIN, 0};
  const int ready = clock_.Poll(std::span(&fd, 1), now);
  const std::int64_t after = clock_.MonotonicNs();
  if (ready > 0) NoteInput(fd.revents, after);
  if (ready >= 0) inputQuietAtNs_ = after;
}

// Sleeps until a byte arrives, a signal wakes the backend, the terminal goes
// away, or `deadlineNs` passes; reads what came, stamped with the moment the
// wait returned. With many keys read ahead, the terminal is watched only for
// its end.
void TerminalBackend::WaitForInput(std::optional<std::int64_t> deadlineNs) {
  const bool reading = decoder_.KeysWaiting() < MostKeysRead;
  std::array<pollfd, 2> fds{
      {{inFd_, static_cast<short>(reading ? POLLIN : 0), 0}, {WakeFd(), POLLIN, 0}}};
  const int ready = clock_.Poll(fds, deadlineNs);
  const std::int64_t now = clock_.MonotonicNs();
  if (ready < 0) return;
  if (fds[1].revents != 0) DrainWakePipe();
  NoteInput(fds[0].revents, now);
  if (reading) inputQuietAtNs_ = now;
}

// What poll() told of the keyboard: bytes to read, or a terminal gone.
void TerminalBackend::NoteInput(short revents, std::int64_t nowNs) {
  if ((revents & POLLIN) != 0) ReadAvailable(nowNs);
  if ((revents & GoneEvents) != 0) hungUp_ = true;
}

void TerminalBackend::ReadAvailable(std::int64_t nowNs) {
  std::array<char, 256> buffer{};
  for (bool first = true;; first = false) {
    const ssize_t n = read(inFd_, buffer.data(), buffer.size());
    if (n > 0) {
      decoder_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), nowNs);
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

// The end a SIGHUP would bring, for a terminal whose hang-up no signal told:
// a parent that ignores SIGHUP passes none on.
void TerminalBackend::EndIfHungUp() const {
  if (!hungUp_) return;
  NoteHangUpEnd();
  throw screen::ProgramEnd{128 + SIGHUP, {}};
}

}  // namespace terminal
