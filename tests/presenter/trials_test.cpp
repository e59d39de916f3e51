#include "presenter/trials.h"

#include <gtest/gtest.h>

#include "presenter/presentation.h"
#include "screenkit/text.h"
#include "support/scripted_backend.h"

namespace {

using scripted::AttrAt;
using scripted::TextAt;

// Five stimuli and a digram-balanced square for them; line 3 presents
// cat, the empty stimulus, house, exactly19characters and Mädchen.
constexpr std::string_view FiveStimuli =
    "M\xC3\xA4"
    "dchen\r\nhouse\r\ncat\r\n\r\nexactly19characters\r\n";
constexpr std::string_view FiveSquare =
    "1 2 5 3 4\r\n2 3 1 4 5\r\n3 4 2 5 1\r\n4 5 3 1 2\r\n5 1 4 2 3\r\n"
    "4 3 5 2 1\r\n5 4 1 3 2\r\n1 5 2 4 3\r\n2 1 3 5 4\r\n3 2 4 1 5\r\n";

std::string Padded(std::string_view text, std::size_t width) {
  const std::size_t length = text::FromUtf8(text).size();
  return std::string(width > length ? width - length : 0, ' ') + std::string(text);
}

std::string Record(std::string_view subject, int trial, std::string_view stimulus,
                   std::string_view response) {
  return Padded(subject, 19) + "  " + Padded(std::to_string(trial), 3) + "  " +
         Padded(stimulus, 19) + "  " + std::string(response) + "\r\n";
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stimuli = dir.Write("stimuli.txt", FiveStimuli);
    square = dir.Write("square.txt", FiveSquare);
    data = dir.Path("data.txt");
  }

  // Types the answers of a run up to its first response: title key, the three
  // file names, line 3 of the square, then `setUp` as typed.
  void TypeSetUp(const std::string& setUp) {
    backend.Type(" ").Type(stimuli + "\r").Type(square + "\r").Type("3\r").Type(data + "\r");
    backend.Type(setUp);
  }

  scripted::RunResult Run() { return scripted::Run(backend, quorvel::RunPresentation); }

  void ExpectNormalEnd(const scripted::RunResult& result) {
    EXPECT_EQ(result.code, 0) << result.report;
    EXPECT_EQ(scripted::NotRestored(), "");
  }

  scripted::ScriptedBackend backend;
  scripted::TempDir dir;
  std::string stimuli, square, data;
};

TEST_F(RunTest, RealResponsesAreWrittenWithFourRoundedDecimals) {
  TypeSetUp("r\r-99999.9999\r99999.9999\rS07\r");
  backend.Type("x\r-3.14159\r").Type("0.03125\r").Type("12.5\r").Type("-0.00001\r");
  backend.Type("1e6\r-99999.9999\r").Type("q");
  ExpectNormalEnd(Run());
  EXPECT_EQ(backend.Bells(), 2) << "one bad number and one too high";
  EXPECT_EQ(dir.Read("data.txt"),
            Record("S07", 1, "cat", "    -3.1416") + Record("S07", 2, "", "     0.0313") +
                "                S07    3                house      12.5000\r\n" +
                Record("S07", 4, "exactly19characters", "    -0.0000") +
                Record("S07", 5, "Mädchen", "-99999.9999"));
}

TEST_F(RunTest, IntegerResponsesFillSixColumns) {
  dir.Write("data.txt", "an old run that is overwritten\r\n");
  backend.Type(" ").Type(stimuli + "\r").Type(square + "\r").Type("3\r").Type(data + "\r");
  backend.Type("open\r").Type("integer\r-40000\r-32768\r32767\rS07\r");
  backend.Type("-42\r").Type("abc 0\r").Type("-42\r").Type("32768\r-32768\r").Type("32767\r");
  backend.Type("q");
  ExpectNormalEnd(Run());
  EXPECT_EQ(backend.Bells(), 4);  // the warning, -40000, abc and 32768
  EXPECT_EQ(dir.Read("data.txt"), Record("S07", 1, "cat", "   -42") +
                                      Record("S07", 2, "", "     0") +
                                      "                S07    3                house     -42\r\n" +
                                      Record("S07", 4, "exactly19characters", "-32768") +
                                      Record("S07", 5, "Mädchen", " 32767"));
}

TEST_F(RunTest, TextResponsesAreCutTo19Characters) {
  TypeSetUp("S\rkS07\r");
  backend.Type("red\r").Type("\r").Type("red\r").Type("a response longer than nineteen\r");
  backend.Type("Grüße\r").Type("q");
  ExpectNormalEnd(Run());
  EXPECT_EQ(dir.Read("data.txt"),
            Record("S07", 1, "cat", Padded("red", 19)) +
                Record("S07", 2, "", std::string(19, ' ')) +
                "                S07    3                house                  red\r\n" +
                Record("S07", 4, "exactly19characters", "a response longer t") +
                Record("S07", 5, "Mädchen", Padded("Grüße", 19)));
}

