/*
 * Runs quorvel::CheckFiles on pairs of small files, a list of stimuli and a square of their
 * numbers, and compares the code, report and trouble text with what is expected. A table carries
 * the contents and report lines; its loop writes both files, fills their paths into the expected
 * lines and compares all or some of them. Codes 0 and 1 come with a report and no trouble text,
 * code 2 the other way round. The square is judged only when there are 1 to 85 stimuli.
 */
#include "presenter/filecheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "squares/digram_square.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"
#include "support/lines.h"

namespace {

using support::SplitLines;

constexpr std::string_view FourStimuli = "house\r\ncat\r\ntree\r\nriver\r\n";
// The four rows of the title screen: digram-balanced and Latin, and not the
// square digram-square makes.
constexpr std::string_view TitleSquare = "1 2 3 4\r\n3 1 4 2\r\n4 3 2 1\r\n2 4 1 3\r\n";
// Warnings leave this text and code 0 as they are and only add a tail, such as "; 2 warnings", so
// the cases append it to this constant.
constexpr std::string_view Good =
    "4 stimuli; square of 4 lines, each usable; digram-balanced and Latin";

// The number at the end makes each line differ, from s1 to s85 for Lines(85, "s"), so no warning
// about repeated stimuli gets into the cases on the limit of 85.
std::string Lines(int count, std::string_view each) {
  std::string text;
  for (int k = 0; k < count; ++k)
    text += std::string(each) + std::to_string(k + 1) + "\r\n";
  return text;
}

std::string Repeated(int count, std::string_view text) {
  std::string out;
  for (int k = 0; k < count; ++k)
    out += text;
  return out;
}

// The table fills the members by position, so a new member belongs at the end, with a default
// value; elsewhere it would shift the values of the existing rows.
struct CheckCase {
  const char* name;
  std::string stimuli;
  std::string square;
  // 1 as soon as the report holds an error, 0 when it holds no finding or only warnings.
  int code;
  // The lines of the report, {S} and {Q} standing for the two files' names:
  // all of them, or, when not `whole`, some of them in order and the summary.
  std::vector<std::string> report;
  // When false, `report` must still start with the real first line and end with the summary, as
  // the loop compares both ends exactly.
  bool whole = true;
  // Changed only by the row on long names, whose name has 41 characters, one past the 40 that the
  // warning speaks of.
  std::string stimuliName = "stimuli.txt";
};

// The report with the files' names in place of {S} and {Q}.
std::vector<std::string> Expected(const CheckCase& c, const std::string& stimuli,
                                  const std::string& square) {
  std::vector<std::string> lines;
  for (std::string line : c.report) {
    for (const auto& [mark, name] : {std::pair{"{S}", stimuli}, std::pair{"{Q}", square}}) {
      // Replaces the first occurrence of each mark, which is enough as no expected line names a
      // file twice. Lines with no mark, such as the summary, pass unchanged. The 3 below is the
      // length of either mark.
      if (const std::size_t at = line.find(mark); at != std::string::npos)
        line.replace(at, 3, name);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}


// The error totals follow from the square's rule: each ordered pair of neighbours, and each number
// in each column, occurs once in the n lines for an even n and twice in the 2n lines for an odd n.
// Dropping one line of the square for 5 gives 1 error for the line count, 4 for pairs and 5 for
// columns: 10. Four lines of four numbers against 5 stimuli give 8 for the lines themselves, 1 for
// the line count, 20 for pairs and 25 for columns: 54.
TEST(CheckFiles, ReportsEachErrorAndWarningWithItsFileAndLine) {
  const std::vector<CheckCase> cases = {
      {"a valid pair, read by the program's text rules (byte-order mark, LF and CR line ends, "
       "Ctrl-Z, hexadecimal numbers, tabs)",
       "\xEF\xBB\xBFhouse\ncat\rtree\r\nriver\r\n\x1aignored\r\n",
       "1\t2 3 $4\r\n3 1 4 2  \r\n4 3 2 1\n2 4 1 3\x1a 9 9",
       0,
       {std::string(Good)}},
      {"more than 85 stimuli",
       Lines(86, "s"),
       std::string(TitleSquare),
       1,
       {"{S}:86: error: more than 85 stimuli: a run ends here, before the square is read",
        "more than 85 stimuli (86 lines); square not checked; 1 error"}},
      {"the lines past 85 counted, not kept",
       Lines(300, "s"),
       std::string(TitleSquare),
       1,
       {"{S}:86: error: more than 85 stimuli: a run ends here, before the square is read",
        "more than 85 stimuli (300 lines); square not checked; 1 error"}},
      {"an empty 86th line, the last: its warning comes first",
       Lines(85, "s") + "\r\n",
       std::string(TitleSquare),
       1,
       {"{S}:86: warning: the last line is empty and counts as a stimulus",
        "{S}:86: error: more than 85 stimuli: a run ends here, before the square is read",
        "more than 85 stimuli (86 lines); square not checked; 1 error, 1 warning"}},
      {"85 stimuli and the 170 lines of their square",
       Lines(85, "s"),
       digramsquare::FormatSquare(digramsquare::BuildSquare(85)),
       0,
       {"85 stimuli; square of 170 lines, each usable; digram-balanced and Latin"}},
      {"an odd count's square of 2n lines; one line fewer",
       "a\rb\rc\rd\re\r",
       digramsquare::FormatSquare(digramsquare::BuildSquare(5)).substr(11),
       1,
       {"{Q}: error: 9 lines, expected 10 for 5 stimuli",
        "5 stimuli; square of 9 lines (10 expected), each usable; neither digram-balanced nor "
        "Latin; 10 errors"},
       false},
      {"a trailing empty stimulus line counts, and its warning comes first",
       std::string(FourStimuli) + "\r\n",
       std::string(TitleSquare),
       1,
       {"{S}:5: warning: the last line is empty and counts as a stimulus",
        "{Q}:1: error: holds 4 numbers, expected 5", "{Q}:1: error: missing from 1 to 5: 5",
        "{Q}: error: 4 lines, expected 10 for 5 stimuli",
        "5 stimuli; square of 4 lines (10 expected), 4 not usable; neither digram-balanced nor "
        "Latin; 54 errors, 1 warning"},
       false},
      {"an empty line before the last is an empty stimulus",
       "house\r\n\r\ncat\r\nriver\r\n",
       std::string(TitleSquare),
       0,
       {"{S}:2: warning: empty stimulus", std::string(Good) + "; 1 warning"}},
      {"at most 20 findings of a kind, then how many more",
       Repeated(24, "same\r\n"),
       digramsquare::FormatSquare(digramsquare::BuildSquare(24)),
       0,
       {"{S}:2: warning: the same stimulus as line 1: \"same\"",
        "{S}:21: warning: the same stimulus as line 1: \"same\"", "… and 3 more like it",
        "24 stimuli; square of 24 lines, each usable; digram-balanced and Latin; 23 warnings"},
       false},
      {"no stimuli",
       "",
       std::string(TitleSquare),
       1,
       {"{S}: error: no stimuli: a run ends here, before the square is read",
        "no stimuli; square not checked; 1 error"}},
      {"a line whose count is not the number of stimuli",
       std::string(FourStimuli),
       "1 2 3 4\r\n3 1 4\r\n4 3 2 1\r\n2 4 1 3\r\n",
       1,
       {"{Q}:2: error: holds 3 numbers, expected 4", "{Q}:2: error: missing from 1 to 4: 2",
        "{Q}: error: 4 then 2 follows never, expected once",
        "{Q}: error: column 4: 2 stands never, expected once",
        "4 stimuli; square of 4 lines, 1 not usable; neither digram-balanced nor Latin; 4 errors"}},
      {"a number outside 1 to n",
       std::string(FourStimuli),
       "1 2 3 4\r\n3 1 4 2\r\n4 3 2 5\r\n2 4 1 3\r\n",
       1,
       {"{Q}:3: error: outside 1 to 4: 5", "{Q}:3: error: missing from 1 to 4: 1",
        "{Q}: error: 2 then 1 follows never, expected once",
        "{Q}: error: column 4: 1 stands never, expected once",
        "4 stimuli; square of 4 lines, 1 not usable; neither digram-balanced nor Latin; 4 errors"}},
      {"a malformed number",
       std::string(FourStimuli),
       "1 2 3 4\r\n3 1 4 2\r\n4 3 2 1\r\n2 4 1 3x\r\n",
       1,
       {"{Q}:4: error: token 4 is not an integer", "{Q}:4: error: missing from 1 to 4: 3",
        "{Q}: error: 1 then 3 follows never, expected once",
        "{Q}: error: column 4: 3 stands never, expected once",
        "4 stimuli; square of 4 lines, 1 not usable; neither digram-balanced nor Latin; 4 errors"}},
      {"a square of too few lines: five stimuli need ten",
       "a\rb\rc\rd\re\r",
       "1 2 5 3 4\r\n2 3 1 4 5\r\n3 4 2 5 1\r\n4 5 3 1 2\r\n5 1 4 2 3\r\n",
       1,
       {"{Q}: error: 5 lines, expected 10 for 5 stimuli",
        "{Q}: error: 1 then 3 follows never, expected 2 times",
        "{Q}: error: column 1: 1 stands once (line 1), expected 2 times",
        "{Q}: error: column 4: 5 stands once (line 3), expected 2 times", "… and 5 more like it",
        "5 stimuli; square of 5 lines (10 expected), each usable; neither digram-balanced nor "
        "Latin; 36 errors"},
       false},
      {"an ordered pair that follows too often and too rarely",
       std::string(FourStimuli),
       "1 2 3 4\r\n3 1 4 2\r\n4 3 2 1\r\n2 1 4 3\r\n",
       1,
       {"{Q}: error: 1 then 3 follows never, expected once",
        "{Q}: error: 1 then 4 follows 2 times (lines 2, 4), expected once",
        "{Q}: error: 2 then 1 follows 2 times (lines 3, 4), expected once",
        "{Q}: error: 2 then 4 follows never, expected once",
        "{Q}: error: 4 then 1 follows never, expected once",
        "{Q}: error: 4 then 3 follows 2 times (lines 3, 4), expected once",
        "{Q}: error: column 2: 1 stands 2 times (lines 2, 4), expected once",
        "{Q}: error: column 2: 4 stands never, expected once",
        "{Q}: error: column 3: 1 stands never, expected once",
        "{Q}: error: column 3: 4 stands 2 times (lines 2, 4), expected once",
        "4 stimuli; square of 4 lines, each usable; neither digram-balanced nor Latin; 10 errors"}},
      {"a digram-balanced square that is not Latin",
       "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\n",
       "1 2 3 4 5 6\r\n2 1 3 6 5 4\r\n3 1 4 6 2 5\r\n4 2 6 1 5 3\r\n5 1 6 4 3 2\r\n"
       "6 3 5 2 4 1\r\n",
       1,
       {"{Q}: error: column 2: 1 stands 3 times (lines 2, 3, 5), expected once",
        "{Q}: error: column 2: 4 stands never, expected once",
        "{Q}: error: column 5: 5 stands 3 times (lines 1, 2, 4), expected once",
        "6 stimuli; square of 6 lines, each usable; digram-balanced, not Latin; 16 errors"},
       false},
      {"a name longer than a dialog keeps",
       std::string(FourStimuli),
       std::string(TitleSquare),
       0,
       {"{S}: warning: the name is longer than the 40 characters a file-name dialog keeps",
        std::string(Good) + "; 1 warning"},
       true,
       "stimuli-of-the-spring-term-experiment.txt"},
      {"a stimulus cut at 19 characters",
       "house\r\ncat\r\nthis line is longer than nineteen\r\nriver\r\n",
       std::string(TitleSquare),
       0,
       {"{S}:3: warning: longer than 19 characters; shown and recorded as \"this line is longer\"",
        std::string(Good) + "; 1 warning"}},
      {"an empty stimulus and one of blanks",
       "house\r\n\r\n   \r\nriver\r\n",
       std::string(TitleSquare),
       0,
       {"{S}:2: warning: empty stimulus", "{S}:3: warning: stimulus of blanks only",
        std::string(Good) + "; 2 warnings"}},
      {"a duplicated stimulus, equal in its first 19 characters",
       "house\r\nexactly19characters\r\nriver\r\nexactly19charactersX\r\n",
       std::string(TitleSquare),
       0,
       {"{S}:4: warning: longer than 19 characters; shown and recorded as "
        "\"exactly19characters\"",
        "{S}:4: warning: the same stimulus as line 2: \"exactly19characters\"",
        std::string(Good) + "; 2 warnings"}},
      {"characters the screen cannot show",
       "bell\a\r\ncat\r\nno\xC2\x85glyph\r\nriver\r\n",
       std::string(TitleSquare),
       0,
       {"{S}:1: warning: holds a character the screen cannot show: U+0007 (character 5)",
        "{S}:1: warning: holds a control character, recorded as it stands: U+0007 (character 5)",
        "{S}:3: warning: holds a character the screen cannot show: U+0085 (character 3)",
        "{S}:3: warning: holds a control character, recorded as it stands: U+0085 (character 3)",
        std::string(Good) + "; 4 warnings"}},
      {"an escape sequence, DEL and C1 controls: recorded as they stand; a tab is none",
       "\x1b]0;X\x07\r\nt\tab\r\ndel\x7f\xC2\x9B\r\nriver\r\n",
       std::string(TitleSquare),
       0,
       {"{S}:1: warning: holds a character the screen cannot show: U+0007 (character 6)",
        "{S}:1: warning: holds control characters, recorded as they stand: U+001B (character 1), "
        "U+0007 (character 6)",
        "{S}:3: warning: holds a character the screen cannot show: U+009B (character 5)",
        "{S}:3: warning: holds control characters, recorded as they stand: U+007F (character 4), "
        "U+009B (character 5)",
        std::string(Good) + "; 4 warnings"}},
      {"a line that is not UTF-8: its bytes read as code page 437",
       "caf\xe9\r\ncat\r\n\x80\x81 and more than nineteen\r\nriver\r\n",
       std::string(TitleSquare),
       0,
       {"{S}:1: warning: not UTF-8; shown and recorded as \"cafΘ\"",
        "{S}:3: warning: longer than 19 characters; shown and recorded as \"Çü and more than ni\"",
        "{S}:3: warning: not UTF-8; shown and recorded as \"Çü and more than ni\"",
        std::string(Good) + "; 3 warnings"}},
  };
  for (const CheckCase& c : cases) {
    // A failed EXPECT does not stop the loop, so the trace names the case a message belongs to.
    SCOPED_TRACE(c.name);
    const support::TempDir dir;
    const std::string stimuli = dir.Write(c.stimuliName, c.stimuli);
    const std::string square = dir.Write("square.txt", c.square);
    const quorvel::CheckOutcome outcome = quorvel::CheckFiles(stimuli, square);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.trouble, "");
    const std::vector<std::string> expected = Expected(c, stimuli, square);
    const std::vector<std::string> got = SplitLines(outcome.report);
    // Equal vectors mean no line too many, none missing and the same order; the search below
    // allows lines in between that the case leaves out.
    if (c.whole) {
      EXPECT_EQ(got, expected);
      continue;
    }
    // Fatal, unlike the checks around it, because front() and back() on an empty vector are
    // undefined. It ends the whole test, so later cases do not run either.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), expected.front());
    // The summary carries the totals, so a change in the number of unlisted findings shows up
    // here.
    EXPECT_EQ(got.back(), expected.back());
    auto at = got.begin();
    for (const std::string& line : expected) {
      // Searches from the last match on, so a line that stands only before it is not found. After
      // a miss `at` is the end and each later line fails too, so the first message is the one to
      // read.
      at = std::find(at, got.end(), line);
      EXPECT_NE(at, got.end()) << "missing, or out of order: " << line << "\n" << outcome.report;
    }
  }
}

TEST(CheckFiles, AFileThatCannotBeReadIsTroubleNotAFinding) {
  const support::TempDir dir;
  // Both files are valid, so that in the rows with a bad second file the check gets past the
  // stimuli and reaches it.
  const std::string stimuli = dir.Write("stimuli.txt", FourStimuli);
  const std::string square = dir.Write("square.txt", TitleSquare);
  const std::string absent = dir.Path("absent.txt");
  for (const auto& [first, second, trouble] :
       {std::tuple{absent, square, absent + ": no such file"},
        std::tuple{stimuli, absent, absent + ": no such file"},
        std::tuple{stimuli, dir.path(), dir.path() + ": is a folder, not a file"}}) {
    const quorvel::CheckOutcome outcome = quorvel::CheckFiles(first, second);
    EXPECT_EQ(outcome.code, 2);
    // No partial report, not even in the rows where the stimuli file can be read in full.
    EXPECT_EQ(outcome.report, "");
    EXPECT_EQ(outcome.trouble, trouble);
  }
}

}  // namespace
