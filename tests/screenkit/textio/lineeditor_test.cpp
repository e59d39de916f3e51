#include "screenkit/textio/lineeditor.h"

#include <gtest/gtest.h>

#include "screenkit/screen.h"
#include "screenkit/text.h"
#include "screenkit/textio/tokens.h"
#include "support/scripted_backend.h"

namespace {

using scripted::TextAt;

std::string Utf8(std::u32string_view chars) {
  return text::ToUtf8(chars);
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override { textio::ResetKeyboard(); }

  std::string ReadLine(std::size_t limit = 40) {
    return Utf8(textio::ReadLineBounded(textio::Keyboard(), limit));
  }

  scripted::ScriptedBackend backend;
  screen::Installed installed{backend};
};

TEST_F(KeyboardTest, EditsTheLineAndEchoesAtTheCursor) {
  screen::MoveCursor(10, 5);
  backend.Type(
      "abx\bc\x13"
      "d\r");
  EXPECT_EQ(ReadLine(), "abd");
  EXPECT_EQ(TextAt(10, 5, 5), "abd  ");
  EXPECT_EQ(scripted::CursorCell(), std::make_pair(1, 6));
}

TEST_F(KeyboardTest, EraseAllAndIgnoredKeys) {
  // Ctrl-Z, a cursor key, DEL and the C1 controls U+0080 and U+009F are ignored.
  backend
      .Type(
          "abc\x1b"
          "de\x01"
          "f\x1a\xC2\x80\xC2\x9F")
      .Special(75)
      .Key(0x7F)
      .Type("g\r");
  EXPECT_EQ(ReadLine(), "fg");
  EXPECT_EQ(TextAt(1, 1, 4), "fg  ");
}

// What the first `columns` cells of row 1 show, marks and wide characters
// as a terminal shows them.
std::string Shown(int columns) {
  std::u32string shown;
  for (int x = 1; x <= columns; ++x)
    shown += screen::CellText(screen::CurrentFrame().At(x, 1));
  return Utf8(shown);
}

// An erase takes the last character typed; a combining mark has no cell of
// its own, so its letter is shown again without it: the screen always shows
// what the line holds.
TEST_F(KeyboardTest, ErasingACombiningMarkShowsItsLetterWithoutIt) {
  struct Case {
    const char* typed;  // UTF-8; \b erases one character, \x1b all
    const char* line;
    const char* shown;  // the first four cells
  };
  const Case cases[] = {
      {"cafe\xCC\x81\b", "cafe", "cafe"},
      {"cafe\xCC\x81\b\b", "caf", "caf "},
      {"e\xCC\xA3\xCC\x82\bx", "e\xCC\xA3x", "e\xCC\xA3x  "},
      {"\xE6\x97\xA5\xCC\x81\b", "\xE6\x97\xA5", "\xE6\x97\xA5  "},
      // A mark typed first stands on a blank of its own.
      {"\xCC\x81\xCC\x82\b", "\xCC\x81", " \xCC\x81   "},
      {"ab\xCC\x81\xCC\x82\x1b", "", "    "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    screen::Install(backend);
    textio::ResetKeyboard();
    backend.Type(c.typed).Type("\r");
    EXPECT_EQ(ReadLine(), c.line);
    EXPECT_EQ(Shown(4), c.shown);
  }
}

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

TEST_F(KeyboardTest, KeepsAtMost126CharactersAndThenTheLimit) {
  backend.Type(std::string(130, 'k') + "\r");
  EXPECT_EQ(ReadLine(200), std::string(126, 'k'));
  backend.Type("abcdef\r").Type("next\r");
  EXPECT_EQ(ReadLine(3), "abc");
  EXPECT_EQ(ReadLine(), "next");
}

// Keys typed before the terminal was set up come with their Enter turned
// into a line feed; each must still be the line it was.
TEST_F(KeyboardTest, LineFeedEndsALineLikeEnter) {
  backend.Type("stimuli.txt\nsquare.txt\n\r");
  EXPECT_EQ(ReadLine(), "stimuli.txt");
  EXPECT_EQ(ReadLine(), "square.txt");
  EXPECT_EQ(ReadLine(), "");
  EXPECT_EQ(scripted::CursorCell(), std::make_pair(1, 4));
}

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

TEST_F(KeyboardTest, IntegerTokensSkipEmptyLinesAndLeaveTheRest) {
  backend.Type("\r").Type("   \r").Type("  12 abc\r");
  EXPECT_EQ(textio::ReadIntegerToken(textio::Keyboard()), 12);
  EXPECT_EQ(ReadLine(), " abc");
}

}  // namespace
