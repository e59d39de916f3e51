/*
 * Queues keys on a scripted backend, runs the stages that ask for the response kind, its bounds
 * and the subject's id, and checks the answers they leave in the presentation state. Refused
 * numbers show as bells and as messages on the screen. The backend lasts through a test, so the
 * bells add up over its runs.
 */
#include "presenter/responses.h"

#include <gtest/gtest.h>

#include "stage_fixture.h"

namespace {

class ResponsesTest : public quorvel_testing::StageTest {};

TEST_F(ResponsesTest, KindIsTheFirstLetterOfTheAnswerInEitherCase) {
  struct Case {
    std::vector<std::string> lines;
    quorvel::ResponseKind kind;
  };
  const Case cases[] = {
      {{"r", "1", "2"}, quorvel::ResponseKind::Real},
      {{"Integer", "1", "2"}, quorvel::ResponseKind::Integer},
      {{"", " s", "q", "String"}, quorvel::ResponseKind::Text},
  };
  for (const Case& c : cases) {
    for (const std::string& line : c.lines)
      backend.Type(line + "\r");
    // The text kind shows a notice that waits for a key; without this one the stage would run out
    // of script.
    if (c.kind == quorvel::ResponseKind::Text) backend.Type("k");
    const int bells = backend.Bells();
    EXPECT_TRUE(RunStage(quorvel::AskResponseKind).returned);
    EXPECT_EQ(state->ResponseKind, c.kind);
    EXPECT_EQ(backend.Bells(), bells) << "wrong answers are asked again silently";
    EXPECT_TRUE(backend.ScriptDone());
  }
}

TEST_F(ResponsesTest, XEndsTheRunWithTheScreenRestored) {
  backend.Type("xylophone\r");
  const scripted::RunResult result = RunStage(quorvel::AskResponseKind);
  EXPECT_FALSE(result.returned);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(scripted::NotRestored(), "");
}

TEST_F(ResponsesTest, IntegerBoundsKeepToTheirRanges) {
  // 32767 is refused as lowest and -32768 as highest, each followed by an answer that is taken.
  // The second -32768 is refused although it equals the lowest bound; an equal pair such as 10 and
  // 10 is accepted.
  backend.Type("I\r").Type("32767\r").Type("-32768\r").Type("-32768\r").Type("32767\r");
  RunStage(quorvel::AskResponseKind);
  EXPECT_EQ(state->IntegerLow, -32768);
  EXPECT_EQ(state->IntegerHigh, 32767);
  EXPECT_EQ(backend.Bells(), 2) << "32767 as lowest and -32768 as highest are refused";
}

TEST_F(ResponsesTest, RealBoundsAcceptTheirOwnLimitsAndRefuseWider) {
  // The third number is only 0.00001 above the limit and must still be refused, not rounded down
  // to it.
  backend.Type("R\r")
      .Type("-100000\r")
      .Type("-99999.9999\r")
      .Type("99999.99991\r")
      .Type("99999.9999\r");
  RunStage(quorvel::AskResponseKind);
  EXPECT_EQ(state->RealLow, -99999.9999);
  EXPECT_EQ(state->RealHigh, 99999.9999);
  EXPECT_EQ(backend.Bells(), 2);
}

TEST_F(ResponsesTest, TheHighestBoundMayNotLieBelowTheLowest) {
  const auto shown = [](const std::string& message) {
    // The message may stand on any of these rows, so the test does not depend on the exact one.
    for (int y = 13; y <= 17; ++y) {
      if (scripted::Row(y).find(message) != std::string::npos) return true;
    }
    return false;
  };
  backend.Type("i\r").Type("10\r").Type("9\r").Type("10\r");
  RunStage(quorvel::AskResponseKind);
  EXPECT_EQ(state->IntegerLow, 10);
  EXPECT_EQ(state->IntegerHigh, 10);
  EXPECT_EQ(backend.Bells(), 1);
  EXPECT_TRUE(shown("Number is Lower than Allowable Range - Try Again!   10"));

  backend.Type("R\r").Type("-2.5\r").Type("-2.6\r").Type("-2.5\r");
  RunStage(quorvel::AskResponseKind);
  EXPECT_EQ(state->RealLow, -2.5);
  EXPECT_EQ(state->RealHigh, -2.5);
  // One bell from the integer run and one for -2.6, which lies below -2.5.
  EXPECT_EQ(backend.Bells(), 2);
  EXPECT_TRUE(shown("Number is too LOW - Try Again!   -2.5"));
}

TEST_F(ResponsesTest, TheTextNoticeConsumesItsKey) {
  backend.Type("s\r").Special(59).Type("S07\r");
  // Both stages share one run, so that a part of the special key left unread by the notice would
  // turn up in the subject id.
  RunStage([](quorvel::PresentationState& s) {
    quorvel::AskResponseKind(s);
    quorvel::AskSubjectId(s);
  });
  EXPECT_EQ(text::ToUtf8(state->SubjectId), "S07") << "neither 0 nor the scan code reached the id";
}

TEST_F(ResponsesTest, SubjectIdIsCutTo19) {
  // 24 characters are typed; the last five, "-name", are dropped without the answer being refused.
  backend.Type("Subject-with-a-long-name\r");
  RunStage(quorvel::AskSubjectId);
  EXPECT_EQ(text::ToUtf8(state->SubjectId), "Subject-with-a-long");
}

}  // namespace
