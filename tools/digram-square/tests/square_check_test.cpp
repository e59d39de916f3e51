/*
 * Checks the square checker against files with known faults: what the report holds, how its
 * findings are worded and what the summary says. Most tests write a small square to a temporary
 * folder, read it with the file reader, check it and compare the defects before the messages.
 * Digram balance and the Latin property are tested apart, with squares that have one but not the
 * other, as well as together. The tests at the end cover the reader's text rules and files that
 * cannot be opened. Expected messages depend on the order of the report: lines, line count, pairs,
 * columns, and the summary last.
 */
#include "square_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "squares.h"
#include "support/temp_dir.h"

namespace squarecheck {
namespace {

using digramsquare::testfiles::FiveStimuli;
using digramsquare::testfiles::FourStimuli;
using digramsquare::testfiles::NotLatin;
using support::TempDir;

// Returns a report even when reading failed, because GoogleTest's ASSERT macros cannot be used in
// a function that returns a value. In that case the failed expectation names the path, and the
// check runs on the lines that were read. An empty n leaves the count to the first line of the
// file.
CheckReport CheckFile(const std::string& path, std::optional<int> n) {
  const SquareFile file = ReadSquareFile(path);
  EXPECT_FALSE(file.failure.has_value()) << path;
  return CheckSquare(file.lines, n);
}

// What digram-square --check writes for the report: its findings, then the summary.
std::vector<std::string> Messages(const CheckReport& report, const std::string& file) {
  std::vector<std::string> messages;
  for (const Finding& finding : DescribeReport(report))
    messages.push_back(FormatFinding(file, finding));
  // The summary is added even when there are no findings, so the list is never empty. Tests rely
  // on it being last when they use back().
  messages.push_back(file + ": " + Summary(report));
  return messages;
}

// ------------------------------------------------------------------ defects

TEST(CheckSquare, ASwappedPairShowsAsThePairsItMovedWithTheirLines) {
  const TempDir dir;
  // Line 2 was "2 3 1 4".
  const std::string path = dir.Write("swapped.txt",
                                     "1 2 4 3\r\n"
                                     "2 1 3 4\r\n"
                                     "3 4 2 1\r\n"
                                     "4 1 3 2\r\n");
  const CheckReport report = CheckFile(path, 4);
  EXPECT_FALSE(report.Balanced());
  // The swap leaves 1 to 4 on the line once each, so the line passes on its own and the fault
  // appears only in the pairs and columns.
  EXPECT_TRUE(report.lineDefects.empty());
  EXPECT_EQ(report.lines, 4);
  const std::vector<PairDefect> expected = {
      {1, 3, 2, {2, 4}}, {1, 4, 0, {}}, {2, 1, 2, {2, 3}},
      {2, 3, 0, {}},     {3, 1, 0, {}}, {3, 4, 2, {2, 3}},
  };
  EXPECT_EQ(report.pairDefects, expected);
  EXPECT_EQ(CheckFile(path, std::nullopt).pairDefects, expected);

  // The two numbers it swapped stand in each other's columns.
  const std::vector<ColumnDefect> columns = {
      {2, 1, 2, {2, 4}}, {2, 3, 0, {}}, {3, 1, 0, {}}, {3, 3, 2, {2, 4}}};
  EXPECT_EQ(report.columnDefects, columns);

  const std::vector<std::string> messages = Messages(report, "swapped.txt");
  // Six pairs, four columns and the summary make 11. The first column message is therefore at
  // index 6 and the summary at index 10.
  ASSERT_EQ(messages.size(), 11u);
  EXPECT_EQ(messages[0],
            "swapped.txt: error: 1 then 3 follows 2 times (lines 2, 4), expected once");
  EXPECT_EQ(messages[1], "swapped.txt: error: 1 then 4 follows never, expected once");
  EXPECT_EQ(messages[6],
            "swapped.txt: error: column 2: 1 stands 2 times (lines 2, 4), expected once");
  EXPECT_EQ(messages[10],
            "swapped.txt: 4 stimuli; square of 4 lines, each usable; "
            "neither digram-balanced nor Latin");
}

TEST(CheckSquare, AMissingLineShowsAsTheLineCountAndThePairsItHeld) {
  const TempDir dir;
  std::string text = FiveStimuli;
  const std::string seventh = "5 4 1 3 2\r\n";
  // erase throws std::out_of_range if the line is not found, so the literal must match a line of
  // FiveStimuli exactly, CR LF included.
  text.erase(text.find(seventh), seventh.size());
  const std::string path = dir.Write("missing.txt", text);
  for (const std::optional<int> given : {std::optional<int>(5), std::optional<int>()}) {
    const CheckReport report = CheckFile(path, given);
    EXPECT_FALSE(report.Balanced());
    EXPECT_TRUE(report.lineDefects.empty());
    EXPECT_EQ(report.lines, 9);
    EXPECT_EQ(report.expectedLines, 10);
    // Each pair of the lost line now follows once only; the lines are those left.
    const std::vector<PairDefect> expected = {
        {1, 3, 1, {8}}, {3, 2, 1, {9}}, {4, 1, 1, {9}}, {5, 4, 1, {8}}};
    EXPECT_EQ(report.pairDefects, expected);
    const std::vector<std::string> messages = Messages(report, "missing.txt");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "missing.txt: error: 9 lines, expected 10 for 5 stimuli");
    EXPECT_EQ(messages[1], "missing.txt: error: 1 then 3 follows once (line 8), expected 2 times");
    // The square is not Latin either, since each column has lost one entry: 5 stands once in
    // column 1, where twice is expected. The summary adds the expected number of lines only when
    // it differs from the actual one.
    EXPECT_EQ(messages.back(),
              "missing.txt: 5 stimuli; square of 9 lines (10 expected), each usable; "
              "neither digram-balanced nor Latin");
  }
}

TEST(CheckSquare, ARepeatedNumberIsADefectOfItsLine) {
  const TempDir dir;
  const std::string path = dir.Write("repeated.txt",
                                     "1 2 4 3\r\n"
                                     "2 3 1 4\r\n"
                                     "3 4 4 1\r\n"
                                     "4 1 3 2\r\n");
  const CheckReport report = CheckFile(path, 4);
  // The second 4 replaces a 2, which also upsets column 3: it reads 4 1 4 3, with 4 twice and no
  // 2.
  EXPECT_FALSE(report.Balanced());
  const std::vector<LineDefect> expected = {{3, LineFault::Repeated, {4}},
                                            {3, LineFault::Missing, {2}}};
  EXPECT_EQ(report.lineDefects, expected);
  // The pairs it broke are reported too: 4 then 2 and 2 then 1 no longer follow.
  EXPECT_NE(
      std::find(report.pairDefects.begin(), report.pairDefects.end(), PairDefect{4, 2, 0, {}}),
      report.pairDefects.end());
  // Line defects lead the report, so these two are at the front whatever pair and column defects
  // come after them.
  const std::vector<std::string> messages = Messages(report, "repeated.txt");
  EXPECT_EQ(messages[0], "repeated.txt:3: error: stands more than once: 4");
  EXPECT_EQ(messages[1], "repeated.txt:3: error: missing from 1 to 4: 2");
  // quorvel takes such a line, and presents 4 twice.
  EXPECT_EQ(report.UnusableLines(), 0);
}

// One row of the table below: the defects are compared in full, the messages only by the first
// one. The name appears in the trace when a row fails.
struct LineCase {
  const char* name;
  const char* secondLine;  // replaces "2 3 1 4" in FourStimuli
  std::vector<LineDefect> expected;
  const char* firstMessage;
};

TEST(CheckSquare, EachKindOfBrokenLineIsReportedWithItsLineNumber) {
  // The number of defects depends on the row. "2 3 1 4 5" has a wrong length and a 5 out of range,
  // but lacks nothing; a line with no tokens gets only its length. 65537 would turn into 1 if cut
  // to 16 bits, and the line would then pass as "2 3 1 4".
  const std::vector<LineCase> cases = {
      {"bad token",
       "2 3 x 4",
       {{2, LineFault::BadToken, {3}}, {2, LineFault::Missing, {1}}},
       "f:2: error: token 3 is not an integer"},
      {"two bad tokens",
       "2 1.0 1e0 4",
       {{2, LineFault::BadToken, {2, 3}}, {2, LineFault::Missing, {1, 3}}},
       "f:2: error: tokens 2, 3 are not integers"},
      {"out of range",
       "2 3 0 4",
       {{2, LineFault::OutOfRange, {0}}, {2, LineFault::Missing, {1}}},
       "f:2: error: outside 1 to 4: 0"},
      {"short",
       "2 3 1",
       {{2, LineFault::WrongLength, {3}}, {2, LineFault::Missing, {4}}},
       "f:2: error: holds 3 numbers, expected 4"},
      {"long",
       "2 3 1 4 5",
       {{2, LineFault::WrongLength, {5}}, {2, LineFault::OutOfRange, {5}}},
       "f:2: error: holds 5 numbers, expected 4"},
      {"empty", "", {{2, LineFault::WrongLength, {0}}}, "f:2: error: holds 0 numbers, expected 4"},
      {"blank only",
       " \t ",
       {{2, LineFault::WrongLength, {0}}},
       "f:2: error: holds 0 numbers, expected 4"},
      {"beyond 16 bits",
       "2 3 65537 4",
       {{2, LineFault::OutOfRange, {65537}}, {2, LineFault::Missing, {1}}},
       "f:2: error: outside 1 to 4: 65537"},
  };
  const TempDir dir;
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        dir.Write("f", std::string("1 2 4 3\r\n") + c.secondLine + "\r\n3 4 2 1\r\n4 1 3 2\r\n");
    const CheckReport report = CheckFile(path, 4);
    EXPECT_FALSE(report.Balanced());
    EXPECT_EQ(report.lines, 4);
    EXPECT_EQ(report.lineDefects, c.expected);
    EXPECT_EQ(report.UnusableLines(), 1);
    EXPECT_EQ(Messages(report, "f").front(), c.firstMessage);
  }
}

