// A source of characters, the keyboard or a text file, and what is read from
// any source line by line: a line kept up to a limit, its first character,
// the blanks before a token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "screenkit/textio/errors.h"

namespace textio {

inline constexpr char32_t CarriageReturn = 13;
inline constexpr char32_t LineFeed = 10;
inline constexpr char32_t CtrlZ = 26;
// What a reader sees past the physical end of its data.
inline constexpr char32_t EndOfData = 0x110000;

// A line end, a Ctrl-Z or the end of the data: where a line's text stops.
inline bool IsLineStop(char32_t ch) {
  return ch == CarriageReturn || ch == CtrlZ || ch == EndOfData;
}

class Reader {
 public:
  virtual ~Reader() = default;
  // The next character, not taken; a line end reads as CarriageReturn.
  virtual char32_t Peek() = 0;
  // Takes the character that Peek shows; a line end is taken whole.
  virtual void Advance() = 0;
  // Passes over the rest of the line up to its end, a Ctrl-Z or the end of
  // the data, none of which it takes.
  virtual void PassToLineEnd();
  // Passes over characters up to code 32 within the line: it stops before the
  // line end, a Ctrl-Z, the end of the data and any character above 32.
  virtual void PassBlanks();
  // Takes the integer token that starts here, and the blanks after it, when
  // it is plain (an optional sign, at most ten ASCII digits, in range) and
  // ends within the bytes at hand, and gives its value; otherwise takes
  // nothing and says false, and the token is read a character at a time. A
  // source of few tokens need not.
  virtual bool TakePlainInteger(std::int32_t& /*value*/) { return false; }
  // The name of the file read, for the report of a failure; empty for the keyboard.
  virtual std::u32string_view SourceName() const { return {}; }
};

// Passes over the rest of the line and its end, handing each of its first
// `limit` characters to `keep` before it is taken. A Ctrl-Z stays unread.
template <typename Source, typename Keep>
void PassLine(Source& source, std::size_t limit, Keep keep) {
  if (Suspended()) return;
  for (std::size_t kept = 0; kept < limit && !IsLineStop(source.Peek()); ++kept) {
    keep(source.Peek());
    source.Advance();
  }
  source.PassToLineEnd();
  if (source.Peek() == CarriageReturn) source.Advance();
}

std::u32string ReadLineBounded(Reader& source, std::size_t limit);
char32_t ReadFirstChar(Reader& source);
// Passes over blanks and other characters up to code 32 within the line.
void SkipBlanks(Reader& source);

}  // namespace textio
