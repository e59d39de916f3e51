/*
 * Checks that generated squares come out exactly as expected and that the checker reports what is
 * wrong in damaged ones. The generator tests format a square as text, write it to a temporary
 * folder and read it back, so building, writing, reading and checking all have to agree. The
 * checker tests start from a small valid square, damage one thing and compare the report field by
 * field, then the messages made from it. The last tests turn to the reader: line ends, Ctrl-Z,
 * number syntax and paths that cannot be opened. Tests share only constant text; those that need
 * files make their own folder.
 */
#include "digram_square.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace digramsquare {
namespace {

using support::TempDir;

// The square BuildSquare(4) gives, written out by hand.
constexpr const char* FourStimuli =
    "1 2 4 3\r\n"
    "2 3 1 4\r\n"
    "3 4 2 1\r\n"
    "4 1 3 2\r\n";

// The square BuildSquare(5) gives: five shifted orders, then the same read backwards.
constexpr const char* FiveStimuli =
    "1 2 5 3 4\r\n"
    "2 3 1 4 5\r\n"
    "3 4 2 5 1\r\n"
    "4 5 3 1 2\r\n"
    "5 1 4 2 3\r\n"
    "4 3 5 2 1\r\n"
    "5 4 1 3 2\r\n"
    "1 5 2 4 3\r\n"
    "2 1 3 5 4\r\n"
    "3 2 4 1 5\r\n";

// A read failure is recorded with EXPECT, because GoogleTest's ASSERT macros return without a
// value and so work only in functions that return void. The check still runs on whatever lines
// were read, so further expectations may fail after it. With an empty n, CheckSquare takes the
// count from the first line.
CheckReport CheckFile(const std::string& path, std::optional<int> n) {
  const SquareFile file = ReadSquareFile(path);
  EXPECT_FALSE(file.failure.has_value()) << path;
  return CheckSquare(file.lines, n);
}

// Writes the square, reads it back through the file reader and checks it, both
// against its size and against the count its first line gives.
void ExpectBalancedOnFile(const TempDir& dir, const Square& square, int n) {
  // One text serves both passes: with n given, and with an empty optional, where the first line
  // must lead to the same n. The file name is the same on every call, so a caller must not expect
  // an earlier square to be still there.
  const std::string text = FormatSquare(square);
  const std::string path = dir.Write("square.txt", text);
  for (const std::optional<int> given : {std::optional<int>(n), std::optional<int>()}) {
    const CheckReport report = CheckFile(path, given);
    EXPECT_TRUE(report.Balanced()) << "N given: " << given.has_value() << "\n" << text;
    EXPECT_EQ(report.stimuli, n);
    // The line count is written out instead of taken from LinesFor, so that an error in that
    // function cannot hide here: 4 stimuli must give 4 lines, 5 must give 10.
    EXPECT_EQ(report.lines, n % 2 == 0 ? n : 2 * n);
  }
}

// Compares exact text, since many other squares would also pass as balanced. For 3 stimuli the
// first order is 1 2 3; each further order adds one to every number, with 3 going back to 1, and
// then the three orders follow read backwards, so 1 2 3 returns as 3 2 1.
TEST(BuildSquare, WritesThreeStimuliExactlyAsQuorvelReadsThem) {
  EXPECT_EQ(FormatSquare(BuildSquare(3)),
            "1 2 3\r\n2 3 1\r\n3 1 2\r\n"
            "3 2 1\r\n1 3 2\r\n2 1 3\r\n");
  EXPECT_EQ(FormatSquare(BuildSquare(4)), FourStimuli);
  EXPECT_EQ(FormatSquare(BuildSquare(5)), FiveStimuli);
}

// The layout is tested on the text itself, because the reader accepts extra blanks and other line
// ends and would let a different layout through.
TEST(BuildSquare, EveryCountFrom2To85IsBalancedOnceWrittenAndReadBack) {
  const TempDir dir;
  // regex_match has to match the whole line, so "1 2 4 3" passes, while "01 2", a double blank or
  // a blank at either end fails.
  const std::regex numbers("[1-9][0-9]*( [1-9][0-9]*)*");
  for (int n = MinStimuli; n <= MaxStimuli; ++n) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const Square square = BuildSquare(n);
    // Single blanks, none after the last number, CR LF after every line.
    const std::string text = FormatSquare(square);
    // This must stop the test and not merely record a failure. If the last line had no CR LF, find
    // would return npos, npos + 2 would wrap round to 1, and the loop below would never end.
    ASSERT_TRUE(text.ends_with("\r\n"));
    int lines = 0;
    for (std::size_t start = 0; start < text.size(); ++lines) {
      const std::size_t end = text.find("\r\n", start);
      EXPECT_TRUE(std::regex_match(text.substr(start, end - start), numbers))
          << text.substr(start, end - start);
      start = end + 2;
    }
    EXPECT_EQ(lines, LinesFor(n));
    ExpectBalancedOnFile(dir, square, n);
  }
}

