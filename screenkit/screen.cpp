#include "screenkit/screen.h"

#include <cassert>
#include <memory>
#include <optional>
#include <utility>

#include "screenkit/text.h"

namespace screen {
namespace {

struct ScreenState {
  Frame frame;
  Window window;
  std::uint8_t attribute = StartAttribute;
  bool ownColours = true;  // the attribute stands for the terminal's own colours
  bool breakPending = false;
  bool scanCodePending = false;
  KeyTimes keyTimes;
  Instant timedFrom;  // the frame PresentTimed handed over
  // The cell the last character went to, which a combining mark that comes
  // next joins; none once the cursor has been moved by other means.
  std::optional<std::pair<int, int>> lastDrawn;
  Backend* backend = nullptr;
};

ScreenState state;

Backend& TheBackend() {
  assert(state.backend != nullptr && "screen::Install must come first");
  return *state.backend;
}

// A break arrives asynchronously; here it only raises the flag.
void NoteBreaks() {
  if (TheBackend().TakeBreak()) state.breakPending = true;
}

Cell InPen(char32_t ch) {
  Cell cell(ch, state.attribute);
  cell.ownColours = state.ownColours;
  return cell;
}

// A blank in the colours the cell already has.
void Blank(Cell& cell) {
  Cell blank(U' ', cell.attr);
  blank.ownColours = cell.ownColours;
  cell = blank;
}

// Before the cell (x, y) is written: the other half of a wide character that
// the cell is half of becomes a blank.
void SplitWide(int x, int y) {
  Frame& f = state.frame;
  if (f.At(x, y).continuation) Blank(f.At(x - 1, y));
  if (x < Columns && f.At(x + 1, y).continuation) Blank(f.At(x + 1, y));
}

// A wide character that straddles an edge of the window loses both halves
// before the window is cleared or scrolled, so that no half is left alone.
void SplitAtWindowEdges() {
  Frame& f = state.frame;
  const Window& w = state.window;
  for (int y = w.y1; y <= w.y2; ++y) {
    for (int left : {w.x1 - 1, w.x2}) {
      if (left < 1 || left >= Columns || !f.At(left + 1, y).continuation) continue;
      Blank(f.At(left, y));
      Blank(f.At(left + 1, y));
    }
  }
}

void ScrollWindowUp() {
  const Window& w = state.window;
  SplitAtWindowEdges();
  for (int y = w.y1; y < w.y2; ++y) {
    for (int x = w.x1; x <= w.x2; ++x)
      state.frame.At(x, y) = state.frame.At(x, y + 1);
  }
  for (int x = w.x1; x <= w.x2; ++x)
    state.frame.At(x, w.y2) = InPen(U' ');
  if (state.lastDrawn) {
    auto& [x, y] = *state.lastDrawn;
    if (y > w.y1 && x >= w.x1 && x <= w.x2) {
      --y;
    } else {
      state.lastDrawn.reset();
    }
  }
}

void LineFeed() {
  if (state.frame.cursorY < state.window.y2) {
    ++state.frame.cursorY;
  } else {
    ScrollWindowUp();
  }
}

void NextRow() {
  state.frame.cursorX = state.window.x1;
  LineFeed();
}

// A character of `width` cells at the cursor, with a first combining mark
// when `mark` is not 0; the cursor moves past it.
void Draw(char32_t ch, int width, char32_t mark = 0) {
  Frame& f = state.frame;
  const Window& w = state.window;
  // A wide character does not fit in a window of one column: it takes the one
  // cell, where it cannot be shown whole.
  if (w.x1 == w.x2) width = 1;
  if (f.cursorX + width - 1 > w.x2) NextRow();
  const int x = f.cursorX;
  const int y = f.cursorY;
  for (int i = 0; i < width; ++i)
    SplitWide(x + i, y);
  f.At(x, y) = InPen(ch);
  f.At(x, y).marks[0] = mark;
  if (width == 2) {
    f.At(x + 1, y) = InPen(U' ');
    f.At(x + 1, y).continuation = true;
  }
  state.lastDrawn.emplace(x, y);
  if (x + width <= w.x2) {
    f.cursorX = x + width;
  } else {
    NextRow();
  }
}

// A combining mark joins the character written last; with none to join, it
// stands on a blank of its own.
void JoinMark(char32_t mark) {
  if (!state.lastDrawn) {
    Draw(U' ', 1, mark);
    return;
  }
  auto& marks = state.frame.At(state.lastDrawn->first, state.lastDrawn->second).marks;
  for (char32_t& slot : marks) {
    if (slot != 0) continue;
    slot = mark;
    return;
  }
}

// One character through the window, without looking at the break flag.
void Put(char32_t ch) {
  Frame& f = state.frame;
  const Window& w = state.window;
  if (ch == 7) {
    TheBackend().Bell();
    return;
  }
  const int width = CellWidth(ch);
  if (width == 0) {
    JoinMark(ch);
    return;
  }
  switch (ch) {
    case 8:
      if (f.cursorX > w.x1) --f.cursorX;
      // Back over a wide character: onto its first half.
      if (f.At(f.cursorX, f.cursorY).continuation && f.cursorX > w.x1) --f.cursorX;
      break;
    case 10:
      LineFeed();
      break;
    case 13:
      f.cursorX = w.x1;
      break;
    default:
      Draw(ch, width);
      return;
  }
  state.lastDrawn.reset();
}

}  // namespace

int CellWidth(char32_t ch) {
  if (ch < 32 || ch == 127) return 1;
  const int width = text::ColumnWidth(ch);
  return width < 0 ? 1 : width;
}

int TextColumns(std::u32string_view text) {
  int columns = 0;
  for (char32_t ch : text)
    columns += CellWidth(ch);
  return columns;
}

std::u32string CellText(const Cell& cell) {
  if (cell.continuation) return {};
  std::u32string shown(1, cell.ch);
  for (char32_t mark : cell.marks) {
    if (mark == 0) break;
    shown += mark;
  }
  return shown;
}

void Install(Backend& backend) {
  // Made anew in place: a temporary of the whole state would take as much
  // stack as the screen itself, and keep it for the run.
  std::destroy_at(&state);
  std::construct_at(&state);
  state.backend = &backend;
}

void Uninstall() {
  state.backend = nullptr;
}

void SetViewport(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || x1 > x2 || x2 > Columns || y1 < 1 || y1 > y2 || y2 > Rows) return;
  state.window = Window{x1, y1, x2, y2};
  state.frame.cursorX = x1;
  state.frame.cursorY = y1;
  state.lastDrawn.reset();
}

