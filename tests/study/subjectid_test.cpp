#include "study/subjectid.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "screenkit/text.h"

namespace {

TEST(SubjectIds, ThoseThatCannotStandInAFileNameAreRefused) {
  const std::pair<std::u32string, bool> cases[] = {
      {U"S07", true},
      {U"Zoë 12", true},
      {U"a.b", true},
      {U"-x", true},
      {U"s p a c e", true},
      {U"Ωμέγα-7", true},
      {U"1234567890123456789", true},
      {U"12345678901234567890", false},
      {U"", false},
      {U"a/b", false},
      {U".", false},
      {U"..", false},
      {U".hidden", false},
      {U"tab\there", false},
      {U"nl\n", false},
      {U"\x7F", false},
      {U"c1\u0085", false},
      // Blanks at either end: invisible in a right-aligned field.
      {U" S01", false},
      {U"S01 ", false},
      {U"\u3000S01", false},
      // Format characters: zero-width, bidirectional controls, the BOM.
      {U"S\u200B01", false},
      {U"S01\u200D", false},
      {U"\u202Egnp.S01", false},
      {U"S\u2066x\u2069", false},
      {U"\uFEFFS01", false},
      // Non-characters.
      {U"S\uFDD001", false},
      {U"S01\uFFFE", false},
      {U"S01\U0010FFFF", false},
      // No-break spaces, anywhere.
      {U"S\u00A001", false},
      {U"S\u202F01", false},
      {U"S\u200701", false},
      // A mark is no format character: a decomposed letter stays a name.
      {U"Jose\u0301", true},
  };
  for (const auto& [id, fits] : cases) {
    EXPECT_EQ(subjectid::FitsInFileName(id), fits) << text::ToUtf8(id);
  }
}

TEST(SubjectIds, AreTakenInNormalizationFormC) {
  EXPECT_EQ(subjectid::TakeId(U"Jose\u0301"), std::optional<std::u32string>(U"Jos\u00E9"));
  EXPECT_EQ(subjectid::TakeId(U"Jos\u00E9"), std::optional<std::u32string>(U"Jos\u00E9"));
  // The Angstrom sign is U+00C5 in NFC; Hangul jamo join into a syllable.
  EXPECT_EQ(subjectid::TakeId(U"\u212B1"), std::optional<std::u32string>(U"\u00C51"));
  EXPECT_EQ(subjectid::TakeId(U"\u1100\u1161"), std::optional<std::u32string>(U"\uAC00"));
  EXPECT_EQ(subjectid::TakeId(U" S01"), std::nullopt);
  EXPECT_EQ(subjectid::TakeId(U"S\u200B01"), std::nullopt);
}

TEST(SubjectIds, NamesFoldedAsACaseFoldingShareComparesThem) {
  struct Case {
    std::u32string a;
    std::u32string b;
    bool same;
  };
  const Case cases[] = {
      {U"S01.txt", U"s01.TXT", true},
      {U"Jos\u00E9.txt", U"JOSE\u0301.txt", true},
      {U"\u0394\u03B5\u03BB\u03C4\u03B1", U"\u03B4\u0395\u039B\u03A4\u0391", true},
      // Final sigma folds as sigma.
      {U"\u03C3\u03C2", U"\u03A3\u03A3", true},
      // Simple folding: capital sharp s is small sharp s, not "ss".
      {U"Stra\u1E9Ee", U"stra\u00DFe", true},
      {U"Stra\u00DFe", U"strasse", false},
      {U"S01.txt", U"S02.txt", false},
      {U"S01", U"S01 ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subjectid::FoldedName(c.a) == subjectid::FoldedName(c.b), c.same)
        << text::ToUtf8(c.a) << " / " << text::ToUtf8(c.b);
  }
}

TEST(SubjectIds, FieldsThatReadTheSameAreOneSubject) {
  EXPECT_EQ(subjectid::SubjectKey(U"S01"), subjectid::SubjectKey(U"  S01"));
  EXPECT_EQ(subjectid::SubjectKey(U"                S01"), subjectid::SubjectKey(U"S01"));
  EXPECT_EQ(subjectid::SubjectKey(U"Jose\u0301"), subjectid::SubjectKey(U"Jos\u00E9"));
  EXPECT_NE(subjectid::SubjectKey(U"S01"), subjectid::SubjectKey(U"s01"));
  EXPECT_NE(subjectid::SubjectKey(U"S01"), subjectid::SubjectKey(U"S01 "));
}

}  // namespace
