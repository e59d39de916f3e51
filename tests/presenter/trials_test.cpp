/*
 * Plays whole presentations from typed keys and compares the data file they leave, byte for byte.
 * The keys of a run are queued before it starts, so they must stand in the order of the questions:
 * title key, stimulus file, square file, line, data file, kind of response, its settings, subject,
 * then one response per trial and a last key. Runs cut short by a break end with code 255 and keep
 * the records of finished trials; runs stopped by a limit never get as far as the data file.
 */
#include "presenter/trials.h"

#include <gtest/gtest.h>

#include "presenter/presentation.h"
#include "screenkit/text.h"
#include "support/records.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"

namespace {

using scripted::TextAt;
using support::IntegerWidth;
using support::RealWidth;
using support::Record;
using support::TextWidth;

// Five stimuli and a digram-balanced square for them; line 3 presents
// cat, the empty stimulus, house, exactly19characters and Mädchen.
constexpr std::string_view FiveStimuli =
    "M\xC3\xA4"
    "dchen\r\nhouse\r\ncat\r\n\r\nexactly19characters\r\n";
constexpr std::string_view FiveSquare =
    "1 2 5 3 4\r\n2 3 1 4 5\r\n3 4 2 5 1\r\n4 5 3 1 2\r\n5 1 4 2 3\r\n"
    "4 3 5 2 1\r\n5 4 1 3 2\r\n1 5 2 4 3\r\n2 1 3 5 4\r\n3 2 4 1 5\r\n";

// Drives the presentation from outside, through keys and files alone; no test here looks into its
// state.
class RunTest : public ::testing::Test {
 protected:
  // The data file is only named, not written, so a run finds none unless a test has put one there.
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

  // For runs played to their last key; a break ends with 255 and cannot use this.
  void ExpectNormalEnd(const scripted::RunResult& result) {
    EXPECT_EQ(result.code, 0) << result.report;
    EXPECT_EQ(scripted::NotRestored(), "");
  }