// Looks only at balance, never at particular numbers, so any one-for-one renaming of the stimuli
// passes. The seeds include both ends of the 64-bit range, 0 and all bits set.
TEST(Relabel, KeepsEveryCountBalancedWhateverTheSeed) {
  const TempDir dir;
  for (int n = MinStimuli; n <= MaxStimuli; ++n) {
    for (const std::uint64_t seed : {0ull, 1ull, 20240607ull, 0xFFFFFFFFFFFFFFFFull}) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", seed = " + std::to_string(seed));
      ExpectBalancedOnFile(dir, Relabel(BuildSquare(n), seed), n);
    }
  }
}

TEST(Relabel, TheSameSeedGivesTheSameSquareAndOthersDiffer) {
  // Twelve labels can be arranged in 479001600 ways, so two seeds giving the same square by chance
  // is very unlikely; with 2 labels there would be just two arrangements. The seeds are fixed, so
  // the result does not vary from run to run.
  const Square plain = BuildSquare(12);
  EXPECT_EQ(Relabel(plain, 42), Relabel(plain, 42));
  EXPECT_NE(Relabel(plain, 42), Relabel(plain, 43));
  EXPECT_NE(Relabel(plain, 42), plain);
}

TEST(Relabel, TheGeneratorIsSplitmix64) {
  // The published first outputs for the state 1234567: a wrong constant or
  // shift would change the square every documented seed stands for.
  std::uint64_t state = 1234567;
  // The values need an unsigned type: the third and the fifth are above 9223372036854775807, the
  // largest signed 64-bit number.
  const std::array<std::uint64_t, 5> expected = {6457827717110365317ull, 3203168211198807973ull,
                                                 9817491932198370423ull, 4593380528125082431ull,
                                                 16408922859458223821ull};
  // All five values come from the one variable state, so each call has to advance it in place. The
  // order of the array is therefore part of the test.
  for (const std::uint64_t value : expected)
    EXPECT_EQ(NextRandom(state), value);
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

  // Each pair defect gives one message. A count of 0 is worded "never" and has no list of lines,
  // as there is none to name.
  const std::vector<std::string> messages = DescribeReport(report, "swapped.txt");
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0], "swapped.txt: 1 then 3 follows 2 times (lines 2, 4), expected once");
  EXPECT_EQ(messages[1], "swapped.txt: 1 then 4 follows never, expected once");
}

TEST(CheckSquare, AMissingLineShowsAsTheLineCountAndThePairsItHeld) {
  const TempDir dir;
  std::string text = FiveStimuli;
  const std::string seventh = "5 4 1 3 2\r\n";
  // The line has to occur in the text exactly as written: if find returned npos, erase would throw
  // std::out_of_range.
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
    const std::vector<std::string> messages = DescribeReport(report, "missing.txt");
    ASSERT_FALSE(messages.empty());
    // The line count is reported ahead of the pairs, so the likely cause is read before its
    // effects.
    EXPECT_EQ(messages[0], "missing.txt: 9 lines, expected 10 for 5 stimuli");
    EXPECT_EQ(messages[1], "missing.txt: 1 then 3 follows once (line 8), expected 2 times");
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
  const std::vector<LineDefect> expected = {{3, LineFault::Repeated, {4}},
                                            {3, LineFault::Missing, {2}}};
  // One line can have several defects. They follow the order of the LineFault values, so Repeated
  // comes before Missing.
  EXPECT_EQ(report.lineDefects, expected);
  // The pairs it broke are reported too: 4 then 2 and 2 then 1 no longer follow.
  EXPECT_NE(
      std::find(report.pairDefects.begin(), report.pairDefects.end(), PairDefect{4, 2, 0, {}}),
      report.pairDefects.end());
  const std::vector<std::string> messages = DescribeReport(report, "repeated.txt");
  EXPECT_EQ(messages[0], "repeated.txt:3: stands more than once: 4");
  EXPECT_EQ(messages[1], "repeated.txt:3: missing from 1 to 4: 2");
}

// One row of the table below. The expected defects are compared in full, but only the first
// message is, so the wording for later defects of a row is not covered here.
struct LineCase {
  const char* name;
  const char* secondLine;  // replaces "2 3 1 4" in FourStimuli
  std::vector<LineDefect> expected;
  const char* firstMessage;
};

