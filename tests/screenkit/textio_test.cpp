/*
 * Feeds typed keys and file bytes to the textio functions and compares what they return, show and
 * write with fixed expectations. Keyboard tests queue keys on a scripted backend, then read a line
 * and look at the screen cells. File tests write bytes into a temporary folder and read them back
 * through one TextFile, or write and look at the bytes on disk. Failures that end the program are
 * caught by EndOf, which hands back the code and report.
 */
#include "screenkit/textio.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "screenkit/text.h"
#include "support/program_end.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"

namespace {

using scripted::TextAt;
using support::EndOf;
using support::TempDir;

std::string Utf8(std::u32string_view chars) {
  return text::ToUtf8(chars);
}

class KeyboardTest : public ::testing::Test {
 protected:
  // The keyboard source is shared by the tests, so the line kept for recall and characters not yet
  // read are cleared here; otherwise one test's typing could show up in the next.
  void SetUp() override {
    screen::Install(backend);
    textio::ResetKeyboard();
  }

  std::string ReadLine(std::size_t limit = 40) {
    return Utf8(textio::ReadLineBounded(textio::Keyboard(), limit));
  }

  scripted::ScriptedBackend backend;
};

// Backspace takes x away and code 0x13 takes c away, so the line goes abx, ab, abc, ab, abd. Enter
// leaves the cursor at column 1 of the next row.
TEST_F(KeyboardTest, EditsTheLineAndEchoesAtTheCursor) {
  screen::MoveCursor(10, 5);
  backend.Type(
      "abx\bc\x13"
      "d\r");
  EXPECT_EQ(ReadLine(), "abd");
  EXPECT_EQ(TextAt(10, 5, 5), "abd  ");
  EXPECT_EQ(scripted::CursorCell(), std::make_pair(1, 6));
}

// Escape empties abc and code 0x01 empties de. The 0x1A, the special key 75 and 0x7F must add and
// erase nothing: had one of them taken the f away, only g would be left.
TEST_F(KeyboardTest, EraseAllAndIgnoredKeys) {
  backend
      .Type(
          "abc\x1b"
          "de\x01"
          "f\x1a")
      .Special(75)
      .Key(0x7F)
      .Type("g\r");
  EXPECT_EQ(ReadLine(), "fg");
  EXPECT_EQ(TextAt(1, 1, 4), "fg  ");
}

// Code 0x04 brings back one character of the previous line, 0x06 all that remain. Two of the first
// give he, the typed Y uses up the third position, and the remainder from the fourth, lo, makes
// heYlo. That edited line is then the one recalled.
TEST_F(KeyboardTest, RecallsFromThePreviousLine) {
  backend.Type("hello\r")
      .Type(
          "\x04\x04"
          "Y\x06\r")
      .Type("\x06\r");
  EXPECT_EQ(ReadLine(), "hello");
  EXPECT_EQ(ReadLine(), "heYlo");
  EXPECT_EQ(ReadLine(), "heYlo");
}

// Two limits apply: the line being edited holds 126 characters, so 4 of the 130 are lost although
// 200 are asked for, and the caller's limit then cuts the finished line. The def cut from abcdef
// does not begin the next read.
TEST_F(KeyboardTest, KeepsAtMost126CharactersAndThenTheLimit) {
  backend.Type(std::string(130, 'k') + "\r");
  EXPECT_EQ(ReadLine(200), std::string(126, 'k'));
  backend.Type("abcdef\r").Type("next\r");
  EXPECT_EQ(ReadLine(3), "abc");
  EXPECT_EQ(ReadLine(), "next");
}

// TakeKey has taken the leading 0 of a special key, not its scan code. Were the 59 still there
// when the line is read, it would count as the character with that code, a semicolon before ok.
TEST_F(KeyboardTest, DropsAScanCodeLeftPendingByTheLastKeyTaken) {
  backend.Special(59).Type("ok\r");
  EXPECT_EQ(screen::TakeKey(), 0u);
  EXPECT_EQ(ReadLine(), "ok");
}

TEST_F(KeyboardTest, FirstCharacterOfTheLine) {
  backend.Type("No\r").Type("\r");
  EXPECT_EQ(textio::ReadFirstChar(textio::Keyboard()), U'N');
  EXPECT_EQ(textio::ReadFirstChar(textio::Keyboard()), 13u);
}

// Lines without a token are passed over. The token ends before the blank, and that blank stays
// with abc for the following read.
TEST_F(KeyboardTest, IntegerTokensSkipEmptyLinesAndLeaveTheRest) {
  backend.Type("\r").Type("   \r").Type("  12 abc\r");
  EXPECT_EQ(textio::ReadIntegerToken(textio::Keyboard()), 12);
  EXPECT_EQ(ReadLine(), " abc");
}

TEST(IntegerTokenTest, FollowsTheTokenRules) {
  struct Case {
    std::u32string token;
    bool valid;
    std::int32_t value;
  };
  // Decimal tokens must fit 32 signed bits, while a $ token may fill all 32 and is taken as a bit
  // pattern, so $FFFFFFFF gives -1. The Arabic digit shows that only ASCII digits count.
  const Case cases[] = {
      {U"+5", true, 5},
      {U"-0", true, 0},
      {U"$1F", true, 31},
      {U"$ff", true, 255},
      {U"$FFFFFFFF", true, -1},
      {U"-$10", true, -16},
      {U"2147483647", true, 2147483647},
      {U"-2147483648", true, -2147483647 - 1},
      {U"2147483648", false, 0},
      {U"-2147483649", false, 0},
      {U"$100000000", false, 0},
      {U"007", true, 7},
      {U"12abc", false, 0},
      {U"+", false, 0},
      {U"$", false, 0},
      {U"--1", false, 0},
      {U"1.5", false, 0},
      {U"٣", false, 0},
  };
  for (const Case& c : cases) {
    std::int32_t value = 0;
    EXPECT_EQ(textio::ParseIntegerToken(c.token, value), c.valid) << Utf8(c.token);
    if (c.valid) {
      EXPECT_EQ(value, c.value) << Utf8(c.token);
    }
  }
}

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override { screen::Install(backend); }