  scripted::ScriptedBackend backend;
  support::TempDir dir;
  std::string stimuli, square, data;
};

TEST_F(RunTest, RealResponsesAreWrittenWithFourRoundedDecimals) {
  // After r for real numbers come the lowest and highest allowed response, then the subject.
  TypeSetUp("r\r-99999.9999\r99999.9999\rS07\r");
  // 0.03125 lies exactly between two values of four decimals and must go up to 0.0313, where
  // rounding to even would give 0.0312. A tiny negative number keeps its sign as -0.0000. The x
  // and the 1e6 are each refused and answered again within the same trial.
  backend.Type("x\r-3.14159\r").Type("0.03125\r").Type("12.5\r").Type("-0.00001\r");
  backend.Type("1e6\r-99999.9999\r").Type("q");
  ExpectNormalEnd(Run());
  EXPECT_EQ(backend.Bells(), 2) << "one bad number and one too high";
  // The third record is spelled out, here and in the next two tests, so that the columns are held
  // by a literal as well as by Record.
  EXPECT_EQ(dir.Read("data.txt"),
            Record("S07", 1, "cat", "-3.1416", RealWidth) +
                Record("S07", 2, "", "0.0313", RealWidth) +
                "                S07    3                house      12.5000\r\n" +
                Record("S07", 4, "exactly19characters", "-0.0000", RealWidth) +
                Record("S07", 5, "Mädchen", "-99999.9999", RealWidth));
}

TEST_F(RunTest, IntegerResponsesFillSixColumns) {
  dir.Write("data.txt", "an old run that is overwritten\r\n");
  backend.Type(" ").Type(stimuli + "\r").Type(square + "\r").Type("3\r").Type(data + "\r");
  // The data file exists already, so a warning rings and the word open is typed before the kind of
  // response. -40000 is refused as a lower bound, and -32768 takes its place.
  backend.Type("open\r").Type("integer\r-40000\r-32768\r32767\rS07\r");
  // In "abc 0" the abc is refused and the 0 behind it answers the same trial, so trial 2 records 0
  // without another line.
  backend.Type("-42\r").Type("abc 0\r").Type("-42\r").Type("32768\r-32768\r").Type("32767\r");
  backend.Type("q");
  ExpectNormalEnd(Run());
  EXPECT_EQ(backend.Bells(), 4);  // the warning, -40000, abc and 32768
  EXPECT_EQ(dir.Read("data.txt"),
            Record("S07", 1, "cat", "-42", IntegerWidth) + Record("S07", 2, "", "0", IntegerWidth) +
                "                S07    3                house     -42\r\n" +
                Record("S07", 4, "exactly19characters", "-32768", IntegerWidth) +
                Record("S07", 5, "Mädchen", "32767", IntegerWidth));
}

TEST_F(RunTest, TextResponsesAreCutTo19Characters) {
  // A capital S works like the small one. The k is taken as a single key without Return, so S07 is
  // already the subject.
  TypeSetUp("S\rkS07\r");
  // An empty text is a valid response and is recorded, not asked again.
  backend.Type("red\r").Type("\r").Type("red\r").Type("a response longer than nineteen\r");
  backend.Type("Grüße\r").Type("q");
  ExpectNormalEnd(Run());
  EXPECT_EQ(dir.Read("data.txt"),
            Record("S07", 1, "cat", "red", TextWidth) + Record("S07", 2, "", "", TextWidth) +
                "                S07    3                house                  red\r\n" +
                Record("S07", 4, "exactly19characters", "a response longer t", TextWidth) +
                Record("S07", 5, "Mädchen", "Grüße", TextWidth));
}

TEST_F(RunTest, AnEmptySubjectIdIsNineteenBlanks) {
  // Only the chosen line has to fit: 2 2 1 matches three stimuli in count and range, so b is shown
  // twice and c not at all.
  dir.Write("square.txt", "2 2 1\r\n");
  dir.Write("stimuli.txt", "a\r\nb\r\nc\r\n");
  backend.Type(" ").Type(stimuli + "\r").Type(square + "\r").Type("1\r").Type(data + "\r");
  // The Return after k ends an empty subject.
  backend.Type("s\rk\r").Type("1\r2\r3\r").Type("q");
  ExpectNormalEnd(Run());
  EXPECT_EQ(dir.Read("data.txt"), Record("", 1, "b", "1", TextWidth) +
                                      Record("", 2, "b", "2", TextWidth) +
                                      Record("", 3, "a", "3", TextWidth));
}

TEST_F(RunTest, ABreakInTheFirstTrialLeavesAnEmptyDataFile) {
  TypeSetUp("s\rkS07\r");
  // No Return follows ab, so trial 1 never finishes. The file is there all the same because it is
  // made before the first response is complete.
  backend.Type("ab").Break();
  const scripted::RunResult result = Run();
  EXPECT_EQ(result.code, 255);
  EXPECT_TRUE(dir.Exists("data.txt"));
  EXPECT_EQ(dir.Read("data.txt"), "") << "no record before the first response ends";
}

TEST_F(RunTest, ProgressLineGrowsWithTheTrialNumber) {
  std::string ten;
  for (int i = 1; i <= 10; ++i)
    ten += "w" + std::to_string(i) + "\r\n";
  dir.Write("stimuli.txt", ten);
  dir.Write("square.txt", "1 2 3 4 5 6 7 8 9 10\r\n");
  backend.Type(" ").Type(stimuli + "\r").Type(square + "\r").Type("1\r").Type(data + "\r");
  backend.Type("s\rkS07\r");
  // Nine answers bring the run to trial 10, where the break stops it with that trial still on the
  // screen.
  for (int i = 1; i <= 9; ++i)
    backend.Type("r\r");
  backend.Break();
  EXPECT_EQ(Run().code, 255);
  // The line starts at column 26 as it does for "3 of 5" and grows to the right; the blank at the
  // end shows that nothing follows it.
  EXPECT_EQ(TextAt(26, 15, 27), "     Presentation 10 of 10 ");
  EXPECT_EQ(TextAt(14, 6, 3), "w10");
}

TEST_F(RunTest, ABreakDuringTrialKLeavesRecordsOneToKMinusOne) {
  TypeSetUp("i\r-100\r100\rS07\r");
  // The 3 is typed but not ended, so it stays on the screen with ^C behind it and gets no record,
  // while 1 and 2 are already in the file.
  backend.Type("1\r").Type("2\r").Type("3").Break();
  const scripted::RunResult result = Run();
  EXPECT_EQ(result.code, 255);
  EXPECT_EQ(TextAt(26, 15, 24), "     Presentation 3 of 5");
  EXPECT_EQ(TextAt(57, 6, 3), "3^C");
  EXPECT_EQ(dir.Read("data.txt"),
            Record("S07", 1, "cat", "1", IntegerWidth) + Record("S07", 2, "", "2", IntegerWidth));
}

// A limit error ends the run after its box, before the data file is asked
// for: nothing in the folder, which is the run's working directory too, is
// made or changed.
TEST_F(RunTest, LimitErrorsEndTheRunAndLeaveTheFolderAsItWas) {
  std::string tooMany;
  for (int i = 1; i <= 86; ++i)
    tooMany += "s\r\n";
  struct Case {
    std::string stimuli, square;
  };
  // One stimulus over the limit of 85; three numbers for two stimuli; the right count, but a 3
  // where only 1 and 2 exist.
  const Case cases[] = {
      {tooMany, "1\r\n"},
      {"a\r\nb\r\n", "1 2 3\r\n"},
      {"a\r\nb\r\n", "1 3\r\n"},
  };
  const support::WorkingDirectory here(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.square);
    dir.Write("stimuli.txt", c.stimuli);
    dir.Write("square.txt", c.square);
    // Taken after the case's own files are written, so any difference comes from the run.
    const auto before = support::FolderContents(dir.path());
    // A new backend starts its own clock and script, so the wait measured below belongs to this
    // case alone. The keys stop at the line number because no later question is reached.
    scripted::ScriptedBackend keys;
    keys.Type(" ").Type(stimuli + "\r").Type(square + "\r").Type("1\r");
    EXPECT_EQ(scripted::Run(keys, quorvel::RunPresentation).code, 1);
    EXPECT_GE(keys.Clock(), 4000) << "the error box is shown";
    EXPECT_EQ(support::FolderContents(dir.path()), before);
  }
}

}  // namespace
