/*
 * Default passes built one character at a time on Peek and Advance, with line helpers that do
 * nothing while Suspended().
 */
#include "screenkit/textio/reader.h"

namespace textio {

void Reader::PassToLineEnd() {
  while (!IsLineStop(Peek()))
    Advance();
}

void Reader::PassBlanks() {
  // EndOfData lies above 32, so it needs no test here.
  for (char32_t ch = Peek(); ch <= 32 && ch != CarriageReturn && ch != CtrlZ; ch = Peek())
    Advance();
}

std::u32string ReadLineBounded(Reader& source, std::size_t limit) {
  std::u32string line;
  PassLine(source, limit, [&](char32_t ch) { line += ch; });
  return line;
}

char32_t ReadFirstChar(Reader& source) {
  if (Suspended()) return CtrlZ;
  const char32_t first = source.Peek();
  // Limit 0 keeps nothing but still takes the line end.
  ReadLineBounded(source, 0);
  return first == EndOfData ? CtrlZ : first;
}

void SkipBlanks(Reader& source) {
  if (Suspended()) return;
  source.PassBlanks();
}

}  // namespace textio
