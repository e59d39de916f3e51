/*
 * Types lines at the integer and real readers and checks the value they accept, the messages they
 * show and the bells they ring; then tries ParseReal directly on a table of texts. A reader asks
 * again until a number lies within its bounds, so a script must end in an accepted number or a
 * break. Integers are read token by token and reals as whole lines, which is why leftovers and
 * empty lines behave differently in the two. Screen and bell count carry on from read to read
 * within a test, so the expected counts are totals.
 */
#include "screenkit/numentry.h"

#include <cmath>

#include <gtest/gtest.h>

#include "screenkit/text.h"
#include "screenkit/textio/textio.h"
#include "support/scripted_backend.h"

namespace {

using scripted::CursorCell;
using scripted::Row;
using scripted::TextAt;

// The trailing blanks belong to the messages, since the next attempt is echoed right behind them.
// They bring Lower and Higher to the same width of 52.
constexpr const char* BadInteger = "Bad Data - Try Again  ";
constexpr const char* Lower = "Number is Lower than Allowable Range - Try Again!   ";
constexpr const char* Higher = "Number is Higher than Allowable Range - Try Again!  ";
// This is also the beginning of BadInteger, so counting it would find the integer message as well;
// it is counted only where reals alone are read.
constexpr const char* BadReal = "Bad Data - Try Again ";
constexpr const char* TooHigh = "Number is too High - Try Again!   ";
constexpr const char* TooLow = "Number is too LOW - Try Again!   ";

// Reads the whole screen, row after row, as one text, so that messages that
// wrapped can be looked for in order.
std::string ScreenText() {
  std::string all;
  for (int y = 1; y <= screen::Rows; ++y)
    all += Row(y);
  return all;
}

// Counts how often `needle` stands on the screen.
int Occurrences(const std::string& needle) {
  const std::string all = ScreenText();
  int count = 0;
  // Moving on by one character would count overlapping matches too, but none of these messages can
  // overlap itself. Only what is still on the screen is found.
  for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

class NumberEntryTest : public ::testing::Test {
 protected:
  // The keyboard's state lives outside the fixture, so it is reset before each test to keep one
  // test's typing from reaching the next.
  void SetUp() override { textio::ResetKeyboard(); }

  std::int16_t ReadInteger(std::int16_t low, std::int16_t high) {
    // A value that no test expects, so a reader that returned without storing anything would be
    // noticed.
    std::int16_t value = 12345;
    numentry::ReadIntegerInRange(value, low, high);
    return value;
  }

  double ReadReal(double low, double high) {
    double value = -1;
    numentry::ReadRealInRange(value, low, high);
    return value;
  }

  scripted::ScriptedBackend backend;
  // Declared after backend, so it is made later and destroyed earlier, and the backend outlives
  // its installation.
  screen::Installed installed{backend};
};

TEST_F(NumberEntryTest, IntegersOutsideTheRangeOrBeyond32BitsAreRefused) {
  // With 32766 as the upper bound, 32767 and 32768 are too high and -32769 is too low. 2147483648
  // does not fit 32 bits and counts as bad data, not as too high. -32768 equals the lower bound
  // and is taken.
  backend.Type("32767\r32768\r-32769\r2147483648\r-32768\r");
  EXPECT_EQ(ReadInteger(-32768, 32766), -32768);
  EXPECT_EQ(Occurrences(Higher), 2) << "32768 is not taken as -32768";
  EXPECT_EQ(Occurrences(Lower), 1);
  EXPECT_EQ(Occurrences(BadInteger), 1);
  EXPECT_EQ(backend.Bells(), 4);
  // Each retry is typed right after the message's trailing blanks.
  EXPECT_EQ(ScreenText().find(std::string(Higher) + "32768"), 80u);
}

TEST_F(NumberEntryTest, IntegerTokenForms) {
  struct Case {
    std::string typed;
    std::int16_t value;
  };
  // Hexadecimal digits fill 32 bits, so $FFFFFFFF is -1 and lies within the range. Blanks around a
  // number do no harm.
  const Case cases[] = {{"+5", 5}, {"-0", 0}, {"$1F", 31}, {"$FFFFFFFF", -1}, {"  7  ", 7}};
  for (const Case& c : cases) {
    backend.Type(c.typed + "\r");
    EXPECT_EQ(ReadInteger(-100, 100), c.value) << c.typed;
  }
  EXPECT_EQ(backend.Bells(), 0);
}

TEST_F(NumberEntryTest, ABadTokenLeavesTheRestOfTheLineForTheNextAttempt) {
  // One typed line serves two attempts: abc is refused, then 7 is read from what is left of it.
  backend.Type("abc 7\r");
  EXPECT_EQ(ReadInteger(0, 10), 7);
  EXPECT_EQ(Occurrences(BadInteger), 1);
  EXPECT_TRUE(backend.ScriptDone());

  backend.Type("x y\r").Type("3\r");
  EXPECT_EQ(ReadInteger(0, 10), 3);
  // The y is already waiting when x is refused, so nothing is echoed in between and the two
  // messages stand back to back.
  EXPECT_EQ(Occurrences(std::string(BadInteger) + BadInteger), 1);
}

TEST_F(NumberEntryTest, AValidTokenDiscardsTheRestOfTheLine) {
  // If abc were kept, the next read would start with bad data and ring one more bell.
  backend.Type("12 abc\r");
  EXPECT_EQ(ReadInteger(0, 20), 12);
  // The 5 would be in range, but 32768 is a valid token, so the rest of its line is dropped even
  // though the number itself is refused.
  backend.Type("32768 5\r").Type("6\r");
  EXPECT_EQ(ReadInteger(0, 20), 6);
  EXPECT_EQ(Occurrences(Higher), 1);
  EXPECT_EQ(backend.Bells(), 1);
}

TEST_F(NumberEntryTest, FortyDigitsAreTwoTokens) {
  // A token ends after 32 characters. The 32 ones are too large for an integer and give bad data;
  // the eight characters left over are read as 5.
  backend.Type(std::string(32, '1') + "00000005\r");
  EXPECT_EQ(ReadInteger(0, 10), 5);
  EXPECT_EQ(Occurrences(BadInteger), 1);
}

TEST_F(NumberEntryTest, EmptyLinesGiveNoMessage) {
  // Starting on row 3, the two empty lines move the cursor to rows 4 and 5, so the 4 is echoed at
  // the start of row 5 and its Return leaves the cursor on row 6.
  screen::MoveCursor(10, 3);
  backend.Type("\r").Type("   \r").Type("4\r");
  EXPECT_EQ(ReadInteger(0, 10), 4);
  EXPECT_EQ(backend.Bells(), 0);
  EXPECT_EQ(TextAt(1, 5, 2), "4 ");
  EXPECT_EQ(CursorCell(), std::make_pair(1, 6));
}

TEST_F(NumberEntryTest, BothBoundsAreInclusive) {
  backend.Type("-3\r").Type("9\r");
  EXPECT_EQ(ReadInteger(-3, 9), -3);
  EXPECT_EQ(ReadInteger(-3, 9), 9);
  // 99999.9999 has no exact double, so the typed text must give the same double as the literal, or
  // the bound itself would be refused.
  backend.Type("-2.5\r").Type("99999.9999\r");
  EXPECT_EQ(ReadReal(-2.5, 99999.9999), -2.5);
  EXPECT_EQ(ReadReal(-99999.9999, 99999.9999), 99999.9999);
  EXPECT_EQ(backend.Bells(), 0);
}

TEST_F(NumberEntryTest, ARangeWithLowAboveHighAcceptsNothing) {
  // 1 is below 5, while 5 and 9 are above 3. No number can end the loop, so the break has to.
  backend.Type("1\r5\r9\r").Break();
  EXPECT_THROW(ReadInteger(5, 3), screen::ProgramEnd);
  EXPECT_EQ(Occurrences(Lower), 1);
  EXPECT_EQ(Occurrences(Higher), 2);
  screen::Install(backend);
  // 4 is both above 3 and below 5. It counts as too high, which shows that the upper bound is
  // checked first.
  backend.Type("1\r4\r9\r").Break();
  EXPECT_THROW(ReadReal(5, 3), screen::ProgramEnd);
  EXPECT_EQ(Occurrences(TooHigh), 2);
  EXPECT_EQ(Occurrences(TooLow), 1);
}

TEST_F(NumberEntryTest, RealsAreCheckedAgainstHighFirst) {
  // An empty line is bad data for a real and rings the bell, unlike for an integer. The leading
  // blanks before 12.5 are accepted.
  backend.Type("\r").Type("abc\r").Type("100\r").Type("-100\r").Type("   12.5\r");
  EXPECT_EQ(ReadReal(-10, 20), 12.5);
  EXPECT_EQ(Occurrences(BadReal), 2);
  EXPECT_EQ(Occurrences(TooHigh), 1);
  EXPECT_EQ(Occurrences(TooLow), 1);
  EXPECT_EQ(backend.Bells(), 4);
}

// In range of the rules, 2^127 - 1 is compared with the bounds like any
// other number: above a small range it is too high, not bad data.
TEST_F(NumberEntryTest, TwoTo127LessOneIsTooHighNotBadData) {
  backend.Type("170141183460469231731687303715884105727\r").Type("1\r");
  EXPECT_EQ(ReadReal(0, 10), 1);
  EXPECT_EQ(Occurrences(TooHigh), 1);
  EXPECT_EQ(Occurrences(BadReal), 0);
}

TEST_F(NumberEntryTest, OnlyTheFirst80CharactersOfARealLineCount) {
  // 76 blanks and 1.25 fill exactly 80 characters, so junk is cut off. With one blank fewer, the j
  // would be part of the text and spoil the number.
  backend.Type(std::string(76, ' ') + "1.25junk\r");
  EXPECT_EQ(ReadReal(0, 10), 1.25);
  EXPECT_EQ(backend.Bells(), 0);
}

TEST(ParseRealTest, FollowsTheTextRules) {
  struct Case {
    std::u32string typed;
    std::optional<double> value;
  };
  // Leading blanks are allowed, but not trailing ones or a tab. Digits may be missing on either
  // side of the point, even on both, but not after an E, where $A stands for 10. Too small a
  // number becomes 0, as 1e-39 does, while too large a one is refused. The upper limit has to be
  // tested on the exact digits: ...10572E1 is below 2^127 and ...10573e1 above it, though both
  // round to the same double.
  const Case cases[] = {
      {U"   12.5", 12.5},
      {U"-12.5", -12.5},
      {U"5.", 5},
      {U".5", 0.5},
      {U"1e3", 1000},
      {U"1E+3", 1000},
      {U".", 0},
      {U"+.", 0},
      {U"1e38", 1e38},
      {U"1E$A", 1e10},
      {U"0.5e-1", 0.05},
      {U"-99999.9999", -99999.9999},
      {U"1e-39", 0},
      {U"3e-39", 3e-39},
      {U"000000000000000000000000000000000000000001", 1},
      {U"", std::nullopt},
      {U"   ", std::nullopt},
      {U"12.5 ", std::nullopt},
      {U"12,5", std::nullopt},
      {U"1.2.3", std::nullopt},
      {U"E5", std::nullopt},
      {U"5E", std::nullopt},
      {U"1e39", std::nullopt},
      {U"2e38", std::nullopt},
      {U"-", std::nullopt},
      {U"1e64", std::nullopt},
      {U"1e+", std::nullopt},
      {U"\t1", std::nullopt},
      {U"1 e3", std::nullopt},
      {U"0.1e-74", std::nullopt},
      {U"1" + std::u32string(39, U'0'), std::nullopt},
      // 2^127 - 1 is in range, though its nearest double is 2^127; 2^127 is not,
      // as a mantissa or as a magnitude.
      {U"170141183460469231731687303715884105727", 0x1p127},
      {U"170141183460469231731687303715884105728", std::nullopt},
      {U"17014118346046923173168730371588410573e1", std::nullopt},
      {U"17014118346046923173168730371588410572E1", 0x1p127},
      {U"1.70141183460469231731687303715884105728e38", std::nullopt},
      {U"1.70141183460469231731687303715884105727e38", 0x1p127},
      // An exponent is at most 63, though the scale would allow more.
      {U".0000000000000000000000000000001e63", 1e32},
      {U".0000000000000000000000000000001e64", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> parsed = numentry::ParseReal(c.typed);
    // Stops the test at the first text wrongly accepted or refused, so later cases are not tried.
    ASSERT_EQ(parsed.has_value(), c.value.has_value()) << text::ToUtf8(c.typed);
    if (parsed) {
      // Compared without tolerance: 0.5e-1 has to give the very double of 0.05, so scaling must
      // not add a rounding error.
      EXPECT_EQ(*parsed, *c.value) << text::ToUtf8(c.typed);
    }
  }
}

}  // namespace