TEST(CheckSquare, AgainstAGivenCountEveryLineOfAnotherSizeIsWrong) {
  const TempDir dir;
  const CheckReport report = CheckFile(dir.Write("f", FourStimuli), 5);
  EXPECT_EQ(report.expectedLines, 10);
  ASSERT_EQ(report.lineDefects.size(), 8u);
  for (int line = 1; line <= 4; ++line) {
    EXPECT_EQ(report.lineDefects[static_cast<std::size_t>(2 * line - 2)],
              (LineDefect{line, LineFault::WrongLength, {4}}));
    EXPECT_EQ(report.lineDefects[static_cast<std::size_t>(2 * line - 1)].fault, LineFault::Missing);
  }
}

TEST(CheckSquare, AFirstLineThatGivesNoUsableCountStopsTheCheck) {
  const TempDir dir;
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"", 0}, {"\r\n1 2\r\n2 1\r\n", 0}, {"1\r\n1\r\n", 1}};
  for (const auto& [text, count] : cases) {
    SCOPED_TRACE(text);
    const CheckReport report = CheckFile(dir.Write("f", text), std::nullopt);
    EXPECT_FALSE(report.Balanced());
    EXPECT_EQ(report.lineDefects,
              (std::vector<LineDefect>{{1, LineFault::UnusableCount, {count}}}));
    EXPECT_TRUE(report.pairDefects.empty());
  }
  std::string eightySix;
  for (int k = 1; k <= 86; ++k)
    eightySix += std::to_string(k) + " ";
  const CheckReport report = CheckFile(dir.Write("f", eightySix), std::nullopt);
  // With no usable count the check ends at once, so there is one finding, and the summary has
  // neither a stimulus count nor a verdict on balance. The blank after 86 is not taken as another
  // token.
  EXPECT_EQ(Messages(report, "f"),
            (std::vector<std::string>{
                "f:1: error: holds 86 numbers, no stimulus count from 2 to 85 (give N to check "
                "against)",
                "f: square of 1 line; no stimulus count to check it against"}));
}

