/*
 * Writes through the screen calls to a scripted backend and checks the cells, attributes, cursor
 * and keys that result. The fixture installs a new backend for each test, and the helpers read the
 * result back in screen coordinates counted from 1, whatever window is set. Tests of a break run
 * their code under EndCode, because a break ends the program instead of returning. Wide characters
 * and combining marks are covered by a table of cases that one parameterized test runs: it sets
 * the window, writes, then compares a row and the cursor.
 */
#include "screenkit/screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "screenkit/text.h"
#include "screenkit/textio/textio.h"
#include "support/program_end.h"
#include "support/scripted_backend.h"

namespace {

using scripted::AttrAt;
using scripted::CursorCell;
using scripted::TextAt;

class ScreenTest : public ::testing::Test {
 protected:
  // The exit code that `body` ends the program with, or -1 when it returns.
  static int EndCode(const std::function<void()>& body) {
    // The result tests false when `body` returned normally; -1 keeps that apart from the 255 that
    // a break gives.
    const auto end = support::EndOf(body);
    return end ? end->code : -1;
  }

  // Must stay declared before `installed`, which is constructed from it: members are built in this
  // order and destroyed in reverse, so the backend outlives its installation.
  scripted::ScriptedBackend backend;
  screen::Installed installed{backend};
};

TEST_F(ScreenTest, StartsWholeScreenLightGreyCursorTopLeft) {
  // The high four bits are background 0, the low four foreground 7.
  EXPECT_EQ(screen::GetAttribute(), 0x07);
  EXPECT_EQ(CursorCell(), std::make_pair(1, 1));
  const screen::Window w = screen::CurrentWindow();
  EXPECT_EQ(std::make_tuple(w.x1, w.y1, w.x2, w.y2), std::make_tuple(1, 1, 80, 25));
}

TEST_F(ScreenTest, RefusesWindowsThatDoNotFit) {
  struct Case {
    int x1, y1, x2, y2;
  };
  // Each case breaks one rule: right edge past 80, bottom past 25, left 0, top 0, left beyond
  // right, top beyond bottom.
  const Case refused[] = {{1, 1, 81, 25}, {1, 1, 80, 26},  {0, 1, 10, 10},
                          {1, 0, 10, 10}, {11, 1, 10, 10}, {1, 11, 10, 10}};
  // A window unlike the whole screen, so that a refused call which fell back to the full size
  // would show.
  screen::SetViewport(5, 5, 10, 6);
  for (const Case& c : refused) {
    screen::SetViewport(c.x1, c.y1, c.x2, c.y2);
    const screen::Window w = screen::CurrentWindow();
    EXPECT_EQ(std::make_tuple(w.x1, w.y1, w.x2, w.y2), std::make_tuple(5, 5, 10, 6))
        << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
  }
  // The refused window leaves the previous one to be cleared.
  screen::SetBackground(4);
  // Background 4 turns 0x07 into 0x47 inside the window. Cells (11, 6) and (5, 7) lie just past
  // its right and bottom edges and must keep 0x07.
  screen::ClearViewport();
  EXPECT_EQ(AttrAt(5, 5), 0x47);
  EXPECT_EQ(AttrAt(10, 6), 0x47);
  EXPECT_EQ(AttrAt(11, 6), 0x07);
  EXPECT_EQ(AttrAt(5, 7), 0x07);
}

TEST_F(ScreenTest, CursorMovesAreRelativeAndIgnoredOutsideTheWindow) {
  screen::SetViewport(10, 5, 20, 8);
  EXPECT_EQ(CursorCell(), std::make_pair(10, 5));
  // Positions count from 1 inside the window: column 10 + 3 - 1 = 12, row 5 + 2 - 1 = 6.
  screen::MoveCursor(3, 2);
  EXPECT_EQ(CursorCell(), std::make_pair(12, 6));
  // The window is 11 columns by 4 rows, so 12 and 5 are one too far and 0 is one too few. A bad
  // coordinate drops the whole move; the good one is not applied alone.
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {12, 1}, {1, 5}, {-3, 2}}) {
    screen::MoveCursor(x, y);
    EXPECT_EQ(CursorCell(), std::make_pair(12, 6)) << x << "," << y;
  }
  screen::MoveCursor(11, 4);
  EXPECT_EQ(CursorCell(), std::make_pair(20, 8));
}

