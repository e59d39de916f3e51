/*
 * Writes small square files by hand into a temporary folder, has them checked, and compares the
 * report's fields and the messages built from it. The tests reach the report through CheckFile,
 * which expects a readable file, and the text through Messages, which puts findings before summary
 * and totals. The expected values come from counting by hand: for an even number n a square has n
 * lines, each ordered pair follows once and each number stands once in each column; for an odd n
 * all three double. The last test calls the checker itself, since there the failure is what
 * counts.
 */
#include "squares/square_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "square_files.h"
#include "squares/findings.h"
#include "support/temp_dir.h"

namespace squarecheck {
namespace {

using digramsquare::testfiles::FiveStimuli;
using digramsquare::testfiles::FourStimuli;
using digramsquare::testfiles::NotLatin;
using support::TempDir;

CheckReport CheckFile(const std::string& path, std::optional<int> n) {
  const SquareFileCheck check = CheckSquareFile(path, n);
  EXPECT_FALSE(check.failure.has_value()) << path;
  return check.report;
}

// What digram-square --check writes for the report: its findings, then the
// summary with the totals, one a line.
std::vector<std::string> Messages(const CheckReport& report, const std::string& file) {
  const findings::FileFindings found = DescribeReport(report);
  // Findings come first and the summary last, so front() is the first defect and back() the
  // summary. Totals brings its own separator and is empty when there is nothing to count: a
  // balanced square has the bare summary as its one message.
  const std::string text = findings::FormatFindings(file, found) + file + ": " + Summary(report) +
                           findings::Totals(found.errors, found.warnings) + "\n";
  std::vector<std::string> messages;
  // The loop relies on a line feed at the very end of the text. Without it find would give npos,
  // end + 1 would wrap round to 0, and the splitting would start over without end.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    messages.push_back(text.substr(start, end - start));
    start = end + 1;
  }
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
  // Six pairs, four places in the columns and the summary make 11 messages; the column findings
  // therefore begin at index 6.
  ASSERT_EQ(messages.size(), 11u);
  EXPECT_EQ(messages[0],
            "swapped.txt: error: 1 then 3 follows 2 times (lines 2, 4), expected once");
  EXPECT_EQ(messages[1], "swapped.txt: error: 1 then 4 follows never, expected once");
  EXPECT_EQ(messages[6],
            "swapped.txt: error: column 2: 1 stands 2 times (lines 2, 4), expected once");
  EXPECT_EQ(messages[10],
            "swapped.txt: 4 stimuli; square of 4 lines, each usable; "
            "neither digram-balanced nor Latin; 10 errors");
}

TEST(CheckSquare, AMissingLineShowsAsTheLineCountAndThePairsItHeld) {
  const TempDir dir;
  std::string text = FiveStimuli;
  const std::string seventh = "5 4 1 3 2\r\n";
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
    // The 10 errors are the line count, the four pairs of 5 4 1 3 2 and five column places, one
    // for each number the lost line had put in its column.
    EXPECT_EQ(messages.back(),
              "missing.txt: 5 stimuli; square of 9 lines (10 expected), each usable; "
              "neither digram-balanced nor Latin; 10 errors");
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
  EXPECT_FALSE(report.Balanced());
  // One line can carry several faults, each an entry of its own: 3 4 4 1 holds 4 twice and so has
  // no place left for 2.
  const std::vector<LineDefect> expected = {{3, LineFault::Repeated, {4}},
                                            {3, LineFault::Missing, {2}}};
  EXPECT_EQ(report.lineDefects, expected);
  // The pairs it broke are reported too: 4 then 2 and 2 then 1 no longer follow.
  EXPECT_NE(
      std::find(report.pairDefects.begin(), report.pairDefects.end(), PairDefect{4, 2, 0, {}}),
      report.pairDefects.end());
  const std::vector<std::string> messages = Messages(report, "repeated.txt");
  EXPECT_EQ(messages[0], "repeated.txt:3: error: stands more than once: 4");
  EXPECT_EQ(messages[1], "repeated.txt:3: error: missing from 1 to 4: 2");
  // quorvel takes such a line, and presents 4 twice.
  EXPECT_EQ(report.unusableLines, 0);
}

struct LineCase {
  const char* name;
  const char* secondLine;  // replaces "2 3 1 4" in FourStimuli
  std::vector<LineDefect> expected;
  const char* firstMessage;
};

TEST(CheckSquare, EachKindOfBrokenLineIsReportedWithItsLineNumber) {
  // In 2 1.0 1e0 4 the tokens at places 2 and 3 are bad, and the numbers 1 and 3 are then missing.
  // A line with no token at all has only its length reported, not all four numbers as missing.
  // 65537 is 65536 + 1: cut to 16 bits it would pass for the 1 the line lacks, so it has to be
  // compared whole.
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
    // Each of these faults makes the line unusable, unlike a number that is merely repeated.
    EXPECT_EQ(report.unusableLines, 1);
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
  struct Case {
    std::string text;
    std::int64_t count;
    // The lines are still counted, as with a count: the empty ones too, but
    // those at the end.
    std::int64_t lines;
  };
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"\r\n1 2\r\n2 1\r\n", 0, 3},
      {"1\r\n1\r\n", 1, 2},
      {"1\r\n\r\n\r\n2 1\r\n\r\n", 1, 4},
      {"\r\n\r\n1 2\r\n", 0, 3},
  };
  for (const auto& [text, count, lines] : cases) {
    SCOPED_TRACE(text);
    const CheckReport report = CheckFile(dir.Write("f", text), std::nullopt);
    EXPECT_EQ(report.lines, lines);
    EXPECT_FALSE(report.Balanced());
    EXPECT_EQ(report.lineDefects,
              (std::vector<LineDefect>{{1, LineFault::UnusableCount, {count}}}));
    EXPECT_TRUE(report.pairDefects.empty());
  }
  std::string eightySix;
  for (int k = 1; k <= 86; ++k)
    eightySix += std::to_string(k) + " ";
  const CheckReport report = CheckFile(dir.Write("f", eightySix), std::nullopt);
  EXPECT_EQ(Messages(report, "f"),
            (std::vector<std::string>{
                "f:1: error: holds 86 numbers, no stimulus count from 2 to 85 (give N to check "
                "against)",
                "f: square of 1 line; no stimulus count to check it against; 1 error"}));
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
  ASSERT_GE(report.columnDefects.size(), second.size());
  EXPECT_EQ(
      std::vector<ColumnDefect>(report.columnDefects.begin(), report.columnDefects.begin() + 5),
      second);
  // Column 2 gives 5 defects, columns 3 and 4 give 4 each and column 5 gives 3, which makes 16;
  // columns 1 and 6 hold each number once.
  EXPECT_EQ(report.columnDefects.size(), 16u) << "columns 3, 4 and 5 are off too";
  const std::vector<std::string> messages = Messages(report, "lab.txt");
  EXPECT_EQ(messages.front(),
            "lab.txt: error: column 2: 1 stands 3 times (lines 2, 3, 5), expected once");
  EXPECT_EQ(messages[2], "lab.txt: error: column 2: 4 stands never, expected once");
  EXPECT_EQ(messages.back(),
            "lab.txt: 6 stimuli; square of 6 lines, each usable; digram-balanced, not Latin; "
            "16 errors");
}

