/*
 * Gathers one integer token from a source and turns it into a 32-bit value. ReadIntegerToken
 * collects the characters and hands them to ParseIntegerToken, which touches no source and answers
 * malformed text with false; the caller turns that into error 106.
 */
#include "screenkit/textio/tokens.h"

#include <string>

namespace textio {
namespace {

int HexDigit(char32_t ch) {
  if (ch >= U'0' && ch <= U'9') return static_cast<int>(ch - U'0');
  if (ch >= U'a' && ch <= U'f') return static_cast<int>(ch - U'a' + 10);
  if (ch >= U'A' && ch <= U'F') return static_cast<int>(ch - U'A' + 10);
  return -1;
}

}  // namespace

bool ParseIntegerToken(std::u32string_view token, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == U'+' || token[i] == U'-')) negative = token[i++] == U'-';
  if (i == token.size()) return false;

  // Checked after each digit, so 64 bits cannot overflow however long the token is.
  std::uint64_t magnitude = 0;
  if (token[i] == U'$') {
    if (++i == token.size()) return false;
    for (; i < token.size(); ++i) {
      const int digit = HexDigit(token[i]);
      if (digit < 0) return false;
      magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
      if (magnitude > 0xFFFFFFFFu) return false;
    }
    // Hexadecimal tokens name 32 bits, so $FFFFFFFF is -1.
    auto bits = static_cast<std::uint32_t>(magnitude);
    // Negation wraps at 32 bits: -$1 becomes 0xFFFFFFFF, stored as -1.
    if (negative) bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
    return true;
  }
  for (; i < token.size(); ++i) {
    if (token[i] < U'0' || token[i] > U'9') return false;
    magnitude = magnitude * 10 + (token[i] - U'0');
    // Lets 2147483648 through, since -2147483648 is in range; without a minus the test after the
    // loop refuses it.
    if (magnitude > 2147483648u) return false;
  }
  if (!negative && magnitude > 2147483647u) return false;
  value = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                             : static_cast<std::int64_t>(magnitude));
  return true;
}

std::int32_t ReadIntegerToken(Reader& source) {
  if (Suspended()) return 0;
  // Everything up to code 32 but a Ctrl-Z goes before a token, line ends included.
  for (source.PassBlanks(); source.Peek() == CarriageReturn; source.PassBlanks())
    source.Advance();
  char32_t ch = source.Peek();
  // Input that ends before a token gives 0 without a failure, and a Ctrl-Z stays unread.
  if (ch == CtrlZ || ch == EndOfData) return 0;

  constexpr std::size_t TokenLimit = 32;
  std::u32string token;
  // Blanks, line ends and Ctrl-Z all fail ch > 32; EndOfData is above it and needs its own test.
  while (token.size() < TokenLimit && ch > 32 && ch != EndOfData) {
    token += ch;
    source.Advance();
    ch = source.Peek();
  }
  std::int32_t value = 0;
  if (!ParseIntegerToken(token, value)) {
    Fail(106, Operation::Token, source.SourceName(), "a number is malformed");
    return 0;
  }
  return value;
}

}  // namespace textio