TEST_F(ScreenTest, TextWrapsAtTheRightEdgeAndScrollsAtTheBottomRightCell) {
  // Eight cells: seven letters leave only the bottom-right one free, so the eighth is the one that
  // scrolls.
  screen::SetViewport(1, 1, 4, 2);
  screen::SetBackground(1);
  screen::PutText(U"abcdefg");
  EXPECT_EQ(TextAt(1, 1, 4), "abcd");
  EXPECT_EQ(TextAt(1, 2, 4), "efg ");
  EXPECT_EQ(CursorCell(), std::make_pair(4, 2));
  screen::PutChar(U'h');
  // Writing the bottom-right cell scrolls at once; the new row is blank in the
  // current attribute and the cells outside the window stay.
  EXPECT_EQ(TextAt(1, 1, 4), "efgh");
  EXPECT_EQ(TextAt(1, 2, 4), "    ");
  EXPECT_EQ(AttrAt(1, 2), 0x17);
  EXPECT_EQ(AttrAt(5, 2), 0x07);
  EXPECT_EQ(CursorCell(), std::make_pair(1, 2));
}

TEST_F(ScreenTest, ControlCodesMoveTheCursorOrRingTheBell) {
  screen::SetViewport(3, 3, 10, 4);
  // The two letters move the cursor from column 3 to 5; the bell code takes no cell.
  screen::PutText(U"ab\a");
  EXPECT_EQ(backend.Bells(), 1);
  EXPECT_EQ(CursorCell(), std::make_pair(5, 3));
  screen::PutText(U"\b\b\b\b");  // not past the left edge
  EXPECT_EQ(CursorCell(), std::make_pair(3, 3));
  screen::PutText(U"xy\r");
  EXPECT_EQ(CursorCell(), std::make_pair(3, 3));
  EXPECT_EQ(TextAt(3, 3, 2), "xy");
  screen::PutText(U"\n\n");  // the second line feed scrolls the two rows
  EXPECT_EQ(CursorCell(), std::make_pair(3, 4));
  // The row holding "xy" has scrolled out of the window, and the blank row below it has moved up.
  EXPECT_EQ(TextAt(3, 3, 2), "  ");
}

TEST_F(ScreenTest, ForegroundAndBackgroundKeepTheirOwnBits) {
  struct Case {
    std::uint8_t before;
    bool foreground;
    int colour;
    std::uint8_t after;
  };
  // Bit 7 is blinking, bits 4 to 6 the background, bits 0 to 3 the foreground. For 142 the low
  // four bits are 14 and blinking is set because it is above 15: 0x80 + 0x10 + 0x0E = 0x9E.
  const Case cases[] = {
      {0x17, true, 142, 0x9E},  // blinking yellow
      {0x9E, true, 7, 0x17},    // a colour up to 15 clears blinking
      {0x17, true, 20, 0x94},   // above 15: low four bits plus blink
      {0x9E, false, 4, 0xCE},   // background keeps foreground and blink
      {0x07, false, 9, 0x17},   // background counts modulo 8
  };
  for (const Case& c : cases) {
    // Sets the whole byte, so no case depends on what the one before it left.
    screen::SetAttribute(c.before);
    if (c.foreground) {
      screen::SetForeground(c.colour);
    } else {
      screen::SetBackground(c.colour);
    }
    EXPECT_EQ(screen::GetAttribute(), c.after) << int{c.before} << " with " << c.colour;
  }
}

TEST_F(ScreenTest, SpecialKeysGiveZeroThenTheirScanCode) {
  backend.Special(72).Type("a");
  EXPECT_EQ(screen::TakeKey(), 0u);
  // 72 on its own is also the letter H; only the 0 before it and this pending state tell the two
  // apart.
  EXPECT_TRUE(screen::ScanCodePending());
  EXPECT_EQ(screen::TakeKey(), 72u);
  EXPECT_FALSE(screen::ScanCodePending());
  EXPECT_EQ(screen::TakeKey(), U'a');
}

