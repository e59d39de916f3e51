// The 80 x 25 text screen as the programs see it: cells, window, attribute,
// cursor and the pending-break flag. Pure code over plain data; everything the
// screen needs from the outside world goes through one Backend.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace screen {

inline constexpr int Columns = 80;
inline constexpr int Rows = 25;

// The attribute the screen starts with: light grey on black. It stands for
// the terminal's own colours, which the screen cannot read: the cells nothing
// has drawn yet are in them, and setting the whole attribute back to it (as
// the programs do at their end) draws in them again.
inline constexpr std::uint8_t StartAttribute = 0x07;

// How many combining marks one cell keeps; further marks on it are dropped.
inline constexpr std::size_t MaxMarks = 4;

// One character cell. A wide character takes two: its own, and a continuation
// cell to its right that holds nothing of its own. A combining mark takes no
// cell: it joins the character it follows.
struct Cell {
  // A blank that nothing has drawn: in the terminal's own colours.
  constexpr Cell() = default;
  // A character drawn in an attribute's colours.
  constexpr Cell(char32_t character, std::uint8_t attribute)
      : ch(character), attr(attribute), ownColours(false) {}

  char32_t ch = U' ';
  std::uint8_t attr = StartAttribute;
  // In the terminal's own colours rather than in those of `attr` (which is
  // then the start attribute).
  bool ownColours = true;
  // The right half of the wide character to the left; `ch` is a blank.
  bool continuation = false;
  // The combining marks on `ch`, in the order written; unused slots are 0.
  std::array<char32_t, MaxMarks> marks{};

  bool HasMarks() const { return marks[0] != 0; }
  friend bool operator==(const Cell&, const Cell&) = default;
};

// How many cells a character takes: 2 for a wide one, 0 for a combining mark
// (it joins the cell before it), 1 for every other, a character that has no
// glyph included (codes 0-31 and 127 show as code-page-437 pictures).
int CellWidth(char32_t ch);
// How many columns a text takes when written on one row.
int TextColumns(std::u32string_view text);
// What a cell shows: its character and marks; nothing for a continuation.
std::u32string CellText(const Cell& cell);

// What a backend shows: every cell, and the cursor in screen coordinates.
struct Frame {
  std::array<Cell, Columns * Rows> cells{};
  int cursorX = 1;
  int cursorY = 1;
  // Counts the writes to cells through At(), so that a backend can tell a
  // frame it has shown already without comparing its cells.
  std::uint64_t writes = 0;

  Cell& At(int x, int y) {
    ++writes;
    return cells[(y - 1) * Columns + (x - 1)];
  }
  const Cell& At(int x, int y) const { return cells[(y - 1) * Columns + (x - 1)]; }
};

struct TimeOfDay {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int hundredths = 0;
};

// A moment on two clocks: a monotonic one for intervals, and the wall clock
// for the time of day; with how long the program had been stopped (Ctrl-Z)
// by then, and how long the terminal had shown its notice that it is too
// small instead of the screen, so that the time the screen was seen between
// two instants is their monotonic difference less the differences of
// `stoppedNs` and `hiddenNs` (RunningNs).
struct Instant {
  std::int64_t monotonicNs = 0;
  std::int64_t wallNs = 0;  // since 1970-01-01 00:00 UTC
  std::int64_t stoppedNs = 0;
  std::int64_t hiddenNs = 0;
};

// The time from `from` to `to` that the program ran with its screen in sight.
inline std::int64_t RunningNs(const Instant& to, const Instant& from) {
  return to.monotonicNs - from.monotonicNs - (to.stoppedNs - from.stoppedNs) -
         (to.hiddenNs - from.hiddenNs);
}

