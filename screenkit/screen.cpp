#include "screenkit/screen.h"

#include <cassert>

namespace screen {
namespace {

struct ScreenState {
  Frame frame;
  Window window;
  std::uint8_t attribute = StartAttribute;
  bool breakPending = false;
  bool scanCodePending = false;
  KeyTimes keyTimes;
  Backend* backend = nullptr;
};

ScreenState state;

Backend& TheBackend() {
  assert(state.backend != nullptr && "screen::Install must come first");
  return *state.backend;
}

// A break arrives asynchronously; here it only raises the flag. Without a
// backend (text files read by a command-line tool) no break can arrive.
void NoteBreaks() {
  if (state.backend != nullptr && state.backend->TakeBreak()) state.breakPending = true;
}

void ScrollWindowUp() {
  const Window& w = state.window;
  for (int y = w.y1; y < w.y2; ++y) {
    for (int x = w.x1; x <= w.x2; ++x)
      state.frame.At(x, y) = state.frame.At(x, y + 1);
  }
  for (int x = w.x1; x <= w.x2; ++x)
    state.frame.At(x, w.y2) = Cell{U' ', state.attribute};
}

void LineFeed() {
  if (state.frame.cursorY < state.window.y2) {
    ++state.frame.cursorY;
  } else {
    ScrollWindowUp();
  }
}

// One character through the window, without looking at the break flag.
void Put(char32_t ch) {
  Frame& f = state.frame;
  const Window& w = state.window;
  switch (ch) {
    case 7:
      TheBackend().Bell();
      return;
    case 8:
      if (f.cursorX > w.x1) --f.cursorX;
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      f.cursorX = w.x1;
      return;
    default:
      f.At(f.cursorX, f.cursorY) = Cell{ch, state.attribute};
      if (f.cursorX < w.x2) {
        ++f.cursorX;
      } else {
        f.cursorX = w.x1;
        LineFeed();
      }
  }
}

}  // namespace

void Install(Backend& backend) {
  state = ScreenState{};
  state.backend = &backend;
}

void SetViewport(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || x1 > x2 || x2 > Columns || y1 < 1 || y1 > y2 || y2 > Rows) return;
  state.window = Window{x1, y1, x2, y2};
  state.frame.cursorX = x1;
  state.frame.cursorY = y1;
}

void ClearViewport() {
  const Window& w = state.window;
  for (int y = w.y1; y <= w.y2; ++y) {
    for (int x = w.x1; x <= w.x2; ++x)
      state.frame.At(x, y) = Cell{U' ', state.attribute};
  }
  state.frame.cursorX = w.x1;
  state.frame.cursorY = w.y1;
}

void MoveCursor(int x, int y) {
  const Window& w = state.window;
  const int screenX = w.x1 + x - 1;
  const int screenY = w.y1 + y - 1;
  if (x < 1 || y < 1 || screenX > w.x2 || screenY > w.y2) return;
  state.frame.cursorX = screenX;
  state.frame.cursorY = screenY;
}

void SetForeground(int colour) {
  const int bits = colour & 0xFF;
  const int foreground = bits <= 15 ? bits : (bits & 15) + 128;
  state.attribute = static_cast<std::uint8_t>((state.attribute & 0x70) | foreground);
}

void SetBackground(int colour) {
  state.attribute = static_cast<std::uint8_t>((state.attribute & 0x8F) | ((colour & 7) << 4));
}

std::uint8_t GetAttribute() {
  return state.attribute;
}
void SetAttribute(std::uint8_t attribute) {
  state.attribute = attribute;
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
  state.keyTimes.last = TheBackend().Timestamp();
  if (!state.keyTimes.first) state.keyTimes.first = state.keyTimes.last;
  state.scanCodePending = (key == 0);
  CheckBreak();
  return key;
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
  return TheBackend().LastFrameWritten();
}

KeyTimes KeysSincePresentTimed() {
  return state.keyTimes;
}

Instant Timestamp() {
  return TheBackend().Timestamp();
}

Display Describe() {
  return TheBackend().Describe();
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
