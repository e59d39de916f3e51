#include "screenkit/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "screenkit/signalend.h"
#include "screenkit/text.h"
#include "screenkit/textio.h"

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

// Writes all of `bytes`, going on after partial writes and interruptions. A
// terminal that has gone away loses the output; nothing else can be done.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::int64_t MonotonicMs() {
  return MonotonicNs() / NsPerMs;
}

// ---------------------------------------------------------------------------
// Key decoding

namespace {

constexpr char Esc = '\x1b';
// A sequence longer than this is garbage (or an attack on the buffer): dropped.
constexpr std::size_t LongestSequence = 32;

bool IsParameterByte(unsigned char b) {
  return b >= 0x30 && b <= 0x3F;
}
bool IsIntermediateByte(unsigned char b) {
  return b >= 0x20 && b <= 0x2F;
}
bool IsFinalByte(unsigned char b) {
  return b >= 0x40 && b <= 0x7E;
}

// The first number of a parameter list such as "1;5" or "15~"; 1 when absent.
int FirstParameter(std::string_view params) {
  int value = 0;
  bool any = false;
  for (char c : params) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    any = true;
    if (value > 1000) break;
  }
  return any ? value : 1;
}

// The scan code of a "CSI n ~" key (also the '^', '$' and '@' forms that some
// terminals send for the same key with modifiers).
std::optional<char32_t> TildeKey(int number) {
  switch (number) {
    case 1:
    case 7:
      return scan::Home;
    case 2:
      return scan::Insert;
    case 3:
      return scan::Delete;
    case 4:
    case 8:
      return scan::End;
    case 5:
      return scan::PageUp;
    case 6:
      return scan::PageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return scan::F1 + static_cast<char32_t>(number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return scan::F1 + 5 + static_cast<char32_t>(number - 17);
    case 23:
      return scan::F11;
    case 24:
      return scan::F12;
    default:
      return std::nullopt;
  }
}

// The scan code of a sequence ending in a letter: cursor keys and F1-F4,
// alike for CSI and SS3 and whatever modifier parameters precede the letter.
std::optional<char32_t> LetterKey(char final) {
  switch (final) {
    case 'A':
      return scan::Up;
    case 'B':
      return scan::Down;
    case 'C':
      return scan::Right;
    case 'D':
      return scan::Left;
    case 'H':
      return scan::Home;
    case 'F':
      return scan::End;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return scan::F1 + static_cast<char32_t>(final - 'P');
    case 'Z':
      return scan::ShiftTab;
    default:
      return std::nullopt;
  }
}

std::optional<char32_t> SequenceKey(std::string_view params, char final) {
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    return TildeKey(FirstParameter(params));
  }
  return LetterKey(final);
}

// The Linux console's F1-F5: ESC [ [ A .. ESC [ [ E.
std::optional<char32_t> ConsoleFunctionKey(char final) {
  if (final >= 'A' && final <= 'E') return scan::F1 + static_cast<char32_t>(final - 'A');
  return std::nullopt;
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, std::int64_t nowMs) {
  if (bytes.empty()) return;
  held_.append(bytes);
  lastByteMs_ = nowMs;
  Decode(false);
}

void KeyDecoder::Expire(std::int64_t nowMs) {
  if (!held_.empty() && nowMs - lastByteMs_ >= escapeWaitMs_) Decode(true);
}

std::optional<std::int64_t> KeyDecoder::Deadline() const {
  if (held_.empty()) return std::nullopt;
  return lastByteMs_ + escapeWaitMs_;
}