TEST_F(RunTest, AnEmptySubjectIdIsNineteenBlanks) {
  dir.Write("square.txt", "2 2 1\r\n");
  dir.Write("stimuli.txt", "a\r\nb\r\nc\r\n");
  backend.Type(" ").Type(stimuli + "\r").Type(square + "\r").Type("1\r").Type(data + "\r");
  backend.Type("s\rk\r").Type("1\r2\r3\r").Type("q");
  ExpectNormalEnd(Run());
  EXPECT_EQ(dir.Read("data.txt"), Record("", 1, "b", Padded("1", 19)) +
                                      Record("", 2, "b", Padded("2", 19)) +
                                      Record("", 3, "a", Padded("3", 19)));
}

TEST_F(RunTest, TrialScreenLayout) {
  TypeSetUp("s\rkS07\r");
  backend.Type("ab").Break();
  const scripted::RunResult result = Run();
  EXPECT_EQ(result.code, 255);
  EXPECT_EQ(TextAt(12, 5, 15), "Present Stimuli");
  EXPECT_EQ(TextAt(14, 6, 4), "cat ");
  EXPECT_EQ(TextAt(26, 15, 24), "     Presentation 1 of 5");
  EXPECT_EQ(TextAt(49, 22, 24), "Enter Ctrl-Break to EXIT");
  EXPECT_EQ(TextAt(51, 5, 14), "     Response?");
  EXPECT_EQ(TextAt(57, 6, 4), "ab^C");
  const std::pair<std::pair<int, int>, std::uint8_t> colours[] = {
      {{1, 1}, 0x77},   {{14, 6}, 0x67}, {{30, 15}, 0x17},
      {{49, 22}, 0x47}, {{57, 6}, 0x57}, {{38, 5}, 0x07},  // the stimulus box's shadow
  };
  for (const auto& [cell, attr] : colours) {
    EXPECT_EQ(AttrAt(cell.first, cell.second), attr) << cell.first << "," << cell.second;
  }
  EXPECT_FALSE(dir.Read("data.txt").size()) << "no record before the first response ends";
}

TEST_F(RunTest, ProgressLineGrowsWithTheTrialNumber) {
  std::string ten;
  for (int i = 1; i <= 10; ++i)
    ten += "w" + std::to_string(i) + "\r\n";
  dir.Write("stimuli.txt", ten);
  dir.Write("square.txt", "1 2 3 4 5 6 7 8 9 10\r\n");
  backend.Type(" ").Type(stimuli + "\r").Type(square + "\r").Type("1\r").Type(data + "\r");
  backend.Type("s\rkS07\r");
  for (int i = 1; i <= 9; ++i)
    backend.Type("r\r");
  backend.Break();
  EXPECT_EQ(Run().code, 255);
  EXPECT_EQ(TextAt(26, 15, 27), "     Presentation 10 of 10 ");
  EXPECT_EQ(TextAt(14, 6, 3), "w10");
}

TEST_F(RunTest, ABreakDuringTrialKLeavesRecordsOneToKMinusOne) {
  TypeSetUp("i\r-100\r100\rS07\r");
  backend.Type("1\r").Type("2\r").Type("3").Break();
  const scripted::RunResult result = Run();
  EXPECT_EQ(result.code, 255);
  EXPECT_EQ(TextAt(26, 15, 24), "     Presentation 3 of 5");
  EXPECT_EQ(TextAt(57, 6, 3), "3^C");
  EXPECT_EQ(dir.Read("data.txt"),
            Record("S07", 1, "cat", "     1") + Record("S07", 2, "", "     2"));
}

TEST_F(RunTest, LimitErrorsWriteNothing) {
  std::string tooMany;
  for (int i = 1; i <= 86; ++i)
    tooMany += "s\r\n";
  struct Case {
    std::string stimuli, square;
  };
  const Case cases[] = {
      {tooMany, "1\r\n"},
      {"a\r\nb\r\n", "1 2 3\r\n"},
      {"a\r\nb\r\n", "1 3\r\n"},
  };
  for (const Case& c : cases) {
    dir.Write("stimuli.txt", c.stimuli);
    dir.Write("square.txt", c.square);
    scripted::ScriptedBackend keys;
    keys.Type(" ").Type(stimuli + "\r").Type(square + "\r").Type("1\r");
    const scripted::RunResult result = scripted::Run(keys, quorvel::RunPresentation);
    EXPECT_EQ(result.code, 0) << c.square;
    EXPECT_GE(keys.Clock(), 4000) << "the error box is shown";
    EXPECT_FALSE(dir.Exists("data.txt"));
  }
}

}  // namespace