TEST_F(ScreenTest, BreakIsActedOnAfterTextWithCaretCAtTheCursor) {
  screen::SetViewport(1, 1, 80, 25);
  screen::MoveCursor(5, 3);
  backend.At(100, 3).At(100, U'x');
  screen::Pause(200);  // the break arrives here but is not acted on yet
  EXPECT_EQ(CursorCell(), std::make_pair(5, 3));
  // Both letters are written before the break is acted on, so "^C" follows them in columns 7 and
  // 8, and the cursor ends at the start of the next row.
  EXPECT_EQ(EndCode([] { screen::PutText(U"ok"); }), 255);
  EXPECT_EQ(TextAt(5, 3, 4), "ok^C");
  EXPECT_EQ(CursorCell(), std::make_pair(1, 4));
  EXPECT_TRUE(backend.ScriptDone()) << "the waiting keys are discarded";
}

TEST_F(ScreenTest, BreakIsActedOnAtEveryCheckPoint) {
  const std::function<void()> checkPoints[] = {
      [] { screen::PutChar(U'a'); },
      [] { screen::TakeKey(); },
      // A program's end, as a run makes it: the break comes first.
      [] {
        // Has to be alive when EndProgram is called. Getting 255 and not the 0 passed there shows
        // that the break check ran first.
        const textio::BreakCheckedEnds breakFirst(screen::CheckBreak);
        textio::EndProgram(0);
      },
  };
  for (const auto& checkPoint : checkPoints) {
    // The check point before this one ended in a break, so each starts on a newly installed
    // screen.
    screen::Install(backend);
    backend.At(0, 3);
    EXPECT_TRUE(screen::KeyWaiting());  // noticing the break does not act on it
    EXPECT_EQ(EndCode(checkPoint), 255);
  }
}

TEST_F(ScreenTest, ABreakWhileTypingEndsAtTheKeyTaken) {
  backend.Type("ab").Break().Type("c");
  EXPECT_EQ(screen::TakeKey(), U'a');
  EXPECT_EQ(screen::TakeKey(), U'b');
  // The keys typed ahead of the break are still delivered in order; the third take meets the break
  // and never returns the "c" behind it.
  EXPECT_EQ(EndCode([] { screen::TakeKey(); }), 255);
}

}  // namespace