TEST(CheckSquare, SquaresMadeByOtherMeansAreBalancedAndLatin) {
  struct Case {
    const char* name;
    const char* text;
    int n;
    const char* summary;
  };
  // The count of 1 has to be given, since a first line with a single number yields none; being
  // odd, it calls for two lines, and there are no pairs to weigh. The four-line square is not the
  // one BuildSquare gives, so the check must judge the counts and not a fixed layout.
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
    EXPECT_EQ(Messages(report, "f"), std::vector<std::string>{std::string("f: ") + c.summary});
  }
}

TEST(CheckSquare, ALatinSquareWhosePairsAreNotBalancedSaysWhich) {
  // A cyclic square: Latin, but 1 is followed by 2 on every line.
  const TempDir dir;
  const CheckReport report =
      CheckFile(dir.Write("f", "1 2 3 4\r\n2 3 4 1\r\n3 4 1 2\r\n4 1 2 3\r\n"), 4);
  // Each column holds 1 to 4 once, but 1-2, 2-3, 3-4 and 4-1 follow three times each and the other
  // eight ordered pairs never. The two verdicts are reached apart, so one can hold without the
  // other.
  EXPECT_TRUE(report.Latin());
  EXPECT_FALSE(report.DigramBalanced());
  EXPECT_EQ(Summary(report),
            "4 stimuli; square of 4 lines, each usable; Latin, not digram-balanced");
}

// ------------------------------------------------------------------ bounds

