#include "study/subjectid.h"

#include <unicase.h>
#include <unictype.h>
#include <uninorm.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace subjectid {
namespace {

static_assert(sizeof(char32_t) == sizeof(uint32_t));

// A buffer the library allocated with malloc.
struct Freed {
  void operator()(uint32_t* chars) const { std::free(chars); }
};

const uint32_t* Units(std::u32string_view s) {
  return reinterpret_cast<const uint32_t*>(s.data());
}

bool IsControl(char32_t ch) {
  return ch < 0x20 || (ch >= 0x7F && ch < 0xA0);
}

bool IsBlank(char32_t ch) {
  return uc_is_general_category(ch, UC_CATEGORY_Zs);
}

bool IsNoBreakSpace(char32_t ch) {
  if (!IsBlank(ch)) return false;
  int tag = 0;
  std::array<ucs4_t, UC_DECOMPOSITION_MAX_LENGTH> decomposition{};
  return uc_decomposition(ch, &tag, decomposition.data()) > 0 && tag == UC_DECOMP_NOBREAK;
}

// Cn holds both the code points not yet assigned and the non-characters;
// the library's property tells the first apart.
bool IsNonCharacter(char32_t ch) {
  return uc_is_general_category(ch, UC_CATEGORY_Cn) && !uc_is_property_unassigned_code_value(ch);
}

bool Refused(char32_t ch) {
  return ch > 0x10FFFF || ch == U'/' || IsControl(ch) || IsFormatCharacter(ch) ||
         IsNonCharacter(ch) || IsNoBreakSpace(ch) ||
         uc_is_general_category(ch, UC_CATEGORY_Cs);
}

// The simple folding of one character: the full folding where that is one
// character (the two agree there), else the simple lower case, which is
// what the simple folding gives for the characters whose full folding grows
// (U+1E9E to U+00DF, not "ss").
char32_t SimpleFold(char32_t ch) {
  const uint32_t one = ch;
  std::array<uint32_t, 8> room{};
  std::size_t length = room.size();
  uint32_t* folded = u32_casefold(&one, 1, nullptr, nullptr, room.data(), &length);
  if (folded == nullptr) return ch;
  const std::unique_ptr<uint32_t, Freed> owned(folded == room.data() ? nullptr : folded);
  return length == 1 ? static_cast<char32_t>(folded[0]) : static_cast<char32_t>(uc_tolower(ch));
}

}  // namespace

bool IsCombiningMark(char32_t ch) {
  return ch <= 0x10FFFF && uc_is_general_category(ch, UC_CATEGORY_M);
}

bool IsFormatCharacter(char32_t ch) {
  return ch <= 0x10FFFF && uc_is_general_category(ch, UC_CATEGORY_Cf);
}

std::u32string Normalized(std::u32string_view id) {
  if (id.empty()) return {};
  // A code point past Unicode's is left as it is: the library takes none.
  if (std::any_of(id.begin(), id.end(), [](char32_t ch) { return ch > 0x10FFFF; })) {
    return std::u32string(id);
  }
  std::size_t length = 0;
  uint32_t* made = u32_normalize(UNINORM_NFC, Units(id), id.size(), nullptr, &length);
  if (made == nullptr) return std::u32string(id);
  const std::unique_ptr<uint32_t, Freed> owned(made);
  return std::u32string(reinterpret_cast<const char32_t*>(made), length);
}

bool FitsInFileName(std::u32string_view id) {
  if (id.empty() || id.size() > MaxIdLength || id.front() == U'.') return false;
  if (IsBlank(id.front()) || IsBlank(id.back())) return false;
  return std::none_of(id.begin(), id.end(), Refused);
}

std::optional<std::u32string> TakeId(std::u32string_view typed) {
  std::u32string id = Normalized(typed);
  if (!FitsInFileName(id)) return std::nullopt;
  return id;
}

std::u32string FoldedName(std::u32string_view name) {
  std::u32string folded = Normalized(name);
  for (char32_t& ch : folded) {
    if (ch <= 0x10FFFF) ch = SimpleFold(ch);
  }
  return folded;
}

std::u32string SubjectKey(std::u32string_view subjectOrField) {
  const std::size_t first = subjectOrField.find_first_not_of(U' ');
  return first == std::u32string_view::npos ? std::u32string()
                                            : Normalized(subjectOrField.substr(first));
}

}  // namespace subjectid