void ClearViewport() {
  const Window& w = state.window;
  SplitAtWindowEdges();
  for (int y = w.y1; y <= w.y2; ++y) {
    for (int x = w.x1; x <= w.x2; ++x)
      state.frame.At(x, y) = InPen(U' ');
  }
  state.frame.cursorX = w.x1;
  state.frame.cursorY = w.y1;
  state.lastDrawn.reset();
}

void MoveCursor(int x, int y) {
  const Window& w = state.window;
  const int screenX = w.x1 + x - 1;
  const int screenY = w.y1 + y - 1;
  if (x < 1 || y < 1 || screenX > w.x2 || screenY > w.y2) return;
  state.frame.cursorX = screenX;
  state.frame.cursorY = screenY;
  state.lastDrawn.reset();
}

void SetForeground(int colour) {
  const int bits = colour & 0xFF;
  const int foreground = bits <= 15 ? bits : (bits & 15) + 128;
  state.attribute = static_cast<std::uint8_t>((state.attribute & 0x70) | foreground);
  state.ownColours = false;
}

void SetBackground(int colour) {
  state.attribute = static_cast<std::uint8_t>((state.attribute & 0x8F) | ((colour & 7) << 4));
  state.ownColours = false;
}

std::uint8_t GetAttribute() {
  return state.attribute;
}
void SetAttribute(std::uint8_t attribute) {
  state.attribute = attribute;
  state.ownColours = attribute == StartAttribute;
}

void PutText(std::u32string_view text) {
  for (char32_t ch : text)
    Put(ch);
  CheckBreak();
}

void PutChar(char32_t ch) {
  Put(ch);
  CheckBreak();
}

bool KeyWaiting() {
  Present();
  const bool waiting = TheBackend().KeyWaiting();
  NoteBreaks();
  return waiting;
}

char32_t TakeKey() {
  Present();
  const char32_t key = TheBackend().TakeKey();
  // A key typed ahead, before the frame was handed over, counts from then.
  state.keyTimes.last = TheBackend().TakenKeyTime();
  if (state.keyTimes.last->monotonicNs < state.timedFrom.monotonicNs) {
    state.keyTimes.last = state.timedFrom;
  }
  if (!state.keyTimes.first) state.keyTimes.first = state.keyTimes.last;
  state.scanCodePending = (key == 0);
  CheckBreak();
  return key;
}

void DiscardKeys() {
  TheBackend().DiscardKeys();
  state.scanCodePending = false;
  CheckBreak();
}

bool ScanCodePending() {
  return state.scanCodePending;
}

void Pause(int milliseconds) {
  Present();
  TheBackend().Wait(milliseconds);
  NoteBreaks();
}

TimeOfDay TimeNow() {
  return TheBackend().Now();
}

Instant PresentTimed() {
  Present();
  state.keyTimes = KeyTimes{};
  state.timedFrom = TheBackend().LastFrameWritten();
  return state.timedFrom;
}

KeyTimes KeysSincePresentTimed() {
  return state.keyTimes;
}

Instant Timestamp() {
  return TheBackend().Timestamp();
}

bool ShowsScreen() {
  return TheBackend().ShowsScreen();
}

bool WaitForKey(std::optional<std::int64_t> deadlineNs) {
  Present();
  const bool waiting = TheBackend().WaitForKey(deadlineNs);
  CheckBreak();
  return waiting;
}

void WaitForChange() {
  Present();
  TheBackend().WaitForChange();
  CheckBreak();
}

Instant TakenKeyTime() {
  return TheBackend().TakenKeyTime();
}

Instant LastFrameWritten() {
  return TheBackend().LastFrameWritten();
}

void TimeKeysFrom(const Instant& from) {
  state.keyTimes = KeyTimes{};
  state.timedFrom = from;
}

std::string Describe() {
  return TheBackend().Describe();
}

bool ReportsKeyPresses() {
  return TheBackend().ReportsKeyPresses();
}

void SetSinglePresses(bool on) {
  TheBackend().SetSinglePresses(on);
}

void SetSizeNotice(std::u32string_view text) {
  TheBackend().SetSizeNotice(text);
}

void CheckBreak() {
  NoteBreaks();
  if (!state.breakPending) return;
  state.breakPending = false;
  TheBackend().DiscardKeys();
  state.scanCodePending = false;
  for (char32_t ch : std::u32string_view(U"^C\r\n"))
    Put(ch);
  throw ProgramEnd{255, {}};
}

void Present() {
  TheBackend().Show(state.frame);
}

const Frame& CurrentFrame() {
  return state.frame;
}
Window CurrentWindow() {
  return state.window;
}
int WhereX() {
  return state.frame.cursorX - state.window.x1 + 1;
}
int WhereY() {
  return state.frame.cursorY - state.window.y1 + 1;
}

}  // namespace screen
