/*
 * Builds the subject's texts by putting values in place of placeholders, leaving the source text
 * untouched.
 */
#include "presenter/texts.h"

namespace quorvel {

std::u32string Filled(std::u32string_view text, std::u32string_view placeholder,
                      std::u32string_view value) {
  std::u32string out(text);
  // Only the first occurrence is replaced; a text without the placeholder comes back unchanged.
  if (const std::size_t at = out.find(placeholder); at != std::u32string::npos) {
    out.replace(at, placeholder.size(), value);
  }
  return out;
}

namespace {

std::u32string Digits(int value) {
  std::u32string out;
  // Digits and a minus sign are ASCII, so each widens directly to its code point.
  for (const char c : std::to_string(value))
    out += static_cast<char32_t>(c);
  return out;
}

}  // namespace

std::u32string Progress(std::u32string_view text, int k, int n) {
  // With k 3 and n 20, "{k} of {n}" becomes "3 of {n}", then "3 of 20".
  return Filled(Filled(text, U"{k}", Digits(k)), U"{n}", Digits(n));
}

}  // namespace quorvel