char32_t KeyDecoder::TakeKey() {
  if (keys_.empty()) return 0;
  const char32_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyDecoder::AddBreak() {
  keys_.push_back(BreakKey);
  ++breaks_;
}

bool KeyDecoder::TakeBreak() {
  if (breaks_ == 0) return false;
  --breaks_;
  return true;
}

void KeyDecoder::DiscardKeys() {
  keys_.clear();
  // The held bytes are the front of one key whose rest may still be on its
  // way: keep decoding them, so the rest is not read as keys of its own, and
  // drop that one key when it is complete.
  if (!held_.empty()) dropHeld_ = true;
}

// Decodes from the front of `held_` as far as the bytes allow. `complete`:
// no more bytes will join them, so what waits for more is settled now.
void KeyDecoder::Decode(bool complete) {
  while (!held_.empty()) {
    const Step step = held_.front() == Esc ? DecodeEscape(complete) : DecodeCharacter(complete);
    if (step == Step::NeedMore) return;
    dropHeld_ = false;
  }
}

KeyDecoder::Step KeyDecoder::DecodeEscape(bool complete) {
  const std::string_view bytes = held_;
  auto take = [&](std::size_t length, std::optional<char32_t> code) {
    held_.erase(0, length);
    if (code) EmitScanCode(*code);
    return Step::Consumed;
  };
  if (bytes.size() == 1) {
    if (!complete) return Step::NeedMore;
    held_.clear();
    Emit(EscapeKey);
    return Step::Consumed;
  }
  const char intro = bytes[1];
  if (intro != '[' && intro != 'O') {
    // ESC before anything but a sequence is the Escape key itself; the byte
    // after it (another ESC too) is decoded on its own.
    held_.erase(0, 1);
    Emit(EscapeKey);
    return Step::Consumed;
  }
  if (intro == '[' && bytes.size() >= 3 && bytes[2] == '[') {
    if (bytes.size() == 3) return complete ? take(3, std::nullopt) : Step::NeedMore;
    return take(4, ConsoleFunctionKey(bytes[3]));
  }
  std::size_t i = 2;
  while (i < bytes.size() && IsParameterByte(static_cast<unsigned char>(bytes[i]))) {
    ++i;
  }
  const std::size_t paramsEnd = i;
  while (i < bytes.size() && IsIntermediateByte(static_cast<unsigned char>(bytes[i]))) {
    ++i;
  }
  if (i == bytes.size()) {
    // Cut off: wait for the rest, but never take the front for ESC and letters.
    if (!complete && i < LongestSequence) return Step::NeedMore;
    return take(i, std::nullopt);
  }
  const auto final = static_cast<unsigned char>(bytes[i]);
  if (!IsFinalByte(final)) {
    // Broken off by a byte that cannot end it (a control, say): the front is
    // dropped and that byte decoded on its own.
    return take(i, std::nullopt);
  }
  return take(i + 1, SequenceKey(bytes.substr(2, paramsEnd - 2), static_cast<char>(final)));
}

KeyDecoder::Step KeyDecoder::DecodeCharacter(bool complete) {
  const text::Decoded d = text::DecodeFront(held_, complete);
  if (d.length == 0) return Step::NeedMore;
  held_.erase(0, d.length);
  EmitCharacter(d.ch);
  return Step::Consumed;
}

void KeyDecoder::EmitCharacter(char32_t ch) {
  switch (ch) {
    case 0:
      return;
    case 127:
      Emit(8);
      return;
    case BreakKey:
      ++breaks_;
      Emit(BreakKey);
      return;
    default:
      Emit(ch);
  }
}

void KeyDecoder::EmitScanCode(char32_t code) {
  Emit(0);
  Emit(code);
}

void KeyDecoder::Emit(char32_t key) {
  // A Ctrl-C that the discard swallowed still counts as a break (above).
  if (dropHeld_) return;
  keys_.push_back(key);
}

// ---------------------------------------------------------------------------
// Rendering

namespace {

constexpr std::string_view ClearScreen = "\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view HideCursor = "\x1b[?25l";
constexpr std::string_view ShowCursor = "\x1b[?25h";
constexpr std::string_view DefaultColours = "\x1b[0m";
constexpr char32_t Substitute = U'\uFFFD';

// PC colour number (bits of the attribute) to ANSI colour number.
constexpr std::array<int, 8> AnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

char32_t GlyphOf(const screen::Cell& cell) {
  const char32_t glyph = text::GlyphFor(cell.ch);
  return text::ColumnWidth(glyph) == 1 ? glyph : Substitute;
}

void AppendNumber(int n, std::string& out) {
  out += std::to_string(n);
}

// An absolute cursor move, in the shortest form.
void AppendCursorPosition(int x, int y, std::string& out) {
  out += "\x1b[";
  if (y != 1 || x != 1) AppendNumber(y, out);
  if (x != 1) {
    out += ';';
    AppendNumber(x, out);
  }
  out += 'H';
}

}  // namespace

Renderer::Renderer(TerminalSize size, bool linuxConsole)
    : size_(size), linuxConsole_(linuxConsole) {}

void Renderer::Resize(TerminalSize size) {
  if (size == size_) return;
  size_ = size;
  Invalidate();
}

void Renderer::Invalidate() {
  valid_ = false;
  cursorVisible_.reset();
}

int Renderer::VisibleColumns() const {
  return std::min(screen::Columns, size_.columns);
}
int Renderer::VisibleRows() const {
  return std::min(screen::Rows, size_.rows);
}

std::string Renderer::Render(const screen::Frame& frame) {
  std::string out;
  const screen::Frame blank{};
  // After a clear the terminal shows a blank screen in its default colours,
  // which is what a blank cell in the start attribute looks like.
  const Pen cleared{true, 1, 1, screen::StartAttribute};
  if (!valid_) {
    out = ClearScreen;
    pen_ = cleared;
    DrawChanges(frame, blank, pen_, out);
  } else {
    Pen pen = pen_;
    const std::size_t changed = DrawChanges(frame, shown_, pen, out);
    const auto visibleCells = static_cast<std::size_t>(VisibleColumns() * VisibleRows());
    if (changed * 2 > visibleCells) {
      // Most of the screen changed: clearing first may well cost less.
      std::string full(ClearScreen);
      Pen fullPen = cleared;
      DrawChanges(frame, blank, fullPen, full);
      if (full.size() < out.size()) {
        out = std::move(full);
        pen = fullPen;
      }
    }
    pen_ = pen;
  }
  PlaceCursor(frame, out);
  shown_ = frame;
  hasShown_ = true;
  valid_ = true;
  return out;
}

// Draws the visible cells of `frame` that differ from `base`, the cells the
// terminal shows now. Returns how many cells were drawn.
std::size_t Renderer::DrawChanges(const screen::Frame& frame, const screen::Frame& base, Pen& pen,
                                  std::string& out) const {
  std::size_t changed = 0;
  for (int y = 1; y <= VisibleRows(); ++y) {
    const Row row = &frame.At(1, y);
    for (int x = 1; x <= VisibleColumns(); ++x) {
      if (frame.At(x, y) == base.At(x, y)) continue;
      DrawCell(row, x, y, pen, out);
      ++changed;
    }
  }
  return changed;
}

// Draws cell `x` of the model row `row` at column `x` of terminal row `y`.
void Renderer::DrawCell(Row row, int x, int y, Pen& pen, std::string& out) const {
  const screen::Cell& cell = row[x - 1];
  MoveTo(row, x, y, pen, out);
  if (pen.attr != cell.attr) {
    AppendSgr(cell.attr, out);
    pen.attr = cell.attr;
  }
  text::AppendUtf8(GlyphOf(cell), out);
  // In the last column the cursor stays put, waiting to wrap, in a way that
  // terminals do not agree on: its position is not known until the next move.
  if (x == VisibleColumns()) {
    pen.placed = false;
  } else {
    pen.x = x + 1;
  }
}

// Moves the terminal's cursor to (x, y) in the fewest bytes. `row` is what the
// terminal shows on row y, for moving right by writing cells again.
void Renderer::MoveTo(Row row, int x, int y, Pen& pen, std::string& out) const {
  if (pen.placed && pen.y == y && pen.x == x) return;
  if (pen.placed && pen.y == y && x > pen.x) {
    if (!FillGap(row, x, pen, out)) {
      out += "\x1b[";
      if (x - pen.x > 1) AppendNumber(x - pen.x, out);
      out += 'C';
    }
  } else if (pen.placed && pen.y == y && pen.x - x <= 3) {
    out.append(static_cast<std::size_t>(pen.x - x), '\b');
  } else if (pen.placed && x == 1 && y == pen.y + 1) {
    out += "\r\n";
  } else {
    AppendCursorPosition(x, y, out);
  }
  pen.placed = true;
  pen.x = x;
  pen.y = y;
}

// Moves right over unchanged cells by writing them again, when they are in
// the pen's colours and that costs no more than a cursor move.
bool Renderer::FillGap(Row row, int x, const Pen& pen, std::string& out) const {
  constexpr std::size_t MoveCost = 4;
  std::string glyphs;
  for (int gx = pen.x; gx < x; ++gx) {
    const screen::Cell& cell = row[gx - 1];
    if (cell.attr != pen.attr) return false;
    text::AppendUtf8(GlyphOf(cell), glyphs);
    if (glyphs.size() > MoveCost) return false;
  }
  out += glyphs;
  return true;
}

// Leaves the terminal's cursor where the model's is, or hides it where the
// terminal cannot show that cell.
void Renderer::PlaceCursor(const screen::Frame& frame, std::string& out) {
  const bool visible = frame.cursorX <= VisibleColumns() && frame.cursorY <= VisibleRows();
  if (visible) MoveTo(&frame.At(1, frame.cursorY), frame.cursorX, frame.cursorY, pen_, out);
  if (cursorVisible_ != visible) {
    out += visible ? ShowCursor : HideCursor;
    cursorVisible_ = visible;
  }
}

void Renderer::AppendSgr(int attr, std::string& out) const {
  if (attr == screen::StartAttribute) {
    out += DefaultColours;
    return;
  }
  const int foreground = attr & 0x0F;
  const int background = (attr >> 4) & 0x07;
  out += "\x1b[0;";
  if (foreground < 8) {
    AppendNumber(30 + AnsiColour[foreground], out);
  } else if (linuxConsole_) {
    out += "1;";
    AppendNumber(30 + AnsiColour[foreground - 8], out);
  } else {
    AppendNumber(90 + AnsiColour[foreground - 8], out);
  }
  out += ';';
  AppendNumber(40 + AnsiColour[background], out);
  if ((attr & 0x80) != 0) out += ";5";
  out += 'm';
}

std::string Renderer::Restore() const {
  std::string out(DefaultColours);
  if (hasShown_) {
    const int x = std::min(shown_.cursorX, VisibleColumns());
    if (shown_.cursorY > VisibleRows()) {
      ScrollToCursorRow(out);
      AppendCursorPosition(x, VisibleRows(), out);
    } else if (!pen_.placed || pen_.x != x || pen_.y != shown_.cursorY) {
      AppendCursorPosition(x, shown_.cursorY, out);
    }
  }
  out += ShowCursor;
  return out;
}

// The model's cursor stands below the terminal's last row: scrolls up until
// its row is the last one, drawing the model rows that come into view, so that
// whatever follows the program starts where the model's cursor is.
void Renderer::ScrollToCursorRow(std::string& out) const {
  const int last = VisibleRows();
  AppendCursorPosition(1, last, out);
  for (int y = last + 1; y <= shown_.cursorY; ++y) {
    out += "\r\n";
    Pen pen{true, 1, last, screen::StartAttribute};
    const Row row = &shown_.At(1, y);
    for (int x = 1; x <= VisibleColumns(); ++x) {
      if (row[x - 1] != screen::Cell{}) DrawCell(row, x, last, pen, out);
    }
    // The next line scrolled in must be blank in the default colours.
    if (pen.attr != screen::StartAttribute) out += DefaultColours;
  }
}

// ---------------------------------------------------------------------------
// Signals. The handlers only set flags and wake the backend through a pipe,
// except for the signals that end the program: those give the terminal back
// from inside the handler, with async-signal-safe calls only.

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

// Holds back the signals that end the program, so that they never cut a
// frame in half (the restore bytes would then be read as part of it) nor find
// the restore bytes half updated.
class EndSignalsBlocked {
 public:
  EndSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~EndSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  EndSignalsBlocked(const EndSignalsBlocked&) = delete;
  EndSignalsBlocked& operator=(const EndSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Keeps the bytes that give the terminal back, for the ending signals.
void PublishRestore(std::string_view bytes) {
  if (bytes.size() > RestoreCapacity) bytes = "\x1b[0m\x1b[?25h";
  std::copy(bytes.begin(), bytes.end(), signalState.restore.begin());
  signalState.restoreLength = bytes.size();
}

// Drains the wake pipe once poll() has seen it, so that the next poll sleeps
// again. The flags, not the pipe, say what happened.
void DrainWakePipe() {
  if (signalState.wakeRead < 0) return;
  std::array<char, 64> sink{};
  while (read(signalState.wakeRead, sink.data(), sink.size()) > 0) {
  }
}

// Installs the handlers for the life of a program run, and the wake pipe.
class SignalHandlers {
 public:
  SignalHandlers() {
    std::array<int, 2> fds{};
    if (pipe(fds.data()) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    for (int fd : fds) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    signalState.wakeRead = fds[0];
    signalState.wakeWrite = fds[1];
    Install(SIGINT, OnInterrupt);
    Install(SIGWINCH, OnResize);
    Install(SIGCONT, OnContinue);
    Install(SIGTERM, OnEnd);
    Install(SIGHUP, OnEnd);
    Install(SIGPIPE, SIG_IGN);
  }

  ~SignalHandlers() {
    for (std::size_t i = 0; i < count_; ++i)
      sigaction(installed_[i].sig, &installed_[i].old, nullptr);
    close(signalState.wakeRead);
    close(signalState.wakeWrite);
    signalState.wakeRead = signalState.wakeWrite = -1;
  }

  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

 private:
  struct Installed {
    int sig;
    struct sigaction old;
  };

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
    Installed& slot = installed_[count_++];
    slot.sig = sig;
    sigaction(sig, &action, &slot.old);
  }

  std::array<Installed, 6> installed_{};
  std::size_t count_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Terminal modes

namespace {

termios MakeRaw(termios modes) {
  modes.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  modes.c_cflag |= CS8;
  // Reads never block; waiting is done in poll().
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  return modes;
}

// Raw mode for the life of a program run; the user's modes come back after.
class RawMode {
 public:
  explicit RawMode(int fd) : fd_(fd) {
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) {
      throw std::system_error(errno, std::generic_category(), "reading the terminal modes");
    }
    const termios raw = MakeRaw(saved);
    {
      EndSignalsBlocked blocked;
      signalState.saved = saved;
      signalState.raw = raw;
      signalState.ttyFd = fd;
      signalState.modesSaved = true;
    }
    if (tcsetattr(fd, TCSANOW, &raw) != 0) {
      const int error = errno;
      Forget();
      throw std::system_error(error, std::generic_category(), "setting the terminal modes");
    }
  }

  ~RawMode() {
    tcsetattr(fd_, TCSADRAIN, &signalState.saved);
    Forget();
  }

  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  static void Forget() {
    EndSignalsBlocked blocked;
    signalState.modesSaved = false;
    signalState.ttyFd = -1;
  }

  int fd_;
};

std::optional<TerminalSize> QuerySize(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return TerminalSize{ws.ws_col, ws.ws_row};
}

}  // namespace

// ---------------------------------------------------------------------------
// The backend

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
      renderer_(options.size, options.linuxConsole),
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
  if (bellPending_) out += '\a';
  bellPending_ = false;
  WriteAll(outFd_, out);
  lastFrameWritten_ = Timestamp();
  PublishRestore(renderer_.Restore());
}

void TerminalBackend::Bell() {
  bellPending_ = true;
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
    pollfd wake{signalState.wakeRead, POLLIN, 0};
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

screen::Instant TerminalBackend::Timestamp() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  return {MonotonicNs(), static_cast<std::int64_t>(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec};
}

screen::Instant TerminalBackend::LastFrameWritten() {
  return lastFrameWritten_;
}

screen::Display TerminalBackend::Describe() {
  const char* term = std::getenv("TERM");
  return {renderer_.Size().columns, renderer_.Size().rows, term != nullptr ? term : ""};
}

// Acts on what the signal handlers noted. `redrawNow`: the program is waiting,
// so a resized or continued terminal is redrawn at once, not at the next frame.
void TerminalBackend::ServiceSignals(bool redrawNow) {
  for (int n = signalState.interrupts.exchange(0); n > 0; --n) {
    decoder_.AddBreak();
  }
  const bool continued = signalState.continued.exchange(false);
  const bool resized = signalState.resized.exchange(false);
  if (continued) {
    // Whoever had the terminal while the program was stopped may have changed
    // its modes.
    EndSignalsBlocked blocked;
    if (signalState.modesSaved) tcsetattr(signalState.ttyFd, TCSANOW, &signalState.raw);
  }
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
  std::array<pollfd, 2> fds{{{inFd_, POLLIN, 0}, {signalState.wakeRead, POLLIN, 0}}};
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

// ---------------------------------------------------------------------------
// Running a program

namespace {

void Complain(std::string_view programName, std::string_view message) {
  std::string line(programName);
  line += ": ";
  line += message;
  line += '\n';
  WriteAll(STDERR_FILENO, line);
}

bool IsLinuxConsole() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) == "linux";
}

// Everything a program run holds on the terminal, given back in reverse order:
// the screen first (colours, cursor), then the modes, then the handlers.
class Session {
 public:
  explicit Session(TerminalSize size)
      : raw_(STDIN_FILENO),
        backend_(TerminalBackend::Options{STDIN_FILENO, STDOUT_FILENO, size, IsLinuxConsole(),
                                          KeyDecoder::DefaultEscapeWaitMs}) {}

  TerminalBackend& Backend() { return backend_; }

 private:
  SignalHandlers handlers_;
  RawMode raw_;
  TerminalBackend backend_;
};

// Runs the entry in a session; the terminal is given back when this returns
// or throws.
screen::ProgramEnd RunSession(TerminalSize size, void (*entry)()) {
  Session session(size);
  screen::Install(session.Backend());
  textio::ResetKeyboard();
  return textio::RunProgram(entry);
}

}  // namespace

int RunInTerminal(std::string_view programName, void (*entry)()) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    Complain(programName, "needs a terminal; standard input or output is not one");
    return 1;
  }
  const TerminalSize size = QuerySize(STDOUT_FILENO).value_or(TerminalSize{0, 0});
  if (size.columns < MinimumColumns || size.rows < MinimumRows) {
    Complain(programName, "needs a terminal of at least " + std::to_string(MinimumColumns) + " x " +
                              std::to_string(MinimumRows) + "; this one is " +
                              std::to_string(size.columns) + " x " + std::to_string(size.rows));
    return 1;
  }
  try {
    const screen::ProgramEnd end = RunSession(size, entry);
    WriteAll(STDOUT_FILENO, end.report);
    WriteAll(STDERR_FILENO, textio::TakeEndNotes());
    return end.code;
  } catch (const std::exception& e) {
    Complain(programName, std::string("internal error: ") + e.what());
  } catch (...) {
    Complain(programName, "internal error: unknown exception");
  }
  return 70;
}

}  // namespace terminal
