#include "screenkit/program.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "screenkit/boxes.h"
#include "screenkit/textio/textio.h"
#include "support/scripted_backend.h"

namespace {

using scripted::TextAt;

// The two shapes the programs animate: one line a step, and three.
constexpr std::u32string_view OneLine[] = {U"1  2  3  4", U"3  1  4  2", U"4  3  2  1",
                                           U"2  4  1  3"};
constexpr std::u32string_view ThreeLines[] = {
    U"Line 1\nLine 2\nLine 3", U"Line 2\nLine 3\nLine 1", U"Line 3\nLine 1\nLine 2",
    U"Line 1\nLine 3\nLine 2", U"Line 2\nLine 1\nLine 3", U"Line 3\nLine 2\nLine 1",
};

// A title box (10, 4)-(70, 14) and the animation in it from `firstRow`.
void Animate(int firstRow, std::span<const std::u32string_view> steps) {
  boxes::DrawBox({10, 4, 70, 14}, 1, boxes::DoubleLine, 1, 7);
  program::AnimateTitle({10, 4, 70, 14}, firstRow, steps);
}

class TitleAnimationTest : public ::testing::Test {
 protected:
  // Runs the animation of `steps`, then `after`; counts the pauses.
  scripted::RunResult Run(
      std::span<const std::u32string_view> steps, const std::function<void()>& after = [] {}) {
    backend.OnWait([&](int milliseconds) {
      EXPECT_EQ(milliseconds, program::TitleStepMilliseconds);
      ++pauses;
    });
    return scripted::Run(backend, [&] {
      Animate(7, steps);
      after();
    });
  }

  scripted::ScriptedBackend backend;
  int pauses = 0;
};

TEST_F(TitleAnimationTest, LooksForAKeyOnlyAtTheEndOfACycleAndTakesIt) {
  struct Case {
    std::span<const std::u32string_view> steps;
    std::int64_t keyAt;
    int pauses;
  };
  const Case cases[] = {
      {OneLine, 0, 4},    {OneLine, 1199, 4},    {OneLine, 1300, 8},
      {ThreeLines, 0, 6}, {ThreeLines, 1799, 6}, {ThreeLines, 1900, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.steps.size()) + " steps, key at " + std::to_string(c.keyAt));
    backend = scripted::ScriptedBackend();
    pauses = 0;
    backend.At(c.keyAt, U'k');
    EXPECT_TRUE(Run(c.steps).returned);
    EXPECT_EQ(pauses, c.pauses);
    // Asking for a key costs the scripted clock a moment.
    EXPECT_GE(backend.Clock(), c.pauses * program::TitleStepMilliseconds);
    EXPECT_LT(backend.Clock(), c.pauses * program::TitleStepMilliseconds + 10);
    EXPECT_TRUE(backend.ScriptDone()) << "the key is taken";
  }
}

// Each step's lines stand centred on their rows while it pauses, written over
// the step before.
TEST_F(TitleAnimationTest, WritesEachStepsLinesOnTheRowsFromTheFirst) {
  std::vector<std::string> shown;
  backend.OnWait([&](int) {
    shown.push_back(TextAt(37, 10, 6) + "|" + TextAt(37, 11, 6) + "|" + TextAt(37, 12, 6));
  });
  backend.Type(" ");
  EXPECT_TRUE(scripted::Run(backend, [] { Animate(6, ThreeLines); }).returned);
  EXPECT_EQ(shown, (std::vector<std::string>{"Line 1|Line 2|Line 3", "Line 2|Line 3|Line 1",
                                             "Line 3|Line 1|Line 2", "Line 1|Line 3|Line 2",
                                             "Line 2|Line 1|Line 3", "Line 3|Line 2|Line 1"}));
  EXPECT_EQ(TextAt(37, 9, 6), "      ");
  EXPECT_EQ(TextAt(37, 13, 6), "      ");

  // One line a step: screen columns 35 to 44 of row 11.
  backend = scripted::ScriptedBackend();
  shown.clear();
  backend.OnWait([&](int) { shown.push_back(TextAt(34, 11, 12)); });
  backend.Type(" ");
  EXPECT_TRUE(scripted::Run(backend, [] { Animate(7, OneLine); }).returned);
  EXPECT_EQ(shown, (std::vector<std::string>{" 1  2  3  4 ", " 3  1  4  2 ", " 4  3  2  1 ",
                                             " 2  4  1  3 "}));
}

TEST_F(TitleAnimationTest, ABreakIsActedOnWhenTheNextStepIsWritten) {
  backend.At(100, 3);
  EXPECT_EQ(Run(OneLine).code, 255);
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(TextAt(35, 11, 12), "3  1  4  2^C");
}

TEST_F(TitleAnimationTest, TheKeysAfterTheFirstStayWaiting) {
  backend.At(100, U'a').At(100, U'b');
  char32_t next = 0;
  EXPECT_TRUE(Run(OneLine, [&] { next = screen::TakeKey(); }).returned);
  EXPECT_EQ(next, U'b');
  EXPECT_TRUE(backend.ScriptDone());
}

// A cursor key gives two codes, 0 and its scan code; neither reaches the
// line typed next.
TEST_F(TitleAnimationTest, ACursorKeyIsTakenWhole) {
  backend.Special(72).Type("x\r");
  std::u32string line;
  EXPECT_TRUE(
      Run(OneLine, [&] { line = textio::ReadLineBounded(textio::Keyboard(), 40); }).returned);
  EXPECT_EQ(line, U"x");
  EXPECT_TRUE(backend.ScriptDone());
}

}  // namespace