TEST(CheckSquare, ADigramBalancedSquareWhoseColumnsAreNotBalancedIsNotLatin) {
  const TempDir dir;
  const CheckReport report = CheckFile(dir.Write("lab.txt", NotLatin), 6);
  EXPECT_TRUE(report.DigramBalanced());
  EXPECT_FALSE(report.Latin());
  EXPECT_FALSE(report.Balanced());
  EXPECT_TRUE(report.lineDefects.empty());
  const std::vector<ColumnDefect> second = {
      {2, 1, 3, {2, 3, 5}}, {2, 2, 2, {1, 4}}, {2, 4, 0, {}}, {2, 5, 0, {}}, {2, 6, 0, {}}};
  // Has to stop the test if it fails, because the range below takes five elements from the start
  // of the vector.
  ASSERT_GE(report.columnDefects.size(), second.size());
  EXPECT_EQ(
      std::vector<ColumnDefect>(report.columnDefects.begin(), report.columnDefects.begin() + 5),
      second);
  EXPECT_EQ(report.columnDefects.size(), 16u) << "columns 3, 4 and 5 are off too";
  const std::vector<std::string> messages = Messages(report, "lab.txt");
  // The lines, the line count and the pairs are all in order, so the first message is already
  // about a column.
  EXPECT_EQ(messages.front(),
            "lab.txt: error: column 2: 1 stands 3 times (lines 2, 3, 5), expected once");
  EXPECT_EQ(messages[2], "lab.txt: error: column 2: 4 stands never, expected once");
  EXPECT_EQ(messages.back(),
            "lab.txt: 6 stimuli; square of 6 lines, each usable; digram-balanced, not Latin");
}