// The outside world of the screen: the real terminal, or a scripted one in tests.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void Show(const Frame& frame) = 0;
  virtual void Bell() = 0;
  // True while a key code waits; takes nothing.
  virtual bool KeyWaiting() = 0;
  // Waits for and takes one key code. A key without a character arrives as 0
  // followed by its scan code.
  virtual char32_t TakeKey() = 0;
  // When the key TakeKey gave last arrived: the moment the wait that saw its
  // first byte returned, however long it waited to be taken.
  virtual Instant TakenKeyTime() = 0;
  // True once for every break (Ctrl-C) that arrived since the last call.
  virtual bool TakeBreak() = 0;
  virtual void DiscardKeys() = 0;
  virtual void Wait(int milliseconds) = 0;
  virtual TimeOfDay Now() = 0;
  virtual Instant Timestamp() = 0;
  // When the write of the last frame shown returned: the frame was handed to
  // the display then, which is not the moment it appeared.
  virtual Instant LastFrameWritten() = 0;
  // What the screen is shown on, in words for the record of a run, such as
  // "80 x 25, TERM=xterm-256color": only the backend knows what it is.
  virtual std::string Describe() = 0;
  // True where the terminal reports each key's press apart from its repeats
  // and release, so a key needs no wait to be told from a held one.
  virtual bool ReportsKeyPresses() { return false; }
  // From here on the keys are single presses (key trials, pages, rests, the
  // end screen) or typed text (IDs, names, numbers), which a terminal that
  // reports presses must be told: there it would turn text into codes.
  virtual void SetSinglePresses(bool /*on*/) {}
  // The words of the notice shown while the terminal is too small, with
  // {cols} and {rows} where its size goes; empty for the kit's own.
  virtual void SetSizeNotice(std::u32string_view /*text*/) {}
  // False while the terminal is too small for the screen and shows a notice
  // in its place.
  virtual bool ShowsScreen() { return true; }
  // Waits until a key waits (true), or until the monotonic clock reaches
  // `deadlineNs` (nullopt: no limit) or something that changes how time
  // counts happened first: the screen hidden or shown again, the program
  // continued after a stop (false).
  virtual bool WaitForKey(std::optional<std::int64_t> deadlineNs) {
    if (KeyWaiting()) return true;
    if (deadlineNs) {
      const std::int64_t left = *deadlineNs - Timestamp().monotonicNs;
      if (left > 0) Wait(static_cast<int>((left + 999'999) / 1'000'000));
    }
    return KeyWaiting();
  }
  // Waits once for what may end a wait for the screen's return: input
  // (keys already waiting stay waiting), or a change as for WaitForKey.
  virtual void WaitForChange() { Wait(1); }
};

// How a program run ends: carried up to the top of the program, so that every
// way out passes through one place that restores the terminal.
struct ProgramEnd {
  int code = 0;
  std::string report;  // text for standard output, written after the terminal is restored
  // One line for standard error after the report, without the program's name
  // or the line end: what failed, in plain words.
  std::string complaint = {};
};

struct Window {
  int x1 = 1, y1 = 1, x2 = Columns, y2 = Rows;
};

// Puts the screen into its start state and routes it to `backend`.
void Install(Backend& backend);
// Routes the screen nowhere: no backend is left that may be gone.
void Uninstall();

// Installs a backend for as long as it lives.
class Installed {
 public:
  explicit Installed(Backend& backend) { Install(backend); }
  ~Installed() { Uninstall(); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;
};

void SetViewport(int x1, int y1, int x2, int y2);
void ClearViewport();
void MoveCursor(int x, int y);
void SetForeground(int colour);
void SetBackground(int colour);
std::uint8_t GetAttribute();
// Sets the whole attribute; the start attribute brings back the terminal's
// own colours (see StartAttribute).
void SetAttribute(std::uint8_t attribute);
void PutText(std::u32string_view text);
void PutChar(char32_t ch);

bool KeyWaiting();
char32_t TakeKey();
// Drops every key typed so far; a break among them still ends the run.
void DiscardKeys();
// True when the last key taken was 0, so its scan code is still waiting.
bool ScanCodePending();
void Pause(int milliseconds);
TimeOfDay TimeNow();

// Timing a response: the frame handed to the backend at once, the moment its
// write returned, and the moments of the keys taken since.
Instant PresentTimed();
struct KeyTimes {
  std::optional<Instant> first;
  std::optional<Instant> last;
};
KeyTimes KeysSincePresentTimed();
Instant Timestamp();
std::string Describe();
// See Backend::ReportsKeyPresses and Backend::SetSinglePresses.
bool ReportsKeyPresses();
void SetSinglePresses(bool on);
// See Backend::SetSizeNotice.
void SetSizeNotice(std::u32string_view text);
// See Backend::ShowsScreen and Backend::WaitForKey; the frame is handed over
// first, and a break that arrived meanwhile ends the run.
bool ShowsScreen();
bool WaitForKey(std::optional<std::int64_t> deadlineNs);
void WaitForChange();
// When the last key taken arrived, as the backend tells it: a key typed
// before the timed frame keeps its own time here.
Instant TakenKeyTime();
// When the write of the last frame returned (see Backend::LastFrameWritten).
Instant LastFrameWritten();
// Times the keys taken from here on from `from` instead: the frame timed by
// PresentTimed was not seen until then.
void TimeKeysFrom(const Instant& from);

// Acts on a break that has arrived: writes ^C, ends the run with code 255.
void CheckBreak();

// Hands the current frame to the backend.
void Present();

const Frame& CurrentFrame();
Window CurrentWindow();
// Cursor position relative to the current window.
int WhereX();
int WhereY();

}  // namespace screen
