/*
 * Draws framed, shadowed boxes, places text in them and clears the screen, all through the shared
 * viewport, colours and cursor of the screen module. Those settings are how the functions
 * cooperate: DrawBox ends with the viewport on the box's interior, so the centring functions,
 * called next, compute positions relative to it. A call that moves the viewport in between would
 * misplace the text.
 */
#include "screenkit/boxes.h"

#include <cstdint>

#include "screenkit/colours.h"
#include "screenkit/screen.h"
#include "screenkit/text.h"
#include "screenkit/textio/textio.h"

namespace boxes {
namespace {

// Centring runs in 16-bit signed arithmetic, as the callers' coordinates do.
int Signed16(long value) {
  // Wraps modulo 65536 into the signed range: 40000 becomes -25536.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

void PutFrameChar(int x, int y, std::uint8_t code) {
  screen::MoveCursor(x, y);
  screen::PutChar(text::Cp437ToUnicode(code));
}

void DrawFrame(const Rect& box, int style, int background, int foreground) {
  const auto [x1, y1, x2, y2] = box;
  screen::SetViewport(1, 1, screen::Columns, screen::Rows);
  screen::SetBackground(background);
  screen::SetForeground(foreground);
  // Any style picks a valid row: 2 gives index 1, 5 wraps to 0, and 0 wraps through the unsigned
  // maximum to 3.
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

void ShadeAndFill(const Rect& box, int fill) {
  const auto [x1, y1, x2, y2] = box;
  // The shadow lies one cell right of and below the box, so a box 52,21 to 78,23 also paints row
  // 24 and column 79.
  screen::SetViewport(x1 + 1, y2 + 1, x2 + 1, y2 + 1);
  screen::SetBackground(colours::Black);
  screen::ClearViewport();
  screen::SetViewport(x2 + 1, y1 + 1, x2 + 1, y2);
  screen::ClearViewport();
  // The interior comes last because its viewport and background must remain for the caller's text.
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

void EndRestored(std::uint8_t attribute, int code) {
  RestoreScreen(attribute);
  // Shown now, not once the run has unwound (files closed, its state freed):
  // the screen before it, the error box's, stands for its time and no longer.
  screen::Present();
  textio::EndProgram(code);
}

void ClearScreen(int background) {
  ClearArea({1, 1, screen::Columns, screen::Rows}, background);
}

void ClearArea(const Rect& area, int background) {
  screen::SetViewport(area.x1, area.y1, area.x2, area.y2);
  screen::SetBackground(background);
  screen::ClearViewport();
}

void DrawBox(const Rect& box, int fill, int style, int frameBackground, int frameForeground) {
  DrawFrame(box, style, frameBackground, frameForeground);
  ShadeAndFill(box, fill);
}

void CenterText(int left, int right, int row, std::u32string_view text) {
  // From 10 to 70, eight columns of text give (60 - 8) / 2 = 26; text wider than the span can give
  // a negative column.
  const int column = Signed16(Signed16(right - left) - screen::TextColumns(text)) / 2;
  screen::MoveCursor(column, row);
  screen::PutText(text);
}

void CenterInBox(const Rect& box, std::u32string_view text) {
  // Unlike CenterText, this counts both edges: width 27 and 19 columns of text give column 4, and
  // height 3 gives row 1.
  const int column = Signed16(Signed16(box.x2 - box.x1 + 1) - screen::TextColumns(text)) / 2;
  const int row = Signed16(box.y2 - box.y1 + 1) / 2;
  screen::MoveCursor(column, row);
  screen::PutText(text);
}

void WaitForExitKey(int colour, std::u32string_view text) {
  DrawExitBox(colour, text);
  do {
    screen::MoveCursor(1, 1);
  } while (!screen::KeyWaiting());
}

void DrawExitBox(int colour, std::u32string_view text) {
  constexpr Rect ExitBox{52, 21, 78, 23};
  DrawBox(ExitBox, colours::Red, DoubleLine, colours::Red, colours::LightGrey);
  CenterInBox(ExitBox, text);
  // Shrinks the viewport to the bottom-right cell, where WaitForExitKey then parks the cursor.
  screen::SetViewport(screen::Columns, screen::Rows, screen::Columns, screen::Rows);
  screen::SetBackground(colour);
  screen::SetForeground(colour);
  screen::ClearViewport();
}

}  // namespace boxes
