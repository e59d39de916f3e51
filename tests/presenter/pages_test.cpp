// Page files read into pages: where a page ends and begins, what each keeps.
#include "presenter/pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A page as it should be read: the number of its first line in the file, counted from 1, and its
// text.
struct Expected {
  std::int64_t line;
  std::vector<std::u32string> lines;
};

TEST(PageFile, PagesEndAtLinesOfThreeDashes) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<Expected> pages;
  } cases[] = {
      {"one page, each line end", "a\r\nb\rc\nd", {{1, {U"a", U"b", U"c", U"d"}}}},
      {"blanks and a CR after the dashes",
       "a\n---  \r\n  b\r---\rc\n",
       {{1, {U"a"}}, {3, {U"  b"}}, {5, {U"c"}}}},
      {"blank lines at a page's end dropped, at its start kept",
       "a\n\n \n---\n\nb\n\n",
       {{1, {U"a"}}, {5, {U"", U"b"}}}},
      {"dashes among text, or more of them, are text",
       "--- x\n----\n -- -\n",
       {{1, {U"--- x", U"----", U" -- -"}}}},
      {"a byte order mark, a Ctrl-Z", "\xEF\xBB\xBFWillkommen\n---\n\xC3\x9C" "bung\x1A" "after",
       {{1, {U"Willkommen"}}, {3, {U"\u00DCbung"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const quorvel::PageFile file = quorvel::ParsePages(c.bytes);
    EXPECT_EQ(file.findings.errors, 0);
    // A wrong count ends the test here, since the loop below indexes the pages read by the
    // expected ones.
    ASSERT_EQ(file.pages.size(), c.pages.size());
    for (std::size_t k = 0; k < c.pages.size(); ++k) {
      EXPECT_EQ(file.pages[k].line, c.pages[k].line) << "page " << k + 1;
      EXPECT_EQ(file.pages[k].lines, c.pages[k].lines) << "page " << k + 1;
    }
  }
}

}  // namespace
