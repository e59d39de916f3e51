// Integer tokens, as read from the square file and typed at integer prompts.
// The kit's reading must agree with the token rules as modelled here, and an
// accepted value must re-read to itself in both the decimal and the
// hexadecimal form.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "screenkit/text.h"
#include "screenkit/textio/textio.h"

namespace {

using fuzzsupport::Require;

int DigitValue(char32_t ch, int base) {
  int value = 99;
  if (ch >= U'0' && ch <= U'9') value = static_cast<int>(ch - U'0');
  if (ch >= U'a' && ch <= U'f') value = static_cast<int>(ch - U'a') + 10;
  if (ch >= U'A' && ch <= U'F') value = static_cast<int>(ch - U'A') + 10;
  return value < base ? value : -1;
}

// An optional sign, then decimal digits within 32 signed bits, or "$" and
// hexadecimal digits within 32 bits, which name the bits of the value.
std::optional<std::int32_t> ModelToken(std::u32string_view token) {
  bool negative = false;
  if (!token.empty() && (token[0] == U'+' || token[0] == U'-')) {
    negative = token[0] == U'-';
    token.remove_prefix(1);
  }
  int base = 10;
  if (!token.empty() && token[0] == U'$') {
    base = 16;
    token.remove_prefix(1);
  }
  if (token.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char32_t ch : token) {
    const int digit = DigitValue(ch, base);
    if (digit < 0) return std::nullopt;
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (magnitude > (std::uint64_t{1} << 33)) magnitude = std::uint64_t{1} << 33;  // too big anyway
  }
  if (base == 16) {
    if (magnitude > 0xFFFFFFFFu) return std::nullopt;
    const auto bits = static_cast<std::uint32_t>(negative ? 0 - magnitude : magnitude);
    return static_cast<std::int32_t>(bits);
  }
  const std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> Parse(const std::string& token) {
  std::int32_t value = 0;
  if (!textio::ParseIntegerToken(text::FromUtf8(token), value)) return std::nullopt;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u32string token = text::FromUtf8(
      std::string_view(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 64)));
  const std::string shown = text::ToUtf8(token);
  std::int32_t value = 0;
  const bool accepted = textio::ParseIntegerToken(token, value);
  const std::optional<std::int32_t> expected = ModelToken(token);
  Require(accepted == expected.has_value(), "a token is accepted exactly when the rules allow it",
          shown);
  if (!accepted) return 0;
  Require(value == *expected, "a token has the value the rules give it", shown);

  Require(Parse(std::to_string(value)) == value, "the decimal form re-reads to the value", shown);
  char hex[16];
  std::snprintf(hex, sizeof hex, "$%X", static_cast<unsigned>(static_cast<std::uint32_t>(value)));
  Require(Parse(hex) == value, "the hexadecimal form re-reads to the value", shown + " " + hex);
  return 0;
}
