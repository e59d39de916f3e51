/*
 * Checks how findings are counted, cut short and put into words. Add and AddUnworded fill a
 * FileFindings, whose totals cover each finding, while FormatFindings prints at most twenty of a
 * kind and one line for the rest. Totals then words the two sums for the end of a summary.
 */
#include "squares/findings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/lines.h"

namespace findings {
namespace {

using support::SplitLines;


// `count` findings of kind 0 on lines 1, 2, ..., each followed by one of kind 1.
FileFindings Interleaved(int count) {
  FileFindings list;
  for (int line = 1; line <= count; ++line) {
    Add(list, {Severity::Error, line, "a", 0});
    Add(list, {Severity::Warning, line, "b", 1});
  }
  return list;
}

TEST(FormatFindings, ShowsTwentyOfAKindThenHowManyMoreRightAfterTheTwentieth) {
  struct Case {
    int count;
    std::size_t lines;  // printed
    const char* more;   // the line after the twentieth of kind 0, or nothing
  };
  // Both kinds hold `count` findings, so up to twenty there are 2 * count lines, and beyond that 2
  // * 20 + 2 = 42. The twentieth error is at index 2 * 19 = 38, with its "more" line directly
  // behind it, ahead of the twentieth warning.
  for (const Case c : {Case{19, 38, nullptr},
                       {20, 40, nullptr},
                       {21, 42, "… and 1 more like it"},
                       {3000, 42, "… and 2980 more like it"}}) {
    SCOPED_TRACE(c.count);
    const FileFindings list = Interleaved(c.count);
    EXPECT_EQ(list.errors, c.count);
    EXPECT_EQ(list.warnings, c.count);
    EXPECT_EQ(list.ofKind[0], c.count);
    const std::vector<std::string> lines = SplitLines(FormatFindings("f", list));
    ASSERT_EQ(lines.size(), c.lines);
    EXPECT_EQ(lines[0], "f:1: error: a");
    EXPECT_EQ(lines[1], "f:1: warning: b");
    if (c.more == nullptr) continue;
    EXPECT_EQ(lines[38], "f:20: error: a");
    EXPECT_EQ(lines[39], c.more);
    EXPECT_EQ(lines[40], "f:20: warning: b");
    EXPECT_EQ(lines[41], c.more);
  }
}

TEST(FormatFindings, CountsFindingsNobodyWorded) {
  FileFindings list;
  Add(list, {Severity::Error, 0, "whole file", 3});
  for (int k = 0; k < MaxOfAKind - 1; ++k)
    Add(list, {Severity::Error, 0, "pair", 2});
  EXPECT_EQ(FormatFindings("f", list).find("more like it"), std::string::npos);
  Add(list, {Severity::Error, 0, "pair", 2});
  // Unworded findings have no text to print but still count: 1 + 20 + 5000 = 5021 errors on 1 + 20
  // + 1 = 22 lines.
  AddUnworded(list, 2, Severity::Error, 5000);
  const std::vector<std::string> lines = SplitLines(FormatFindings("f", list));
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[0], "f: error: whole file");
  EXPECT_EQ(lines[21], "… and 5000 more like it");
  EXPECT_EQ(list.errors, 5021);
}

TEST(Totals, NamesErrorsAndWarningsFoundInAll) {
  struct Case {
    std::int64_t errors, warnings;
    const char* text;
  };
  // A count of zero is left out, and the leading "; " appears only when there is something to
  // tell.
  for (const Case c : {Case{0, 0, ""},
                       {1, 0, "; 1 error"},
                       {0, 1, "; 1 warning"},
                       {3000004, 2, "; 3000004 errors, 2 warnings"},
                       {2, 1, "; 2 errors, 1 warning"}})
    EXPECT_EQ(Totals(c.errors, c.warnings), c.text);
}

}  // namespace
}  // namespace findings
