// The numbers of one line of a square file, read as a run reads its chosen
// line; the checks read every line the same way.
#pragma once

#include <cstdint>
#include <optional>

#include "screenkit/textio/textio.h"

namespace squareline {

// A token of the line: its value, or nothing for a token that is not an integer.
using Token = std::optional<std::int32_t>;

// Reads the tokens of the line that reading stands at and hands each to
// `take`, which says whether to go on. Blanks before and between the numbers
// are passed over, and blanks after the last one end the line like its line
// end (an invisible trailing blank must not pull the next line's numbers into
// this one); the line end itself is not taken. A token that is not an integer
// ends the program with its run-time error, or, under `unchecked`, comes as a
// token without a value. Any other failure under `unchecked` stops the
// reading: its code, or 0.
template <typename Take>
[[nodiscard]] int ReadTokens(textio::TextFile& file, Take&& take, textio::UncheckedIo& unchecked);
// The same under checked I/O, where every failure ends the program.
template <typename Take>
void ReadTokens(textio::TextFile& file, Take&& take);

// The run-time error of a token that is not an integer.
inline constexpr int BadTokenError = 106;

namespace detail {

// Inline: a square of a million lines hands over a token at a time.
template <typename Take>
int ReadTokens(textio::TextFile& file, Take&& take, textio::UncheckedIo* unchecked) {
  textio::SkipBlanks(file);
  for (;;) {
    std::int32_t value = 0;
    // A plain token is no line end and cannot fail: no failure to take, and
    // the blanks after it are passed with it.
    if (file.TakePlainInteger(value)) {
      if (!take(Token(value))) break;
      continue;
    }
    {
      if (textio::AtEndOfLine(file)) break;
      value = textio::ReadIntegerToken(file);
      // Under checked I/O a failure has ended the program.
      const int code = unchecked != nullptr ? unchecked->TakeCode() : 0;
      if (code != 0 && code != BadTokenError) return code;
      if (code != 0) {
        if (!take(Token())) break;
        textio::SkipBlanks(file);
        continue;
      }
    }
    if (!take(Token(value))) break;
    textio::SkipBlanks(file);
  }
  return 0;
}

}  // namespace detail

template <typename Take>
int ReadTokens(textio::TextFile& file, Take&& take, textio::UncheckedIo& unchecked) {
  return detail::ReadTokens(file, take, &unchecked);
}

template <typename Take>
void ReadTokens(textio::TextFile& file, Take&& take) {
  // Nothing to return: a failure has ended the program.
  static_cast<void>(detail::ReadTokens(file, take, nullptr));
}

}  // namespace squareline
