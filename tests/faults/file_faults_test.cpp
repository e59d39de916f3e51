// Whole runs against real files whose bytes are hostile: NUL bytes, a Ctrl-Z
// in the middle, bytes that are not UTF-8, lines far longer than anything
// kept. The programs must read them by the text-file rules, keep only what
// they keep, and write data records of their fixed width.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "presenter/presentation.h"
#include "screenkit/text.h"
#include "shuffler/shuffler.h"
#include "support/records.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"

namespace {

using support::TempDir;

std::string Repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// A text record: subject S1, response r.
std::string Record(int trial, std::string_view stimulus) {
  return support::Record("S1", trial, stimulus, "r", support::TextWidth);
}

std::vector<std::string> Split(const std::string& text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos;) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

TEST(FileFaults, QuorvelReadsHostileStimulusAndSquareFilesByTheRules) {
  const std::string megabyteOfE = Repeated("\xC3\xA9", 500000);
  struct Case {
    const char* what;
    std::string stimuli, square;
    int row;
    // The stimulus of each trial as written to the data file, UTF-8.
    std::vector<std::string> presented;
  };
  const Case cases[] = {
      {"NUL bytes are characters of a stimulus",
       std::string("a\0b\r\n\0\r\n", 7),
       "2 1\r\n",
       1,
       {std::string("\0", 1), std::string("a\0b", 3)}},
      {"NUL bytes separate the numbers of a square line",
       "a\r\nb\r\n",
       std::string("2\0\0001\r\n", 6),
       1,
       {"b", "a"}},
      {"a Ctrl-Z in the middle of a line ends the stimulus file",
       "ab\x1A"
       "cd\r\nef\r\n",
       "1\r\n1\r\n",
       2,
       {"ab"}},
      {"a Ctrl-Z in the middle of a square line ends it",
       "a\r\nb\r\n",
       "2 1\x1A 2\r\n",
       1,
       {"b", "a"}},
      // Code page 437: FF no-break space, C3 a box corner, E2 gamma, 82 e
      // acute, F0 identical-to, 9F f hook, 98 y diaeresis.
      {"bytes that are not UTF-8 are read as code page 437",
       "\xFF\xC3(\r\n\xE2\x82\r\n\xF0\x9F\x98",
       "3 1 2\r\n",
       1,
       {"\u2261\u0192\u00FF", "\u00A0\u251C(", "\u0393\u00E9"}},
      {"very long lines keep their first 19 characters",
       std::string(100000, 'x') + "\r\n" + megabyteOfE + "\r\nend",
       "3 2 1\r\n",
       1,
       {"end", Repeated("\xC3\xA9", 19), std::string(19, 'x')}},
      {"a very long run of blanks before a square line's numbers",
       "a\r\nb\r\n",
       std::string(100000, ' ') + "2 1\r\n",
       1,
       {"b", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string stimuli = dir.Write("stimuli", c.stimuli);
    const std::string square = dir.Write("square", c.square);
    scripted::ScriptedBackend backend;
    backend.Type(" ").Type(stimuli + "\r").Type(square + "\r");
    backend.Type(std::to_string(c.row) + "\r").Type(dir.Path("data") + "\r");
    backend.Type("s\rkS1\r");
    for (std::size_t trial = 0; trial < c.presented.size(); ++trial)
      backend.Type("r\r");
    backend.Type("q");
    const scripted::RunResult result = scripted::Run(backend, quorvel::RunPresentation);
    EXPECT_EQ(result.code, 0) << result.report;
    std::string expected;
    for (std::size_t trial = 0; trial < c.presented.size(); ++trial)
      expected += Record(static_cast<int>(trial) + 1, c.presented[trial]);
    const std::string data = dir.Read("data");
    EXPECT_EQ(data, expected);
    for (const std::string& record : Split(data, "\r\n")) {
      if (!record.empty()) {
        EXPECT_EQ(text::FromUtf8(record).size(), 66u);
      }
    }
  }
}

TEST(FileFaults, QuorvelRefusesHostileSquareLinesBeforeWritingAnything) {
  struct Case {
    const char* what;
    std::string square;
    int code;
    std::string report;
  };
  const Case cases[] = {
      // 0xFF reads as a no-break space, which is above code 32: part of a token.
      {"a byte that is not UTF-8 inside a number",
       "1 \xFF"
       "2\r\n",
       106, "Runtime error 106 at 0001:0060.\r\n"},
      {"a line of a hundred thousand numbers", Repeated("1 ", 100000) + "\r\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string stimuli = dir.Write("stimuli", "a\r\nb\r\n");
    const std::string square = dir.Write("square", c.square);
    scripted::ScriptedBackend backend;
    backend.Type(" ").Type(stimuli + "\r").Type(square + "\r").Type("1\r");
    const scripted::RunResult result = scripted::Run(backend, quorvel::RunPresentation);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.report, c.report);
    if (c.code == 0) {
      EXPECT_GE(backend.Clock(), 4000) << "the error box is shown";
    }
    EXPECT_FALSE(dir.Exists("data"));
  }
}

TEST(FileFaults, VelkoraCopiesHostileLinesByteForByte) {
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> lines;  // as written, in any order
  };
  const Case cases[] = {
      {"NUL bytes",
       std::string("\0a\0\r\n\0\r\n", 7),
       {std::string("\0a\0", 3), std::string(1, '\0')}},
      {"a Ctrl-Z in the middle of a line",
       "a\r\nb\x1A"
       "c\r\nd",
       {"a", "b"}},
      {"bytes that are not UTF-8",
       "\xFF\xFE\r\n\xC3(\r\n\xE2\x82",
       {"\xFF\xFE", "\xC3(", "\xE2\x82"}},
      {"a megabyte line keeps its first 255 characters",
       Repeated("\xC3\xA9", 500000) + "\r\n" + std::string(100000, 'x'),
       {Repeated("\xC3\xA9", 255), std::string(255, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string input = dir.Write("in", c.input);
    scripted::ScriptedBackend backend;
    backend.Type(" ").Type(input + "\r").Type(dir.Path("out") + "\r").Type(" ");
    const scripted::RunResult result = scripted::Run(backend, velkora::RunShuffler);
    EXPECT_EQ(result.code, 0) << result.report;
    std::vector<std::string> written = Split(dir.Read("out"), "\r\n");
    std::vector<std::string> expected = c.lines;
    std::sort(written.begin(), written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
  }
}

}  // namespace
