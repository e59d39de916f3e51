/*
 * Converts between UTF-8 bytes and code points, and settles how a code point looks and how wide it
 * is on a terminal. On the way in, FromUtf8 walks the bytes and lets DecodeFront judge each
 * sequence that is not plain ASCII; whatever is not valid UTF-8 falls back to the code page 437
 * tables, so decoding never fails. On the way out, ToUtf8 and AppendUtf8 encode one code point at
 * a time. AsDrawn maps text through GlyphFor, with Drawable and ColumnWidth deciding what has a
 * glyph. The only state kept between calls is the locale that ColumnWidth creates once.
 */
#include "screenkit/text.h"

#include <array>
#include <clocale>
#include <cwchar>

namespace text {
namespace {

// Code page 437, bytes 0-31 and 127-255 (32-126 are ASCII).
constexpr std::array<char32_t, 32> LowGlyphs = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC'};

// Indexed by byte - 127: the picture for 127 is entry 0, byte 0x80 is entry 1 and byte 255 is
// entry 128, the last.
constexpr std::array<char32_t, 129> HighGlyphs = {
    U'\u2302',  // 127
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0'};

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

int ColumnWidth(char32_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return 1;
  // Created on the first call that gets past the ASCII shortcut and kept for the rest of the run,
  // since building a locale for each character would be slow.
  static const locale_t utf8 = [] {
    locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) {
      loc = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
    }
    return loc;
  }();
  // Without a UTF-8 table, trust everything but the C0 and C1 controls.
  if (utf8 == static_cast<locale_t>(nullptr)) return ch >= 0xA0 ? 1 : -1;
  // wcwidth consults the calling thread's current locale, so that is switched for this one call
  // and put back; setlocale would change it for the whole process.
  const locale_t previous = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(ch));
  uselocale(previous);
  return width;
}

char32_t Cp437ToUnicode(std::uint8_t byte) {
  // Codes 0-31 come back as control codes, not pictures, so line ends keep their meaning in
  // decoded text; GlyphFor supplies the pictures.
  if (byte < 127) return byte;
  return HighGlyphs[byte - 127];
}

char32_t GlyphFor(char32_t ch) {
  if (ch < 32) return LowGlyphs[ch];
  if (ch == 127) return HighGlyphs[0];
  return ch;
}

bool Drawable(char32_t ch) {
  // The width is asked of the glyph, not the code itself: a carriage return (13) counts as
  // drawable because it shows as U+266A.
  return ch != 7 && ch != 8 && ColumnWidth(GlyphFor(ch)) >= 0;
}

std::u32string AsDrawn(std::u32string_view text) {
  std::u32string drawn;
  drawn.reserve(text.size());
  for (const char32_t ch : text)
    drawn += Drawable(ch) ? GlyphFor(ch) : U'\uFFFD';
  return drawn;
}

Decoded DecodeFront(std::string_view bytes, bool complete) {
  // Empty input gives length 0 even when `complete` is true, so a loop that advances by the length
  // must test for empty itself.
  if (bytes.empty()) return {};
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {lead, 1};

  std::size_t length = 0;
  char32_t value = 0;
  char32_t lowest = 0;
  // C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF. These, like a
  // stray continuation byte, leave length at 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, lowest = 0x10000;
  }
  const Decoded single{Cp437ToUnicode(lead), 1};
  if (length == 0) return single;

  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return complete ? single : Decoded{};
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!IsContinuation(byte)) return single;
    // Each continuation byte adds six bits: for E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (byte & 0x3F);
    // Reject overlong forms, surrogates and values past U+10FFFF as early as
    // the bits allow, so a partial sequence never waits for bytes in vain.
    if (i == 1) {
      // The limits on the second byte: E0 9F would stay below U+0800, ED A0 would begin the
      // surrogates at U+D800, F0 8F would stay below U+10000, and F4 90 would reach U+110000.
      if (lead == 0xE0 && byte < 0xA0) return single;
      if (lead == 0xED && byte > 0x9F) return single;
      if (lead == 0xF0 && byte < 0x90) return single;
      if (lead == 0xF4 && byte > 0x8F) return single;
    }
  }
  if (value < lowest) return single;
  return {value, length};
}

void AppendUtf8(char32_t ch, std::string& out) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

void AppendUtf8(std::u32string_view chars, std::string& out) {
  for (char32_t ch : chars)
    AppendUtf8(ch, out);
}

std::string ToUtf8(std::u32string_view chars) {
  std::string out;
  AppendUtf8(chars, out);
  return out;
}

std::u32string FromUtf8(std::string_view bytes) {
  // Never more characters than bytes.
  std::u32string out(bytes.size(), U'\0');
  std::size_t n = 0;
  while (!bytes.empty()) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) {
      out[n++] = static_cast<char32_t>(lead);
      bytes.remove_prefix(1);
      continue;
    }
    // With `complete` true and bytes left, the length is at least 1, so the loop always moves on
    // and n cannot outrun the buffer.
    const Decoded d = DecodeFront(bytes, true);
    out[n++] = d.ch;
    bytes.remove_prefix(d.length);
  }
  out.resize(n);
  return out;
}

char32_t UpperAscii(char32_t ch) {
  return (ch >= U'a' && ch <= U'z') ? ch - 32 : ch;
}

}  // namespace text
