/*
 * Runs the stages that read the stimuli, choose a line of the square and read that line, each by
 * itself on a prepared state. A test writes a file or sets the count by hand, runs the stage
 * through RunStage, and compares what is left in the state, read back through Stimuli() and
 * Order(). List slots count from 1 and the Next... fields hold the first free slot, so a count is
 * that field less 1. A broken limit ends the run with code 1, and limitMessage catches the box's
 * text during its 4000 ms wait.
 */
#include "presenter/stimuli.h"

#include <gtest/gtest.h>

#include "stage_fixture.h"

namespace {

// These are compared with the whole box line once its outer blanks are cut, so wording and
// punctuation must match exactly.
constexpr const char* TooManyLines = "Too Many Lines in Stimuli File (Max = 85)!!!";
constexpr const char* NoStimuli = "No Stimuli in Stimuli File!!!";
constexpr const char* TooManyConditions = "Too many Conditions in Digram Square (Max = 85)!!!";
constexpr const char* CountDiffers =
    "# of Conditions in Digram Square DOES NOT EQUAL # of Stimuli!!!";

// The last line gets its end too, so Lines(85) is exactly 85 lines with no unfinished one after
// them.
std::string Lines(int count, std::string_view end = "\r\n") {
  std::string lines;
  for (int i = 1; i <= count; ++i)
    lines += "s" + std::to_string(i) + std::string(end);
  return lines;
}

// No blank and no line end follow the last number, so the end of the file has to close the line:
// Numbers(3) is "1 2 3".
std::string Numbers(int count) {
  std::string line;
  for (int i = 1; i <= count; ++i)
    line += (i > 1 ? " " : "") + std::to_string(i);
  return line;
}

class StimuliTest : public quorvel_testing::StageTest {
 protected:
  // Slot 0 is left out. With NextStimulusSlot at 1 the list is empty.
  std::vector<std::string> Stimuli() const {
    std::vector<std::string> list;
    for (int slot = 1; slot < state->NextStimulusSlot; ++slot) {
      list.push_back(text::ToUtf8(state->StimulusList[slot]));
    }
    return list;
  }

  // NextConditionSlot must be at least 1, or the range would end before it begins; the tests call
  // this only after a successful read.
  std::vector<int> Order() const {
    return {state->ConditionOrder.begin() + 1,
            state->ConditionOrder.begin() + state->NextConditionSlot};
  }

