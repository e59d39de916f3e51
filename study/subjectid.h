// The rule for subject IDs, in one place for every program that takes one
// (a station's subject box, the web front's --subject): the form an ID is
// kept in, what it may not hold, and when two IDs are one subject. The
// Unicode rules (NFC, general categories, case folding) are libunistring's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace subjectid {

// The most characters an ID has, as the record's subject field holds it.
inline constexpr std::size_t MaxIdLength = 19;
// The Unicode version of the rules below, for the manual.
inline constexpr std::string_view UnicodeVersion = "14.0.0";

// The ID in normalization form C, so that one spelling of a name that looks
// the same ("José" typed as é or as e and U+0301) is one subject.
std::u32string Normalized(std::u32string_view id);

// Whether an ID can stand in a file name as it is: not empty, not longer
// than MaxIdLength, no '/', no leading '.', no control character, no blank
// at either end, and nowhere a format character (zero-width characters,
// bidirectional controls), a non-character or a no-break space, which make
// two names that look alike or a name shown other than it is.
bool FitsInFileName(std::u32string_view id);

// The ID a study takes for what was typed: Normalized, when that fits in a
// file name; nothing when it does not.
std::optional<std::u32string> TakeId(std::u32string_view typed);

// A name as a file system that ignores case compares it: normalized, then
// each character by Unicode simple case folding.
std::u32string FoldedName(std::u32string_view name);

// What makes two subject fields of records one subject: the ID without the
// blanks that right-align it in its field, normalized.
std::u32string SubjectKey(std::u32string_view subjectOrField);

// The general categories the rule and a study's keys look at: M (a mark
// that joins the character before it) and Cf (a format character).
bool IsCombiningMark(char32_t ch);
bool IsFormatCharacter(char32_t ch);

}  // namespace subjectid