TEST(CheckSquare, KeepsTwentyDefectsOfAKindAndCountsTheRest) {
  const TempDir dir;
  std::string text;
  for (int k = 0; k < 1000; ++k)
    text += "1 2 3\r\n";
  const CheckReport report = CheckFile(dir.Write("f", text), 4);
  EXPECT_EQ(report.lines, 1000);
  EXPECT_EQ(report.unusableLines, 1000);
  EXPECT_EQ(report.lineFaults[static_cast<std::size_t>(LineFault::WrongLength)], 1000);
  EXPECT_EQ(report.lineFaults[static_cast<std::size_t>(LineFault::Missing)], 1000);
  // Twenty are kept for each of the two faults, not twenty in all, while the counters above still
  // run to 1000.
  ASSERT_EQ(report.lineDefects.size(), 40u);
  EXPECT_EQ(report.lineDefects.back(), (LineDefect{20, LineFault::Missing, {4}}));
  // Of the 12 ordered pairs only 1-2 and 2-3 follow, 1000 times each; of the
  // 16 places in the columns, 3 are taken, 1000 times each.
  EXPECT_EQ(report.pairFaults, 12);
  EXPECT_EQ(report.columnFaults, 16);
  EXPECT_EQ(report.pairDefects.front(),
            (PairDefect{1, 2, 1000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}));

  const std::vector<std::string> messages = Messages(report, "f");
  // 40 kept line defects, 2 lines that count the rest, 1 for the number of lines, 12 pairs, 16
  // column places and the summary make 72. The total in the summary counts what was found and not
  // what is shown: 2000 + 1 + 12 + 16 = 2029.
  ASSERT_EQ(messages.size(), 40u + 2 + 1 + 12 + 16 + 1);
  EXPECT_EQ(messages[38], "f:20: error: holds 3 numbers, expected 4");
  EXPECT_EQ(messages[39], "… and 980 more like it");
  EXPECT_EQ(messages[40], "f:20: error: missing from 1 to 4: 4");
  EXPECT_EQ(messages[41], "… and 980 more like it");
  EXPECT_EQ(messages[42], "f: error: 1000 lines, expected 4 for 4 stimuli");
  EXPECT_EQ(messages[43],
            "f: error: 1 then 2 follows 1000 times (lines 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, …), "
            "expected once");
  EXPECT_EQ(messages.back(),
            "f: 4 stimuli; square of 1000 lines (4 expected), 1000 not usable; neither "
            "digram-balanced nor Latin; 2029 errors");
}

TEST(CheckSquare, ListsAtMostTenValuesOfALineAndCountsTheRest) {
  const TempDir dir;
  std::string line = "1 2 3 4";
  // Twelve bad tokens at the odd places 5 to 27 and the numbers 100 to 111 at the even places 6 to
  // 28: with the first four, 28 tokens. Both lists keep ten values and leave 2 over, the last
  // member of the expected defects. Since 1 to 4 all stand in the line, none is missing.
  for (int k = 0; k < 12; ++k)
    line += " x " + std::to_string(100 + k);
  const std::string path = dir.Write("f", line + "\r\n2 3 1 4\r\n3 4 2 1\r\n4 1 3 2\r\n");
  const CheckReport report = CheckFile(path, 4);
  const std::vector<LineDefect> expected = {
      {1, LineFault::WrongLength, {28}},
      {1, LineFault::BadToken, {5, 7, 9, 11, 13, 15, 17, 19, 21, 23}, 2},
      {1, LineFault::OutOfRange, {100, 101, 102, 103, 104, 105, 106, 107, 108, 109}, 2}};
  EXPECT_EQ(report.lineDefects, expected);
  const std::vector<std::string> messages = Messages(report, "f");
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[1],
            "f:1: error: tokens 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, … (12 in all) are not "
            "integers");
  EXPECT_EQ(messages[2],
            "f:1: error: outside 1 to 4: 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, … "
            "(12 in all)");
}

// -------------------------------------------------------------- text rules

TEST(CheckSquareFile, ReadsWithQuorvelsTextRules) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The literals are split after \x1a where a digit follows, as that digit would otherwise be
  // taken into the hexadecimal escape. In the last text $ marks a hexadecimal number, so $03 is 3
  // and $2 is 2.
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
  EXPECT_EQ(cut.lines, 2);
  // An empty line inside the square is a line of it.
  const CheckReport gap =
      CheckFile(dir.Write("f", "1 2 4 3\r\n2 3 1 4\r\n\r\n3 4 2 1\r\n4 1 3 2\r\n"), 4);
  EXPECT_EQ(gap.lines, 5);
  EXPECT_EQ(gap.lineDefects, (std::vector<LineDefect>{{3, LineFault::WrongLength, {0}}}));
  // Its pairs still follow as often as they should; the square is not
  // digram-balanced for that, having a line more than a square has.
  EXPECT_TRUE(gap.pairDefects.empty());
  EXPECT_FALSE(gap.DigramBalanced());
  EXPECT_FALSE(gap.Latin());
  EXPECT_EQ(Summary(gap), "4 stimuli; square of 5 lines (4 expected), 1 not usable; neither "
                          "digram-balanced nor Latin");
}

TEST(CheckSquareFile, AFileThatCannotBeReadIsAFailureNotADefect) {
  const TempDir dir;
  struct Case {
    std::string path;
    int code;
    const char* reason;
  };
  // With an empty name Path gives the temporary folder itself, which exists but is no file.
  const std::vector<Case> cases = {
      {dir.Path("absent.txt"), 2, "no such file"},
      {dir.Path("no-folder/square.txt"), 3, "no such folder"},
      {dir.Path(""), 5, "is a folder, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const SquareFileCheck check = CheckSquareFile(c.path, 4);
    ASSERT_TRUE(check.failure.has_value());
    EXPECT_EQ(check.failure->line, 0);
    EXPECT_EQ(check.failure->code, c.code);
    EXPECT_EQ(check.failure->reason, c.reason);
  }
}

}  // namespace
}  // namespace squarecheck