TEST(CheckSquare, SquaresMadeByOtherMeansAreBalancedAndLatin) {
  struct Case {
    const char* name;
    const char* text;
    int n;
    const char* summary;
  };
  // The first square does not follow the generator's pattern, yet its 4 lines of 3 steps cover all
  // 12 ordered pairs once. One stimulus is an odd count, so two lines are expected; there are no
  // pairs to count, and 1 stands in column 1 twice, as it should.
  const std::vector<Case> cases = {
      {"the four rows of quorvel's title screen", "1 2 3 4\r\n3 1 4 2\r\n4 3 2 1\r\n2 4 1 3\r\n", 4,
       "4 stimuli; square of 4 lines, each usable; digram-balanced and Latin"},
      {"a single stimulus: two lines of it", "1\r\n1\r\n", 1,
       "1 stimulus; square of 2 lines, each usable; digram-balanced and Latin"},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckReport report = CheckFile(dir.Write("f", c.text), c.n);
    EXPECT_TRUE(report.Balanced());
    // The whole list is compared, so this also shows that no finding comes before the summary.
    EXPECT_EQ(Messages(report, "f"), std::vector<std::string>{std::string("f: ") + c.summary});
  }
}

TEST(CheckSquare, ALatinSquareWhosePairsAreNotBalancedSaysWhich) {
  // A cyclic square: Latin, but 1 is followed by 2 on every line.
  const TempDir dir;
  const CheckReport report =
      CheckFile(dir.Write("f", "1 2 3 4\r\n2 3 4 1\r\n3 4 1 2\r\n4 1 2 3\r\n"), 4);
  EXPECT_TRUE(report.Latin());
  EXPECT_FALSE(report.DigramBalanced());
  EXPECT_EQ(Summary(report),
            "4 stimuli; square of 4 lines, each usable; Latin, not digram-balanced");
}

