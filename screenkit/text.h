// Characters: Unicode code points, UTF-8 on the outside, and the code-page-437
// reading of bytes that are not UTF-8, so that old files still read correctly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// The Unicode character that code page 437 draws for a byte.
char32_t Cp437ToUnicode(std::uint8_t byte);

// The glyph a screen shows for a character: codes 0-31 and 127 are shown as
// their code-page-437 pictures, everything else as itself.
char32_t GlyphFor(char32_t ch);

// How many terminal columns a character takes, from the C library's Unicode
// tables (asked in a UTF-8 locale of their own, so the program's locale stays
// untouched): 1 for most, 2 for wide and fullwidth characters and emoji, 0 for
// combining marks, -1 for a character with no glyph (a control, an unassigned
// code point).
int ColumnWidth(char32_t ch);

// Whether the screen draws a character as a glyph of its own: not one
// without a glyph, nor the bell and the backspace, which act on the screen
// instead.
bool Drawable(char32_t ch);
// A text as the screen draws it, safe to print anywhere: each character as
// its glyph, U+FFFD where it is not drawable.
std::u32string AsDrawn(std::u32string_view text);

// One character decoded from the front of a byte sequence.
struct Decoded {
  char32_t ch = 0;
  std::size_t length = 0;  // bytes taken; 0 when more bytes are needed to tell
};

// Decodes the character at the front of `bytes`. A byte that does not begin a
// valid UTF-8 sequence is taken alone, as its code-page-437 character. When
// `complete` is false and the bytes end inside what may still become a valid
// sequence, the result has length 0: the caller should supply more bytes.
Decoded DecodeFront(std::string_view bytes, bool complete);

void AppendUtf8(std::u32string_view chars, std::string& out);
void AppendUtf8(char32_t ch, std::string& out);
std::string ToUtf8(std::u32string_view chars);
std::u32string FromUtf8(std::string_view bytes);

// Upper case for answer letters: only a-z change.
char32_t UpperAscii(char32_t ch);

}  // namespace text
