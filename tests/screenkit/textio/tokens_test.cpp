/*
 * Checks how whole numbers are read from text, first as bare tokens handed to the parser, then as
 * tokens taken one after another from a file. The file tests write their bytes to a temporary
 * folder, open them and let each read go on where the last one stopped. A bad token leaves a code
 * to collect under UncheckedIo and otherwise ends the program.
 */
#include "screenkit/textio/tokens.h"

#include <gtest/gtest.h>

#include "screenkit/text.h"
#include "screenkit/textio/textfile.h"
#include "support/program_end.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"

namespace {

using support::EndOf;
using support::TempDir;

std::string Utf8(std::u32string_view chars) {
  return text::ToUtf8(chars);
}

TEST(IntegerTokenTest, FollowsTheTokenRules) {
  struct Case {
    std::u32string token;
    bool valid;
    std::int32_t value;
  };
  // Hex digits may fill all 32 bits, so $FFFFFFFF comes out as -1, while a decimal must fit the
  // signed range: -2147483648 passes and 2147483648 does not. The value of a refused row is not
  // compared.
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

// Tokens in a file, read as the square's chosen line is.
class FileTokenTest : public ::testing::Test {
 protected:
  void Open(std::string_view bytes) {
    textio::OpenForReading(file, text::FromUtf8(dir.Write("in.txt", bytes)));
  }

  scripted::ScriptedBackend backend;
  screen::Installed installed{backend};
  TempDir dir;
  textio::TextFile file;
};

TEST_F(FileTokenTest, IntegerTokensAcrossLinesAndAtTheEnd) {
  // The 40 nines are cut after 32, a number too large to hold; the 8 left over are then read as a
  // token of their own, 99999999. The 5 behind Ctrl-Z is not reached.
  Open(" 1\t2\r\n\r\n  " + std::string(40, '9') + " $A\x1a 5");
  EXPECT_EQ(textio::ReadIntegerToken(file), 1);
  EXPECT_EQ(textio::ReadIntegerToken(file), 2);
  {
    textio::UncheckedIo unchecked;
    textio::ReadIntegerToken(file);  // the first 32 digits
    EXPECT_EQ(unchecked.TakeCode(), 106);
    // Taking the code clears it, so a second look finds 0.
    EXPECT_EQ(unchecked.TakeCode(), 0);
  }
  EXPECT_EQ(textio::ReadIntegerToken(file), 99999999);
  EXPECT_EQ(textio::ReadIntegerToken(file), 10);
  EXPECT_EQ(textio::ReadIntegerToken(file), 0);  // Ctrl-Z: no number, no error
}

TEST_F(FileTokenTest, ABadTokenEndsTheProgramWithError106) {
  Open("x1");
  const auto end = EndOf([&] { textio::ReadIntegerToken(file); });
  ASSERT_TRUE(end) << "a bad token must end the program";
  EXPECT_EQ(end->code, 106);
  EXPECT_EQ(end->report, "Runtime error 106 at 0001:0060.\r\n");
  EXPECT_EQ(end->complaint, "cannot read " + dir.Path("in.txt") + ": a number is malformed");
}

}  // namespace