  void Open(std::string_view bytes) {
    textio::OpenForReading(file, text::FromUtf8(dir.Write("in.txt", bytes)));
  }

  std::vector<std::string> Lines(std::size_t limit = 255) {
    std::vector<std::string> lines;
    while (!textio::AtEndOfFile(file))
      lines.push_back(Utf8(textio::ReadLineBounded(file, limit)));
    return lines;
  }

  scripted::ScriptedBackend backend;
  TempDir dir;
  textio::TextFile file;
};

TEST_F(TextFileTest, LinesEndAtCrLfCrOrLfAndAtCtrlZ) {
  using Lines_ = std::vector<std::string>;
  struct Case {
    std::string bytes;
    Lines_ lines;
  };
  // CR LF is one line end but LF CR is two, and a final line end opens no further line. Ctrl-Z
  // ends the data even in mid-line. In the last case C3 A4 is read as one UTF-8 character, while
  // the lone 0x84 becomes ä through code page 437.
  const Case cases[] = {
      {"", {}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\r\n", {"a"}},
      {"a\r\n\r\n", {"a", ""}},
      {"\n\n", {"", ""}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\x1a"
       "b\r\nc",
       {"a"}},
      {"\x1a", {}},
      {"tab\there \x01", {"tab\there \x01"}},
      {"M\xC3\xA4"
       "dchen\r\n\x84rger",
       {"Mädchen", "ärger"}},
  };
  for (const Case& c : cases) {
    Open(c.bytes);
    EXPECT_EQ(Lines(), c.lines) << "bytes: " << c.bytes;
  }
}

TEST_F(TextFileTest, KeepsOnlyTheFirstCharactersOfALongLine) {
  Open(std::string(5000, 'x') + "\r\nnext");
  EXPECT_EQ(Lines(19), (std::vector<std::string>{std::string(19, 'x'), "next"}));
  Open("äöüß\r\n");
  EXPECT_EQ(Utf8(textio::ReadLineBounded(file, 3)), "äöü");
}

// The four characters are a, the stray E9, the tab and the pair C3 A4: five bytes. A byte that
// begins no valid sequence counts as one character and comes back unchanged.
TEST_F(TextFileTest, LineBytesStayAsTheyStandAndAreCutBetweenCharacters) {
  Open("a\xE9\t\xC3\xA4\xF0\x9F\x98\x80z\r\n\xFF\n");
  EXPECT_EQ(textio::ReadLineBytes(file, 4), "a\xE9\t\xC3\xA4");
  EXPECT_EQ(textio::ReadLineBytes(file, 255), "\xFF");
  EXPECT_TRUE(textio::AtEndOfFile(file));
}

TEST_F(TextFileTest, EndOfLineSeesLineEndsAndCtrlZButNotBlanks) {
  Open("1 \r\n\x1a");
  EXPECT_FALSE(textio::AtEndOfLine(file));
  EXPECT_EQ(textio::ReadIntegerToken(file), 1);
  EXPECT_FALSE(textio::AtEndOfLine(file));
  textio::SkipBlanks(file);
  EXPECT_TRUE(textio::AtEndOfLine(file));
  EXPECT_FALSE(textio::AtEndOfFile(file));
  textio::ReadLineBounded(file, 0);
  EXPECT_TRUE(textio::AtEndOfLine(file));
  EXPECT_TRUE(textio::AtEndOfFile(file));
}

// A token is read up to 32 characters, so the 40 nines come as two: 32 that are out of range, then
// the remaining 8, which give 99999999.
TEST_F(TextFileTest, IntegerTokensAcrossLinesAndAtTheEnd) {
  Open(" 1\t2\r\n\r\n  " + std::string(40, '9') + " $A\x1a 5");
  EXPECT_EQ(textio::ReadIntegerToken(file), 1);
  EXPECT_EQ(textio::ReadIntegerToken(file), 2);
  {
    textio::UncheckedIo unchecked;
    textio::ReadIntegerToken(file);  // the first 32 digits
  }
  EXPECT_EQ(textio::LastError(), 106);
  EXPECT_EQ(textio::LastError(), 0);
  EXPECT_EQ(textio::ReadIntegerToken(file), 99999999);
  EXPECT_EQ(textio::ReadIntegerToken(file), 10);
  EXPECT_EQ(textio::ReadIntegerToken(file), 0);  // Ctrl-Z: no number, no error
}

TEST_F(TextFileTest, ABadTokenEndsTheProgramWithError106) {
  Open("x1");
  const auto end = EndOf([&] { textio::ReadIntegerToken(file); });
  ASSERT_TRUE(end) << "a bad token must end the program";
  EXPECT_EQ(end->code, 106);
  EXPECT_EQ(end->report, "Runtime error 106 at 0001:0060.\r\n");
}

TEST_F(TextFileTest, FailedOpensReportTheFileSystemsCode) {
  dir.Write("plain", "x");
  ::mkdir(dir.Path("folder").c_str(), 0755);
  struct Case {
    std::string name;
    int code;
  };
  // Code 2 means that only the file is missing, 3 that the path leading to it fails, whether
  // missing or a plain file, and 5 that the name is a folder.
  const Case cases[] = {
      {dir.Path("missing"), 2},
      {dir.Path("nowhere/file"), 3},
      {dir.Path("plain/file"), 3},
      {dir.Path("folder"), 5},
  };
  for (const Case& c : cases) {
    const auto end = EndOf([&] { textio::OpenForReading(file, text::FromUtf8(c.name)); });
    ASSERT_TRUE(end) << c.name << " opened";
    EXPECT_EQ(end->code, c.code) << c.name;
    EXPECT_EQ(end->report.substr(0, 18),
              "Runtime error " + std::to_string(1000 + c.code).substr(1) + " ")
        << c.name;
  }
}

TEST_F(TextFileTest, AFullDiskIsError101) {
  file.name = U"/dev/full";
  textio::CreateForWriting(file);
  textio::WriteText(file, U"record", 0);
  const auto end = EndOf([&] { textio::FlushFile(file); });
  ASSERT_TRUE(end) << "writing to a full device must fail";
  EXPECT_EQ(end->code, 101);
  EXPECT_EQ(end->report, "Runtime error 101 at 0001:0040.\r\n");
}

// The disk fills up while a record is handed on, part of it still fitting
// (a file-size limit stands in for the full disk): the file must end with
// the record before, not with a piece of this one.
TEST_F(TextFileTest, AFlushThatFillsTheDiskPartWayLeavesNothingOfItInTheFile) {
  textio::TextFile out;
  out.name = text::FromUtf8(dir.Path("out.txt"));
  textio::CreateForWriting(out);
  textio::WriteText(out, U"first record", 0);
  textio::WriteLineEnd(out);
  textio::FlushFile(out);

  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Writing past the limit raises SIGXFSZ, which by default ends the process; once it is ignored,
  // the write fails with an error instead.
  const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = 20;  // room for 6 more bytes
  ::setrlimit(RLIMIT_FSIZE, &limit);
  textio::WriteText(out, U"second record", 0);
  textio::WriteLineEnd(out);
  const auto end = EndOf([&] { textio::FlushFile(out); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedSignal);

  // The limit and the signal are restored before this check, because a failed ASSERT leaves the
  // test and would pass them on to later ones.
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 101);
  EXPECT_EQ(dir.Read("out.txt"), "first record\r\n");
}

TEST_F(TextFileTest, AByteOrderMarkAtTheStartIsNoCharacter) {
  Open(
      "\xEF\xBB\xBF"
      "1 2\r\n\xEF\xBB\xBFx");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1 2", "\xEF\xBB\xBFx"}));
  Open(
      "\xEF\xBB\xBF"
      "caf\xC3\xA9\r\n");
  EXPECT_EQ(textio::ReadLineBytes(file, 255), "caf\xC3\xA9");
  Open("\xEF\xBB\xBF");
  EXPECT_TRUE(textio::AtEndOfFile(file));
}

TEST_F(TextFileTest, FifosNeverHangOpeningOrWriting) {
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  {
    SCOPED_TRACE("nobody writes: it reads as empty");
    textio::OpenForReading(file, text::FromUtf8(fifo));
    EXPECT_TRUE(textio::AtEndOfFile(file));
  }
  {
    SCOPED_TRACE("a writer that stays silent: the break key ends the wait");
    // The reading side has to be open first: a non-blocking open for writing fails on a FIFO
    // without a reader.
    textio::OpenForReading(file, text::FromUtf8(fifo));
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    backend.At(0, 3);
    const auto end = EndOf([&] { textio::ReadLineBounded(file, 19); });
    ASSERT_TRUE(end) << "the read must end with the break";
    EXPECT_EQ(end->code, 255);
    ::close(writer);
    // Closes the last reader; with it still open, the next block would not be testing a FIFO that
    // nobody reads.
    textio::CloseFile(file);
  }
  {
    SCOPED_TRACE("nobody reads: creating it is refused");
    textio::TextFile out;
    out.name = text::FromUtf8(fifo);
    const auto end = EndOf([&] { textio::CreateForWriting(out); });
    ASSERT_TRUE(end) << "a FIFO without a reader must be refused";
    EXPECT_EQ(end->code, 5);
  }
}

TEST_F(TextFileTest, FlushedTextIsInTheFileAndUnflushedTextIsDropped) {
  {
    textio::TextFile out;
    out.name = text::FromUtf8(dir.Path("out.txt"));
    textio::CreateForWriting(out);
    textio::WriteText(out, U"Mädchen", 9);
    textio::WriteLineEnd(out);
    textio::FlushFile(out);
    EXPECT_EQ(dir.Read("out.txt"),
              "  M\xC3\xA4"
              "dchen\r\n");
    // No flush follows, so this text is gone when out is destroyed at the end of the block.
    textio::WriteText(out, U"half a record", 0);
  }
  EXPECT_EQ(dir.Read("out.txt"),
            "  M\xC3\xA4"
            "dchen\r\n");
}

TEST(FieldTest, IntegersAndTextsArePaddedNeverCut) {
  EXPECT_EQ(textio::FormatInteger(-42, 6), U"   -42");
  EXPECT_EQ(textio::FormatInteger(-32768, 6), U"-32768");
  EXPECT_EQ(textio::FormatInteger(123456, 3), U"123456");
  EXPECT_EQ(textio::FormatInteger(7, 0), U"7");
}

TEST(FieldTest, RealsRoundHalfUpAtTheFirstDroppedDigit) {
  struct Case {
    double value;
    int width, decimals;
    std::u32string text;
  };
  // A half rounds away from zero, and the carry may lengthen the number, as 9.99995 shows. No more
  // than 11 significant digits survive: 123456789012.5 keeps 12345678901 and the places after it
  // become zeros. A negative value rounded to zero keeps its sign, but -0.0 itself shows none.
  // Width 0 means no padding.
  const Case cases[] = {
      {12.5, 11, 4, U"    12.5000"},
      {-3.14159, 11, 4, U"    -3.1416"},
      {0.5, 11, 4, U"     0.5000"},
      {0.03125, 11, 4, U"     0.0313"},
      {-0.00001, 11, 4, U"    -0.0000"},
      {-99999.9999, 11, 4, U"-99999.9999"},
      {99999.9999, 11, 4, U" 99999.9999"},
      {0, 11, 4, U"     0.0000"},
      {-0.0, 0, 4, U"0.0000"},
      {9.99995, 0, 4, U"10.0000"},
      {2.5, 0, 0, U"3"},
      {123456789012.5, 0, 4, U"123456789010.0000"},
      {0.000123456789012345, 0, 16, U"0.0001234567890100"},
      {1e20, 0, 1, U"100000000000000000000.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8(textio::FormatReal(c.value, c.width, c.decimals)), Utf8(c.text)) << c.value;
  }
}

}  // namespace
