#include "screenkit/screen.h"

#include <gtest/gtest.h>

#include <functional>

#include "screenkit/textio.h"
#include "support/program_end.h"
#include "support/scripted_backend.h"

namespace {

using scripted::AttrAt;
using scripted::CursorCell;
using scripted::TextAt;

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { screen::Install(backend); }

  // The exit code that `body` ends the program with, or -1 when it returns.
  static int EndCode(const std::function<void()>& body) {
    const auto end = support::EndOf(body);
    return end ? end->code : -1;
  }

  scripted::ScriptedBackend backend;
};

TEST_F(ScreenTest, StartsWholeScreenLightGreyCursorTopLeft) {
  EXPECT_EQ(screen::GetAttribute(), 0x07);
  EXPECT_EQ(CursorCell(), std::make_pair(1, 1));
  const screen::Window w = screen::CurrentWindow();
  EXPECT_EQ(std::make_tuple(w.x1, w.y1, w.x2, w.y2), std::make_tuple(1, 1, 80, 25));
}

TEST_F(ScreenTest, RefusesWindowsThatDoNotFit) {
  struct Case {
    int x1, y1, x2, y2;
  };
  const Case refused[] = {{1, 1, 81, 25}, {1, 1, 80, 26},  {0, 1, 10, 10},
                          {1, 0, 10, 10}, {11, 1, 10, 10}, {1, 11, 10, 10}};
  screen::SetViewport(5, 5, 10, 6);
  for (const Case& c : refused) {
    screen::SetViewport(c.x1, c.y1, c.x2, c.y2);
    const screen::Window w = screen::CurrentWindow();
    EXPECT_EQ(std::make_tuple(w.x1, w.y1, w.x2, w.y2), std::make_tuple(5, 5, 10, 6))
        << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
  }
  // The refused window leaves the previous one to be cleared.
  screen::SetBackground(4);
  screen::ClearViewport();
  EXPECT_EQ(AttrAt(5, 5), 0x47);
  EXPECT_EQ(AttrAt(10, 6), 0x47);
  EXPECT_EQ(AttrAt(11, 6), 0x07);
  EXPECT_EQ(AttrAt(5, 7), 0x07);
}

TEST_F(ScreenTest, CursorMovesAreRelativeAndIgnoredOutsideTheWindow) {
  screen::SetViewport(10, 5, 20, 8);
  EXPECT_EQ(CursorCell(), std::make_pair(10, 5));
  screen::MoveCursor(3, 2);
  EXPECT_EQ(CursorCell(), std::make_pair(12, 6));
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {12, 1}, {1, 5}, {-3, 2}}) {
    screen::MoveCursor(x, y);
    EXPECT_EQ(CursorCell(), std::make_pair(12, 6)) << x << "," << y;
  }
  screen::MoveCursor(11, 4);
  EXPECT_EQ(CursorCell(), std::make_pair(20, 8));
}

TEST_F(ScreenTest, TextWrapsAtTheRightEdgeAndScrollsAtTheBottomRightCell) {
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
  EXPECT_EQ(TextAt(3, 3, 2), "  ");
}

TEST_F(ScreenTest, ForegroundAndBackgroundKeepTheirOwnBits) {
  struct Case {
    std::uint8_t before;
    bool foreground;
    int colour;
    std::uint8_t after;
  };
  const Case cases[] = {
      {0x17, true, 142, 0x9E},  // blinking yellow
      {0x9E, true, 7, 0x17},    // a colour up to 15 clears blinking
      {0x17, true, 20, 0x94},   // above 15: low four bits plus blink
      {0x9E, false, 4, 0xCE},   // background keeps foreground and blink
      {0x07, false, 9, 0x17},   // background counts modulo 8
  };
  for (const Case& c : cases) {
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
  EXPECT_EQ(EndCode([] { screen::PutText(U"ok"); }), 255);
  EXPECT_EQ(TextAt(5, 3, 4), "ok^C");
  EXPECT_EQ(CursorCell(), std::make_pair(1, 4));
  EXPECT_TRUE(backend.ScriptDone()) << "the waiting keys are discarded";
}

TEST_F(ScreenTest, BreakIsActedOnAtEveryCheckPoint) {
  const std::function<void()> checkPoints[] = {
      [] { screen::PutChar(U'a'); },
      [] { screen::TakeKey(); },
      [] { textio::EndProgram(0); },
  };
  for (const auto& checkPoint : checkPoints) {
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
  EXPECT_EQ(EndCode([] { screen::TakeKey(); }), 255);
}

}  // namespace
