#include "screenkit/boxes.h"

#include <cstdint>

#include "screenkit/screen.h"
#include "screenkit/text.h"
#include "screenkit/textio.h"

namespace boxes {
namespace {

// Centring runs in 16-bit signed arithmetic, as the callers' coordinates do.
int Signed16(long value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

void PutFrameChar(int x, int y, std::uint8_t code) {
  screen::MoveCursor(x, y);
  screen::PutChar(text::Cp437ToUnicode(code));
}

void DrawFrame(int x1, int y1, int x2, int y2, int style, int background, int foreground) {
  screen::SetViewport(1, 1, screen::Columns, screen::Rows);
  screen::SetBackground(background);
  screen::SetForeground(foreground);
  const auto& chars = FrameChars[static_cast<std::size_t>(style - 1) % FrameChars.size()];
  const auto [topLeft, topRight, bottomLeft, bottomRight, vertical, horizontal] = chars;
  PutFrameChar(x1, y1, topLeft);
  PutFrameChar(x2, y1, topRight);
  PutFrameChar(x1, y2, bottomLeft);
  PutFrameChar(x2, y2, bottomRight);
  for (int i = x1 + 1; i <= x2 - 1; ++i) {
    PutFrameChar(i, y1, horizontal);
    PutFrameChar(i, y2, horizontal);
  }
  for (int j = y1 + 1; j <= y2 - 1; ++j) {
    PutFrameChar(x2, j, vertical);
    PutFrameChar(x1, j, vertical);
  }
}

void ShadeAndFill(int x1, int y1, int x2, int y2, int fill) {
  screen::SetViewport(x1 + 1, y2 + 1, x2 + 1, y2 + 1);
  screen::SetBackground(0);
  screen::ClearViewport();
  screen::SetViewport(x2 + 1, y1 + 1, x2 + 1, y2);
  screen::ClearViewport();
  screen::SetViewport(x1 + 1, y1 + 1, x2 - 1, y2 - 1);
  screen::SetBackground(fill);
  screen::ClearViewport();
}

}  // namespace

void RestoreScreen(std::uint8_t attribute) {
  screen::SetViewport(1, 1, screen::Columns, screen::Rows);
  screen::SetAttribute(attribute);
  screen::ClearViewport();
}

void EndRestored(std::uint8_t attribute) {
  RestoreScreen(attribute);
  textio::EndProgram(0);
}

void ClearScreen(int background) {
  ClearArea(1, 1, screen::Columns, screen::Rows, background);
}

void ClearArea(int x1, int y1, int x2, int y2, int background) {
  screen::SetViewport(x1, y1, x2, y2);
  screen::SetBackground(background);
  screen::ClearViewport();
}

void DrawBox(int x1, int y1, int x2, int y2, int fill, int style, int frameBackground,
             int frameForeground) {
  DrawFrame(x1, y1, x2, y2, style, frameBackground, frameForeground);
  ShadeAndFill(x1, y1, x2, y2, fill);
}

void CenterText(int left, int right, int row, std::u32string_view text) {
  const int column = Signed16(Signed16(right - left) - screen::TextColumns(text)) / 2;
  screen::MoveCursor(column, row);
  screen::PutText(text);
}

void CenterInBox(int x1, int y1, int x2, int y2, std::u32string_view text) {
  const int column = Signed16(Signed16(x2 - x1 + 1) - screen::TextColumns(text)) / 2;
  const int row = Signed16(y2 - y1 + 1) / 2;
  screen::MoveCursor(column, row);
  screen::PutText(text);
}

void WaitForExitKey(int colour) {
  DrawBox(52, 21, 78, 23, 4, DoubleLine, 4, 7);
  CenterInBox(52, 21, 78, 23, U"Hit Any Key to Exit");
  screen::SetViewport(screen::Columns, screen::Rows, screen::Columns, screen::Rows);
  screen::SetBackground(colour);
  screen::SetForeground(colour);
  screen::ClearViewport();
  do {
    screen::MoveCursor(1, 1);
  } while (!screen::KeyWaiting());
}

}  // namespace boxes
