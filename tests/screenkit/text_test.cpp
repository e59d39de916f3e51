#include "screenkit/text.h"

#include <gtest/gtest.h>

namespace {

TEST(TextTest, DecodesUtf8AndReadsOtherBytesAsCodePage437) {
  struct Case {
    std::string bytes;
    std::u32string chars;
  };
  const Case cases[] = {
      {"M\xC3\xA4"
       "dchen",
       U"Mädchen"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", U"€😀"},
      {"\xB0\xB1\xB2", U"░▒▓"},  // code-page-437 shades
      {"\xC9\xCD", U"╔═"},
      {"\x84", U"ä"},                                     // a lone continuation byte
      {"\xC3", U"├"},                                     // a sequence cut off at the end
      {"\xC3(", U"├("},                                   // a lead byte without its continuation
      {"\xC0\xAF", U"└»"},                                // an overlong form
      {"\xED\xA0\x80", U"φá\u00C7"},                      // a UTF-16 surrogate is not a character
      {"\xF4\x90\x80\x80", U"\u2320\u00C9\u00C7\u00C7"},  // past U+10FFFF
      {"\t\x7F", U"\t\x7F"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text::FromUtf8(c.bytes), c.chars) << c.bytes;
}

TEST(TextTest, WaitsForTheRestOfAPossiblyValidSequence) {
  EXPECT_EQ(text::DecodeFront("\xE2\x82", false).length, 0u);
  EXPECT_EQ(text::DecodeFront("\xE2\x82", true).length, 1u);
  EXPECT_EQ(text::DecodeFront("\xE2(", false).length, 1u);
}

TEST(TextTest, EncodesEveryPlane) {
  EXPECT_EQ(text::ToUtf8(U"aä€😀"), "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(TextTest, ShowsControlCodesAsTheirPictures) {
  EXPECT_EQ(text::GlyphFor(1), U'☺');
  EXPECT_EQ(text::GlyphFor(9), U'○');
  EXPECT_EQ(text::GlyphFor(127), U'⌂');
  EXPECT_EQ(text::GlyphFor(0), U' ');
  EXPECT_EQ(text::GlyphFor(U'ä'), U'ä');
  EXPECT_EQ(text::Cp437ToUnicode(201), U'╔');
  EXPECT_EQ(text::Cp437ToUnicode(65), U'A');
}

// What may be printed of a text: the bell and the backspace act on the
// screen, a C1 code and an unassigned one have no glyph.
TEST(TextTest, DrawsATextSafeToPrint) {
  EXPECT_EQ(text::AsDrawn(U"a\x1b]0;X\ab\bc\u0085\U000E0080\u00E9\u0301"),
            U"a←]0;X\uFFFDb\uFFFDc\uFFFD\uFFFD\u00E9\u0301");
}

}  // namespace
