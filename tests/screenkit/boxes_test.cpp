/*
 * Draws boxes, centred texts and the exit prompt on a scripted screen and reads back characters,
 * attributes, window and cursor. The reading helpers take screen cells counted from 1, while
 * CenterText works inside the current window, which DrawBox sets to the interior of its box; a box
 * therefore has to be drawn before a text is centred in it. In an attribute the low four bits are
 * the foreground, the next three the background and the top bit is blink, so 0x57 is colour 7 on
 * 5.
 */
#include "screenkit/boxes.h"

#include <gtest/gtest.h>

#include "screenkit/screen.h"
#include "screenkit/text.h"
#include "support/scripted_backend.h"

namespace {

using scripted::AttrAt;
using scripted::CursorCell;
using scripted::TextAt;

class BoxesTest : public ::testing::Test {
 protected:
  static std::tuple<int, int, int, int> WindowNow() {
    const screen::Window w = screen::CurrentWindow();
    return {w.x1, w.y1, w.x2, w.y2};
  }

  scripted::ScriptedBackend backend;
  // Has to follow backend: members are destroyed in reverse order, so the backend outlives the
  // installation that refers to it.
  screen::Installed installed{backend};
};

TEST_F(BoxesTest, DrawBoxFramesShadowsFillsAndLeavesTheInteriorCurrent) {
  boxes::DrawBox({8, 3, 72, 9}, 5, boxes::DoubleLine, 5, 7);
  EXPECT_EQ(TextAt(8, 3, 3), "╔══");
  EXPECT_EQ(TextAt(71, 3, 2), "═╗");
  EXPECT_EQ(TextAt(8, 9, 2), "╚═");
  EXPECT_EQ(TextAt(72, 9, 1), "╝");
  EXPECT_EQ(TextAt(8, 6, 1), "║");
  EXPECT_EQ(TextAt(72, 6, 1), "║");
  EXPECT_EQ(AttrAt(8, 3), 0x57);  // light grey frame on the fill colour
  EXPECT_EQ(AttrAt(40, 6), 0x57);
  // The shadow: row 10 from column 9 to 73, column 73 from row 4 to 9.
  EXPECT_EQ(AttrAt(9, 10), 0x07);
  EXPECT_EQ(AttrAt(73, 10), 0x07);
  EXPECT_EQ(AttrAt(73, 4), 0x07);
  // The shadow is the box moved one cell right and down, so the cell under the left edge keeps its
  // old attribute.
  EXPECT_EQ(AttrAt(8, 10), screen::StartAttribute);
  EXPECT_EQ(WindowNow(), std::make_tuple(9, 4, 71, 8));
  EXPECT_EQ(CursorCell(), std::make_pair(9, 4));
  EXPECT_EQ(screen::GetAttribute(), 0x57);
}

TEST_F(BoxesTest, ShadowIsBlackUnderAnyScreen) {
  boxes::ClearScreen(1);
  boxes::DrawBox({52, 21, 78, 23}, 4, boxes::DoubleLine, 4, 7);
  for (int x = 53; x <= 79; ++x)
    EXPECT_EQ(AttrAt(x, 24) & 0x70, 0) << x;
  EXPECT_EQ(AttrAt(79, 22) & 0x70, 0);
  EXPECT_EQ(AttrAt(79, 21), 0x17);
  EXPECT_EQ(AttrAt(52, 24), 0x17);
}

TEST_F(BoxesTest, SmallestBoxHasOneInteriorCell) {
  boxes::ClearScreen(1);
  boxes::DrawBox({10, 10, 12, 12}, 4, boxes::SingleLine, 4, 7);
  EXPECT_EQ(TextAt(10, 10, 3), "┌─┐");
  EXPECT_EQ(TextAt(10, 11, 3), "│ │");
  EXPECT_EQ(TextAt(10, 12, 3), "└─┘");
  EXPECT_EQ(AttrAt(11, 11), 0x47);
  // A 3 by 3 box shows five shadow cells: three below it and two to its right.
  for (auto [x, y] : {std::pair{11, 13}, {12, 13}, {13, 13}, {13, 11}, {13, 12}}) {
    EXPECT_EQ(AttrAt(x, y), 0x07) << x << "," << y;
  }
  EXPECT_EQ(AttrAt(10, 13), 0x17);
  EXPECT_EQ(WindowNow(), std::make_tuple(11, 11, 11, 11));
}

TEST_F(BoxesTest, FrameStylesUseTheirCharacters) {
  const char* corners[] = {"┌", "╔", "▒", "█"};
  for (int style = 1; style <= 4; ++style) {
    boxes::DrawBox({1, 1, 5, 5}, 1, style, 1, 7);
    EXPECT_EQ(TextAt(1, 1, 1), corners[style - 1]) << style;
  }
}

TEST_F(BoxesTest, CenterTextColumnsTruncateTowardZero) {
  struct Case {
    int left, right, length, screenColumn;
  };
  // Inside the interior (11, 12)-(69, 21) of DrawBox({10, 11, 70, 22}).
  const Case cases[] = {
      {10, 70, 35, 22}, {10, 70, 8, 36}, {10, 70, 14, 33}, {10, 70, 0, 40}, {8, 72, 51, 16},
  };
  for (const Case& c : cases) {
    boxes::DrawBox({10, 11, 70, 22}, 4, boxes::DoubleLine, 4, 7);
    boxes::CenterText(c.left, c.right, 6, std::u32string(static_cast<std::size_t>(c.length), U'x'));
    EXPECT_EQ(CursorCell(), std::make_pair(c.screenColumn + c.length, 17)) << c.length;
  }
}

// Centring counts the columns a text takes, not its characters.
TEST_F(BoxesTest, CentringCountsColumns) {
  struct Case {
    std::u32string_view text;
    int screenColumn;  // where CenterText(10, 70, ...) and CenterInBox({10, 11, 70, 22}, ...) start
    int boxColumn;
  };
  // Counting characters would put the first text at (60 - 6) div 2 = 27, screen column 37; its
  // twelve columns give 24 and column 34.
  const Case cases[] = {
      {U"\u65e5\u672c\u8a9e\u306e\u523a\u6fc0", 34, 34},  // six characters, twelve columns
      {U"cafe\u0301 au lait", 34, 34},                    // thirteen characters, twelve columns
      {U"\U0001F600 smile", 36, 36},                      // seven characters, eight columns
  };
  for (const Case& c : cases) {
    boxes::DrawBox({10, 11, 70, 22}, 4, boxes::DoubleLine, 4, 7);
    boxes::CenterText(10, 70, 6, c.text);
    EXPECT_EQ(TextAt(c.screenColumn, 17, screen::TextColumns(c.text)), text::ToUtf8(c.text));
    // Redrawing wipes the first text, which could otherwise satisfy the second check.
    boxes::DrawBox({10, 11, 70, 22}, 4, boxes::DoubleLine, 4, 7);
    boxes::CenterInBox({10, 11, 70, 22}, c.text);
    EXPECT_EQ(TextAt(c.boxColumn, 17, screen::TextColumns(c.text)), text::ToUtf8(c.text));
  }
}

TEST_F(BoxesTest, ATextTooLongToCentreStartsWhereTheCursorStood) {
  boxes::DrawBox({10, 11, 70, 22}, 4, boxes::DoubleLine, 4, 7);
  // (60 - 61) div 2 = 0: the move is ignored, the text wraps inside the box.
  boxes::CenterText(10, 70, 6, std::u32string(61, U'y'));
  EXPECT_EQ(TextAt(11, 12, 59), std::string(59, 'y'));
  EXPECT_EQ(TextAt(11, 13, 3), "yy ");
}

TEST_F(BoxesTest, CenterInBoxTakesTheLowerMiddleRow) {
  struct Case {
    int height, row;
  };
  for (const Case c : {Case{1, 1}, {2, 2}, {3, 2}, {4, 3}}) {
    boxes::DrawBox({10, 2, 40, 3 + c.height}, 1, boxes::DoubleLine, 1, 7);
    boxes::CenterInBox({10, 2, 40, 3 + c.height}, U"ab");
    EXPECT_EQ(TextAt(24, 2 + c.row, 2), "ab") << c.height;
  }
  // The interior, 53 to 77, has 25 columns; 19 characters leave three on each side, so the text
  // starts at 56. CenterText's formula would give (26 - 19) div 2 = 3 and column 55.
  boxes::DrawBox({52, 21, 78, 23}, 4, boxes::DoubleLine, 4, 7);
  boxes::CenterInBox({52, 21, 78, 23}, U"Hit Any Key to Exit");
  EXPECT_EQ(TextAt(56, 22, 19), "Hit Any Key to Exit");
}

TEST_F(BoxesTest, ClearingOperationsLeaveTheirWindowAndColours) {
  screen::SetAttribute(0x9E);
  boxes::ClearArea({79, 24, 80, 25}, 1);
  EXPECT_EQ(WindowNow(), std::make_tuple(79, 24, 80, 25));
  EXPECT_EQ(AttrAt(80, 25), 0x9E);
  EXPECT_EQ(AttrAt(78, 25), screen::StartAttribute);
  boxes::ClearScreen(6);
  EXPECT_EQ(WindowNow(), std::make_tuple(1, 1, 80, 25));
  EXPECT_EQ(screen::GetAttribute(), 0xEE);  // foreground and blink stay
  // ClearScreen has left the cursor at the top left, so it is moved away to show that
  // RestoreScreen brings it back.
  screen::MoveCursor(40, 12);
  boxes::RestoreScreen(0x07);
  EXPECT_EQ(AttrAt(1, 1), 0x07);
  EXPECT_EQ(AttrAt(80, 25), 0x07);
  EXPECT_EQ(CursorCell(), std::make_pair(1, 1));
}

TEST_F(BoxesTest, ExitPromptHidesTheCursorAndLeavesTheKeyWaiting) {
  boxes::ClearScreen(1);
  backend.Type("q");
  boxes::WaitForExitKey(1);
  EXPECT_EQ(TextAt(56, 22, 19), "Hit Any Key to Exit");
  EXPECT_EQ(AttrAt(56, 22), 0x47);
  // Foreground and background are both 1, so a cursor in this corner cell does not show.
  EXPECT_EQ(AttrAt(80, 25), 0x11);
  EXPECT_EQ(CursorCell(), std::make_pair(80, 25));
  EXPECT_EQ(WindowNow(), std::make_tuple(80, 25, 80, 25));
  EXPECT_EQ(screen::TakeKey(), U'q');
}

TEST_F(BoxesTest, ExitPromptWaitsForALateKeyWithoutTakingIt) {
  backend.At(5000, U'z');
  boxes::WaitForExitKey(9);
  EXPECT_GE(backend.Clock(), 5000);
  EXPECT_EQ(AttrAt(80, 25), 0x19);  // the background takes the colour modulo 8
  EXPECT_EQ(screen::TakeKey(), U'z');
}

}  // namespace