// -------------------------------------------------------------- text rules

TEST(ReadSquareFile, ReadsWithQuorvelsTextRules) {
  struct Case {
    const char* name;
    std::string text;
  };
  // All these texts must read as one and the same balanced square. A plus sign, a $ in front and a
  // leading zero are allowed: "+1", "$4", "$03" and "$2" are read as 1, 4, 3 and 2.
  const std::vector<Case> balanced = {
      {"LF alone", "1 2 4 3\n2 3 1 4\n3 4 2 1\n4 1 3 2\n"},
      {"CR alone", "1 2 4 3\r2 3 1 4\r3 4 2 1\r4 1 3 2\r"},
      {"mixed line ends, none after the last", "1 2 4 3\r\n2 3 1 4\n3 4 2 1\r4 1 3 2"},
      {"blanks and tabs around numbers",
       "  1\t2  4 3 \r\n\t2 3 1 4\t\r\n3 4 2 1  \r\n 4 1 3 2\r\n"},
      {"Ctrl-Z ends the file", std::string(FourStimuli) + "\x1a" + "9 9 9\r\n"},
      {"Ctrl-Z in place of the last line end", "1 2 4 3\r\n2 3 1 4\r\n3 4 2 1\r\n4 1 3 2\x1a\r\n"},
      {"empty lines at the end", std::string(FourStimuli) + "\r\n  \r\n\n"},
      {"the integer token syntax", "+1 2 $4 3\r\n2 $03 1 4\r\n3 4 2 1\r\n4 1 3 $2\r\n"},
  };
  const TempDir dir;
  for (const Case& c : balanced) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write("f", c.text);
    const CheckReport report = CheckFile(path, 4);
    EXPECT_TRUE(report.Balanced());
    EXPECT_EQ(report.lines, 4);
  }
  // Ctrl-Z in the middle of the square cuts it short.
  const CheckReport cut = CheckFile(dir.Write("f",
                                              "1 2 4 3\r\n2 3 1 4\r\n\x1a"
                                              "3 4 2 1\r\n4 1 3 2\r\n"),
                                    4);
  // Only the two lines before the Ctrl-Z count. The literal is broken after \x1a because the
  // escape would otherwise take the following 3 as one more hex digit.
  EXPECT_EQ(cut.lines, 2);
  // An empty line inside the square is a line of it.
  const CheckReport gap =
      CheckFile(dir.Write("f", "1 2 4 3\r\n2 3 1 4\r\n\r\n3 4 2 1\r\n4 1 3 2\r\n"), 4);
  EXPECT_EQ(gap.lines, 5);
  // The empty line gets a length defect but no list of missing numbers, and unlike empty lines at
  // the end it counts towards the total.
  EXPECT_EQ(gap.lineDefects, (std::vector<LineDefect>{{3, LineFault::WrongLength, {0}}}));
}

TEST(ReadSquareFile, AFileThatCannotBeReadIsAFailureNotADefect) {
  const TempDir dir;
  struct Case {
    std::string path;
    int code;
    const char* reason;
  };
  // The empty name in the last row is meant to give the path of the temporary folder itself, which
  // exists but is no file.
  const std::vector<Case> cases = {
      {dir.Path("absent.txt"), 2, "no such file"},
      {dir.Path("no-folder/square.txt"), 3, "no such folder"},
      {dir.Path(""), 5, "is a folder, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const SquareFile file = ReadSquareFile(c.path);
    // Ends the test if the read succeeded, as the following lines use the optional's value without
    // testing it again.
    ASSERT_TRUE(file.failure.has_value());
    EXPECT_EQ(file.failure->line, 0);
    EXPECT_EQ(file.failure->code, c.code);
    EXPECT_EQ(file.failure->reason, c.reason);
  }
}

}  // namespace
}  // namespace squarecheck