TEST(CheckSquare, EachKindOfBrokenLineIsReportedWithItsLineNumber) {
  // Some rows show where faults stop or combine. "2 3 1 4 5" lacks none of 1 to 4, so it has no
  // Missing entry, and a line without tokens reports its length alone. 65537 is 65536 + 1: cut to
  // 16 bits it would become 1 and make the line look correct.
  const std::vector<LineCase> cases = {
      {"bad token",
       "2 3 x 4",
       {{2, LineFault::BadToken, {3}}, {2, LineFault::Missing, {1}}},
       "f:2: token 3 is not an integer"},
      {"two bad tokens",
       "2 1.0 1e0 4",
       {{2, LineFault::BadToken, {2, 3}}, {2, LineFault::Missing, {1, 3}}},
       "f:2: tokens 2, 3 are not integers"},
      {"out of range",
       "2 3 0 4",
       {{2, LineFault::OutOfRange, {0}}, {2, LineFault::Missing, {1}}},
       "f:2: outside 1 to 4: 0"},
      {"short",
       "2 3 1",
       {{2, LineFault::WrongLength, {3}}, {2, LineFault::Missing, {4}}},
       "f:2: holds 3 numbers, expected 4"},
      {"long",
       "2 3 1 4 5",
       {{2, LineFault::WrongLength, {5}}, {2, LineFault::OutOfRange, {5}}},
       "f:2: holds 5 numbers, expected 4"},
      {"empty", "", {{2, LineFault::WrongLength, {0}}}, "f:2: holds 0 numbers, expected 4"},
      {"blank only",
       " \t ",
       {{2, LineFault::WrongLength, {0}}},
       "f:2: holds 0 numbers, expected 4"},
      {"beyond 16 bits",
       "2 3 65537 4",
       {{2, LineFault::OutOfRange, {65537}}, {2, LineFault::Missing, {1}}},
       "f:2: outside 1 to 4: 65537"},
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
    EXPECT_EQ(DescribeReport(report, "f").front(), c.firstMessage);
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
  // 86 is one above the largest count. The blank after the last number adds no token, so the line
  // holds exactly 86.
  std::string eightySix;
  for (int k = 1; k <= 86; ++k)
    eightySix += std::to_string(k) + " ";
  const CheckReport report = CheckFile(dir.Write("f", eightySix), std::nullopt);
  EXPECT_EQ(DescribeReport(report, "f"),
            std::vector<std::string>{
                "f:1: holds 86 numbers, no stimulus count from 2 to 85 (give N to check against)"});
}

TEST(CheckSquare, ABalancedSquareSaysSo) {
  // AsFileLines hands the square straight to the checker, so this test does not depend on writing
  // or reading a file. A balanced square gives one message, not an empty list.
  const CheckReport report = CheckSquare(AsFileLines(BuildSquare(4)), 4);
  EXPECT_EQ(DescribeReport(report, "sq.txt"),
            std::vector<std::string>{"sq.txt: balanced digram square for 4 stimuli, 4 lines"});
}

// -------------------------------------------------------------- text rules

TEST(ReadSquareFile, ReadsWithQuorvelsTextRules) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Every text here must read as the same square of four lines. In the last row "+1", "$4", "$03"
  // and "$2" count as 1, 4, 3 and 2, whereas "1.0" and "1e0" in the table of broken lines are no
  // integers.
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
  // The literal is split after \x1a because a hex escape takes in all hex digits that follow;
  // joined to the 3 it would be a different escape.
  EXPECT_EQ(cut.lines, 2);
  // An empty line inside the square is a line of it.
  const CheckReport gap =
      CheckFile(dir.Write("f", "1 2 4 3\r\n2 3 1 4\r\n\r\n3 4 2 1\r\n4 1 3 2\r\n"), 4);
  EXPECT_EQ(gap.lines, 5);
  // Only empty lines at the end are dropped. This one keeps its number 3 and moves the later lines
  // to 4 and 5.
  EXPECT_EQ(gap.lineDefects, (std::vector<LineDefect>{{3, LineFault::WrongLength, {0}}}));
}

TEST(ReadSquareFile, AFileThatCannotBeReadIsAFailureNotADefect) {
  const TempDir dir;
  struct Case {
    std::string path;
    int code;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {dir.Path("absent.txt"), 2, "no such file"},
      {dir.Path("no-folder/square.txt"), 3, "no such folder"},
      {dir.Path(""), 5, "is a folder, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const SquareFile file = ReadSquareFile(c.path);
    ASSERT_TRUE(file.failure.has_value());
    EXPECT_EQ(file.failure->line, 0);
    EXPECT_EQ(file.failure->code, c.code);
    EXPECT_EQ(file.failure->reason, c.reason);
  }
}

}  // namespace
}  // namespace digramsquare