namespace {

// What the cells of a row show, one entry each: a wide character in its
// first cell, "" in its second.
std::vector<std::string> CellsAt(int x, int y, int length) {
  std::vector<std::string> cells;
  // Reads the frame by screen position, so the window in force does not shift the result.
  for (int i = 0; i < length; ++i)
    cells.push_back(text::ToUtf8(screen::CellText(screen::CurrentFrame().At(x + i, y))));
  return cells;
}

// One text written in one window. `row` and `cursor` are screen positions, and the length of
// `cells` decides how many columns are compared, so trailing " " entries check that the
// neighbouring cells stayed blank.
struct ScriptCase {
  const char* name;
  screen::Window window;
  std::function<void()> write;
  int row;  // the row checked, from the window's left edge
  std::vector<std::string> cells;
  std::pair<int, int> cursor;
};

// In the windows from column 10 to 14, "abcd" fills 10 to 13 and leaves one cell, too few for a
// wide character. It goes whole to columns 10 and 11 of the next row, leaving the cursor at 12; in
// a window of one row, scrolling makes that next row.
const ScriptCase scriptCases[] = {
    {"DecomposedAccentJoinsItsLetter",
     {1, 1, 80, 25},
     [] { screen::PutText(U"cafe\u0301!"); },
     1,
     {"c", "a", "f", "e\u0301", "!", " "},
     {6, 1}},
    {"WideCharactersTakeTwoCells",
     {1, 1, 80, 25},
     [] { screen::PutText(U"\u65e5\u672cx"); },
     1,
     {"\u65e5", "", "\u672c", "", "x", " "},
     {6, 1}},
    {"EmojiTakesTwoCells",
     {1, 1, 80, 25},
     [] { screen::PutText(U"\U0001F600!"); },
     1,
     {"\U0001F600", "", "!"},
     {4, 1}},
    {"WideAtTheLastColumnMovesToTheNextRowFirst",
     {10, 3, 14, 4},
     [] { screen::PutText(U"abcd\u65e5"); },
     4,
     {"\u65e5", "", " "},
     {12, 4}},
    {"ItsLastColumnStaysAsItWas",
     {10, 3, 14, 4},
     [] { screen::PutText(U"abcd\u65e5"); },
     3,
     {"a", "b", "c", "d", " "},
     {12, 4}},
    {"WideAtTheBottomRightScrollsTheWindow",
     {10, 3, 14, 3},
     [] { screen::PutText(U"abcd\u65e5"); },
     3,
     {"\u65e5", "", " ", " ", " "},
     {12, 3}},
    {"WideInTheLastTwoColumnsWrapsAfterIt",
     {10, 3, 13, 4},
     [] { screen::PutText(U"ab\u65e5"); },
     3,
     {"a", "b", "\u65e5", ""},
     {10, 4}},
    {"OverwritingTheSecondHalfBlanksTheFirst",
     {1, 1, 80, 25},
     [] {
       screen::PutText(U"\u65e5\u672c");
       // Column 2 is the second half of the first character. Its other half in column 1 turns
       // blank, while the character in columns 3 and 4 is untouched.
       screen::MoveCursor(2, 1);
       screen::PutChar(U'x');
     },
     1,
     {" ", "x", "\u672c", ""},
     {3, 1}},
    {"OverwritingTheFirstHalfBlanksTheSecond",
     {1, 1, 80, 25},
     [] {
       screen::PutText(U"\u65e5\u672c");
       // Column 3 is the first half of the second character, so column 4 is the half left over and
       // blanked.
       screen::MoveCursor(3, 1);
       screen::PutChar(U'x');
     },
     1,
     {"\u65e5", "", "x", " "},
     {4, 1}},
    {"WideOverAFirstHalfBlanksItsSecond",
     {1, 1, 80, 25},
     [] {
       screen::PutText(U"a\u65e5");
       // The new character covers columns 1 and 2, taking the first half of the one in 2 and 3;
       // column 3 must not keep a stray half.
       screen::MoveCursor(1, 1);
       screen::PutChar(U'\u672c');
     },
     1,
     {"\u672c", "", " "},
     {3, 1}},
    {"MarkAfterAWrapJoinsTheRowBefore",
     {1, 1, 3, 2},
     [] { screen::PutText(U"abc\u0301"); },
     1,
     {"a", "b", "c\u0301"},
     {1, 2}},
    {"MarkWithNothingBeforeStandsOnABlank",
     {1, 1, 80, 25},
     [] {
       screen::PutText(U"ab");
       // Columns 3 and 4 were never written, so the mark finds no character to join and takes
       // column 5 on a blank of its own; "x" then goes to column 6.
       screen::MoveCursor(5, 1);
       screen::PutText(U"\u0301x");
     },
     1,
     {"a", "b", " ", " ", " \u0301", "x"},
     {7, 1}},
    {"MarkJoinsAWideCharacter",
     {1, 1, 80, 25},
     [] { screen::PutText(U"\u65e5\u0301"); },
     1,
     {"\u65e5\u0301", "", " "},
     {3, 1}},
    {"DevanagariClusters",
     {1, 1, 80, 25},
     [] { screen::PutText(U"\u0928\u092e\u0938\u094d\u0924\u0947"); },
     1,
     {"\u0928", "\u092e", "\u0938\u094d", "\u0924\u0947", " "},
     {5, 1}},
    {"MarksBeyondWhatACellKeepsAreDropped",
     {1, 1, 80, 25},
     [] { screen::PutText(U"e\u0301\u0302\u0303\u0304\u0305"); },
     1,
     {"e\u0301\u0302\u0303\u0304", " "},
     {2, 1}},
    {"BackspaceOverAWideCharacterErasesItWhole",
     {1, 1, 80, 25},
     [] { screen::PutText(U"a\u65e5\b \b"); },
     1,
     {"a", " ", " "},
     {2, 1}},
    {"ClearingThroughAWideCharacterBlanksItsOtherHalf",
     {1, 1, 80, 25},
     [] {
       screen::PutText(U"\u65e5\u672c");
       // The window covers the second half of one character and the first half of the next, so
       // clearing it must also blank columns 1 and 4, which lie outside.
       screen::SetViewport(2, 1, 3, 1);
       screen::ClearViewport();
       // Setting a window puts the cursor at its top left, hence the expected (1, 1).
       screen::SetViewport(1, 1, 80, 25);
     },
     1,
     {" ", " ", " ", " "},
     {1, 1}},
    {"ScrollingThroughAWideCharacterBlanksItsOtherHalf",
     {1, 1, 80, 25},
     [] {
       screen::MoveCursor(4, 2);
       screen::PutText(U"\u65e5");
       // The character occupies columns 4 and 5 of row 2, and the window begins at 5. The second
       // line feed scrolls its right half away, and column 4 outside the window is blanked with
       // it.
       screen::SetViewport(5, 1, 10, 2);
       screen::PutText(U"\n\n");
       screen::SetViewport(1, 1, 80, 25);
     },
     2,
     {" ", " ", " ", " ", " "},
     {1, 1}},
    {"WideInAOneColumnWindowTakesItsCell",
     {5, 5, 5, 6},
     [] { screen::PutText(U"\u65e5"); },
     5,
     {"\u65e5", " "},
     {5, 6}},
};

// Deriving from ScreenTest gives each case its own backend and installed screen.
class ScreenScripts : public ScreenTest, public testing::WithParamInterface<ScriptCase> {};

TEST_P(ScreenScripts, EveryCharacterTakesTheCellsItIsWide) {
  const ScriptCase& c = GetParam();
  screen::SetViewport(c.window.x1, c.window.y1, c.window.x2, c.window.y2);
  c.write();
  EXPECT_EQ(CellsAt(c.window.x1, c.row, static_cast<int>(c.cells.size())), c.cells);
  EXPECT_EQ(CursorCell(), c.cursor);
}

INSTANTIATE_TEST_SUITE_P(Texts, ScreenScripts, testing::ValuesIn(scriptCases),
                         [](const testing::TestParamInfo<ScriptCase>& info) {
                           // GoogleTest needs these names to be unique and made of letters, digits
                           // or underscores, so a new case's name must be too.
                           return std::string(info.param.name);
                         });

// The start attribute names the terminal's own colours: the cells nothing has
// drawn and those cleared after setting it back, not light grey on black.
TEST_F(ScreenTest, OnlyTheStartAttributeSetWholeGivesTheTerminalsOwnColours) {
  const auto own = [](int x, int y) { return screen::CurrentFrame().At(x, y).ownColours; };
  EXPECT_TRUE(own(1, 1));
  screen::PutChar(U'a');
  EXPECT_TRUE(own(1, 1)) << "written in the colours the screen started with";
  // The byte stays 0x07, so the attribute alone cannot show the difference; the cell's
  // `ownColours` flag can.
  screen::SetBackground(0);  // still attribute 7, now as light grey on black
  screen::ClearViewport();
  EXPECT_EQ(AttrAt(40, 12), 0x07);
  EXPECT_FALSE(own(40, 12));
  screen::SetAttribute(0x17);
  screen::PutChar(U'b');
  EXPECT_FALSE(own(1, 1));
  // Setting the start attribute whole brings the terminal's own colours back, which setting one
  // half of it does not.
  screen::SetAttribute(screen::StartAttribute);
  screen::ClearViewport();
  EXPECT_TRUE(own(80, 25));
  EXPECT_EQ(AttrAt(80, 25), 0x07);
}

TEST(ScreenWidths, ColumnsOfTextsInEveryScript) {
  // Combining marks add no column: the last text has six code points but four columns. The emoji
  // counts 2 and " smile" 6, making 8. Control codes count one column each here, though PutText
  // may act on them instead of drawing them.
  const std::pair<std::u32string_view, int> cases[] = {
      {U"", 0},
      {U"Hit Any Key", 11},
      {U"\x01\x7f", 2},  // code-page-437 pictures
      {U"cafe\u0301", 4},
      {U"\u65e5\u672c\u8a9e", 6},
      {U"\U0001F600 smile", 8},
      {U"\u03B1\u03B2\u03B3 \u0436\u0443\u043A", 7},
      {U"\u0928\u092e\u0938\u094d\u0924\u0947", 4},
  };
  for (const auto& [text, columns] : cases)
    EXPECT_EQ(screen::TextColumns(text), columns) << text::ToUtf8(text);
}

}  // namespace
