#include "screenkit/textio/fields.h"

#include <gtest/gtest.h>

#include "screenkit/text.h"

namespace {

std::string Utf8(std::u32string_view chars) {
  return text::ToUtf8(chars);
}

TEST(FieldTest, IntegersAndTextsArePaddedNeverCut) {
  EXPECT_EQ(textio::FormatInteger(-42, 6), U"   -42");
  EXPECT_EQ(textio::FormatInteger(-32768, 6), U"-32768");
  EXPECT_EQ(textio::FormatInteger(123456, 3), U"123456");
  EXPECT_EQ(textio::FormatInteger(7, 0), U"7");
}

// The decimal value counts, not the binary one below or above it: the value
// is taken to 11 significant digits first, then rounded half up at the last
// decimal kept.
TEST(FieldTest, RealsRoundTheirDecimalValueHalfUp) {
  struct Case {
    double value;
    int width, decimals;
    std::u32string text;
  };
  const Case cases[] = {
      {12.5, 11, 4, U"    12.5000"},
      {-3.14159, 11, 4, U"    -3.1416"},
      {0.5, 11, 4, U"     0.5000"},
      {0.03125, 11, 4, U"     0.0313"},
      {0.00015, 11, 4, U"     0.0002"},
      {1.99995, 11, 4, U"     2.0000"},
      // 12 significant digits, the 12th a 5: up to 123.00005000 at the 11th,
      // then up again at the fourth decimal.
      {123.000049995, 11, 4, U"   123.0001"},
      {12345.67895, 11, 4, U" 12345.6790"},
      {2.675, 0, 2, U"2.68"},
      {1.15, 0, 1, U"1.2"},
      {-0.00005, 11, 4, U"    -0.0001"},
      {0.123456789049, 0, 10, U"0.1234567891"},
      {-0.00001, 11, 4, U"    -0.0000"},
      {-99999.9999, 11, 4, U"-99999.9999"},
      {99999.9999, 11, 4, U" 99999.9999"},
      {0, 11, 4, U"     0.0000"},
      {-0.0, 0, 4, U"0.0000"},
      {9.99995, 0, 4, U"10.0000"},
      // Rounded up at the 11th significant digit, a carry that makes a 12th
      // digit in front: the number moves up a power of ten.
      {9.99999999999, 0, 4, U"10.0000"},
      {0.999999999999, 0, 2, U"1.00"},
      {-99999.99999999, 0, 4, U"-100000.0000"},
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