  // Takes the place of ReadStimulusFile for stages that need the count: 85 stimuli put the first
  // free slot at 86. The stimulus texts are left untouched.
  void SetStimulusCount(int count) {
    state->NextStimulusSlot = static_cast<std::int16_t>(count + 1);
  }
};

TEST_F(StimuliTest, ReadsOneStimulusPerLine) {
  using List = std::vector<std::string>;
  struct Case {
    std::string bytes;
    List stimuli;
  };
  // Literals are split after \xA4 and \x1a because a hex escape would swallow the d or c that
  // follows. The byte 1A ends the text, so nothing after "b" is read. Stimuli are cut to 19
  // characters, while blanks at either end stay.
  const Case cases[] = {
      {"\r\n", {""}},
      {"house\r\nM\xC3\xA4"
       "dchen\r\n",
       {"house", "Mädchen"}},
      {"a\r\n\r\nc", {"a", "", "c"}},
      {"a\nb\n", {"a", "b"}},  // line feeds alone end lines too
      {"twenty-two characters\r\n", {"twenty-two characte"}},
      {"  blanks stay \r\n", {"  blanks stay "}},
      {"a\r\nb\x1a"
       "c\r\nd\r\n",
       {"a", "b"}},
  };
  // The state is kept from case to case, so a read that added to the old list instead of starting
  // again at slot 1 would fail here.
  for (const Case& c : cases) {
    state->StimulusFileName = text::FromUtf8(dir.Write("stimuli.txt", c.bytes));
    EXPECT_TRUE(RunStage(quorvel::ReadStimulusFile).returned) << c.bytes;
    EXPECT_EQ(Stimuli(), c.stimuli) << c.bytes;
  }
}

TEST_F(StimuliTest, AcceptsFrom1To85Lines) {
  struct Case {
    std::string bytes;
    const char* message;  // the error box's, or nothing
  };
  const Case cases[] = {
      {"", NoStimuli},
      {"\x1a"
       "a\r\n",
       NoStimuli},
      {"\r\n", ""},  // one empty stimulus
      {Lines(1), ""},
      {Lines(85), ""},
      {Lines(85, "\n"), ""},
      {Lines(85) + "\r\n", TooManyLines},  // an empty 86th line counts
      {Lines(86), TooManyLines},
      {Lines(300), TooManyLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    // The wait hook writes this only when a box is shown; without clearing, a good case would
    // still hold the previous case's message.
    limitMessage.clear();
    state->StimulusFileName = text::FromUtf8(dir.Write("stimuli.txt", c.bytes));
    const scripted::RunResult result = RunStage(quorvel::ReadStimulusFile);
    EXPECT_EQ(result.returned, std::string_view(c.message).empty());
    EXPECT_EQ(result.code, std::string_view(c.message).empty() ? 0 : 1);
    EXPECT_EQ(limitMessage, c.message);
  }
}

TEST_F(StimuliTest, HighestRowIsTwiceAnOddCountOrTheEvenCount) {
  struct Case {
    int stimuli, highestRow;
  };
  // An odd count doubles and an even one does not: 5 stimuli allow lines up to 10, 4 only up to 4.
  for (const Case c : {Case{1, 2}, {4, 4}, {5, 10}, {85, 170}}) {
    SetStimulusCount(c.stimuli);
    // The backend counts bells over the whole loop, so each case compares with its own starting
    // value.
    const int bells = backend.Bells();
    // Both answers are queued before the stage runs. For 5 stimuli, 11 rings the bell and is asked
    // again, then 10 is taken.
    backend.Type(std::to_string(c.highestRow + 1) + "\r").Type(std::to_string(c.highestRow) + "\r");
    EXPECT_TRUE(RunStage(quorvel::ChooseSquareRow).returned);
    EXPECT_EQ(state->HighestRow, c.highestRow);
    EXPECT_EQ(state->SquareRow, c.highestRow);
    EXPECT_EQ(backend.Bells(), bells + 1) << "one past the highest line is refused";
  }
}

TEST_F(StimuliTest, ZeroEndsTheRunWithTheScreenRestored) {
  SetStimulusCount(1);
  // Zero is an answer of its own and not a refused number: no bell rings, and the run ends with
  // code 0 instead of returning.
  backend.Type("0\r");
  const scripted::RunResult result = RunStage(quorvel::ChooseSquareRow);
  EXPECT_FALSE(result.returned);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(backend.Bells(), 0);
  EXPECT_EQ(scripted::NotRestored(), "");
}

TEST_F(StimuliTest, ReadsTheChosenLineOfTheSquare) {
  using Order_ = std::vector<int>;
  struct Case {
    std::string square;
    int row, stimuli;
    Order_ order;
    std::string message;
  };
  // No two lines are alike, so reading the wrong line shows. Each ordered pair of different
  // numbers stands side by side exactly once.
  const std::string four = "1 2 4 3\r\n2 3 1 4\r\n3 4 2 1\r\n4 1 3 2\r\n";
  // The limit of 85 is reported ahead of the other errors: 90 numbers for 3 stimuli also differ in
  // count and run past 3. The range must be checked before a number is narrowed to 16 bits, where
  // 65537 would turn into 1 and pass.
  const Case cases[] = {
      {four, 1, 4, {1, 2, 4, 3}, ""},
      {four, 4, 4, {4, 1, 3, 2}, ""},
      {"1 2\n2 1\n", 2, 2, {2, 1}, ""},
      {"1 2\r2 1\r", 2, 2, {2, 1}, ""},
      {" \t1  2\t 3\r\n", 1, 3, {1, 2, 3}, ""},
      {"1 2 3 \r\n3 2 1\r\n", 1, 3, {1, 2, 3}, ""},  // a blank after the last number ends the line
      {"3 2 1\r\n1 2 3 ", 2, 3, {1, 2, 3}, ""},      // ... also at the end of the file
      {"1 1 2\r\n", 1, 3, {1, 1, 2}, ""},            // a repeated number is presented twice
      {"1 +2 $3\r\n", 1, 3, {1, 2, 3}, ""},
      {"1 2\r\n", 1, 3, {}, CountDiffers},
      {"1 2 3 4\r\n", 1, 3, {}, CountDiffers},
      {"1 2\r\n\r\n2 1\r\n", 2, 2, {}, CountDiffers},  // an empty chosen line
      {"1 2\r\n2 1\r\n", 4, 2, {}, CountDiffers},      // a line beyond the last
      {Numbers(86), 1, 85, {}, TooManyConditions},
      {Numbers(90), 1, 3, {}, TooManyConditions},
      {"1 4 2\r\n", 1, 3, {}, "Digram Square holds a Stimulus # outside 1 to 3!!!"},
      {"0 1 2\r\n", 1, 3, {}, "Digram Square holds a Stimulus # outside 1 to 3!!!"},
      {"65537 1 2\r\n", 1, 3, {}, "Digram Square holds a Stimulus # outside 1 to 3!!!"},
      {"1 2 -3\r\n", 1, 3, {}, "Digram Square holds a Stimulus # outside 1 to 3!!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.square.substr(0, 40) + " row " + std::to_string(c.row));
    // A new state keeps the open file and the order of the previous case out of this one.
    state = std::make_unique<quorvel::PresentationState>();
    limitMessage.clear();
    OpenSquare(c.square);
    SetStimulusCount(c.stimuli);
    state->SquareRow = static_cast<std::int16_t>(c.row);
    const scripted::RunResult result = RunStage(quorvel::ReadSquareRow);
    EXPECT_EQ(result.code, std::string_view(c.message).empty() ? 0 : 1);
    EXPECT_EQ(limitMessage, c.message);
    // After an error the run has ended, so the order is compared only for cases without a message.
    if (c.message.empty()) {
      EXPECT_TRUE(result.returned);
      EXPECT_EQ(Order(), c.order);
    }
  }
}

TEST_F(StimuliTest, AMalformedNumberOnTheChosenLineIsARunTimeError) {
  OpenSquare("1 2 3\r\n1 x 2\r\n");
  SetStimulusCount(3);
  state->SquareRow = 2;
  const scripted::RunResult result = RunStage(quorvel::ReadSquareRow);
  EXPECT_EQ(result.code, 106);
  EXPECT_EQ(result.report, "Runtime error 106 at 0001:0060.\r\n");
}

}  // namespace
