// Real-number text, as typed at a real prompt. A text accepted as a number
// must re-read to the same value once that value is printed back in a form
// the rules accept, must agree with the C library's reading of the same
// decimal text, and, when it fits a data record, must fill the record's 11
// columns and read back within the rounding of its four decimals.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "presenter/responses.h"
#include "screenkit/numentry.h"
#include "screenkit/text.h"
#include "screenkit/textio/textio.h"

namespace {

using fuzzsupport::Require;

bool IsDigit(char32_t ch) {
  return ch >= U'0' && ch <= U'9';
}

// Blanks, a sign, digits with an optional point, and an exponent of decimal
// digits: the texts that mean the same to the C library as to the rules.
bool IsPlainDecimal(std::u32string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == U' ')
    ++i;
  if (i < text.size() && (text[i] == U'+' || text[i] == U'-')) ++i;
  while (i < text.size() && (IsDigit(text[i]) || text[i] == U'.'))
    ++i;
  if (i < text.size() && (text[i] == U'e' || text[i] == U'E')) {
    ++i;
    if (i < text.size() && (text[i] == U'+' || text[i] == U'-')) ++i;
    if (i == text.size()) return false;
    while (i < text.size() && IsDigit(text[i]))
      ++i;
  }
  return i == text.size();
}

std::uint64_t Bits(double value) {
  return std::bit_cast<std::uint64_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::u32string typed = text::FromUtf8(
      std::string_view(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 200)));
  const std::optional<double> parsed = numentry::ParseReal(typed);
  if (!parsed) return 0;
  const double value = *parsed;
  const std::string shown = text::ToUtf8(typed);

  // The decimal lies below 2^127; the double nearest to it may be 2^127 itself.
  Require(std::isfinite(value) && std::fabs(value) <= std::ldexp(1.0, 127),
          "an accepted number lies below 2^127 in magnitude", shown);
  Require(value == 0 || std::fabs(value) >= std::ldexp(1.0, -128),
          "a magnitude below 2^-128 becomes 0", shown);

  char printed[48];
  std::snprintf(printed, sizeof printed, "%.17g", value);
  const std::optional<double> again = numentry::ParseReal(text::FromUtf8(printed));
  Require(again && Bits(*again) == Bits(value), "a value printed with 17 digits re-reads to itself",
          shown + " -> " + printed);

  if (IsPlainDecimal(typed)) {
    const double library = std::strtod(shown.c_str(), nullptr);
    Require(value == library || (value == 0 && std::fabs(library) < std::ldexp(1.0, -128)),
            "a decimal text reads as the C library reads it", shown);
  }

  if (std::fabs(value) <= quorvel::RealLimit) {
    Require(textio::FormatReal(value, 11, 4).size() == 11,
            "a response inside the real range fills exactly the 11 columns of its field", shown);
    const std::u32string record = textio::FormatReal(value, 0, 4);
    const std::optional<double> back = numentry::ParseReal(record);
    // Rounded to 11 significant digits first, then to four decimals.
    const double eleventhDigit =
        value == 0 ? 0 : std::pow(10.0, std::floor(std::log10(std::fabs(value))) - 10);
    Require(back && std::fabs(*back - value) <= 0.00005 + eleventhDigit / 2 + 1e-9,
            "a written response reads back within the rounding of four decimals",
            shown + " -> " + text::ToUtf8(record));
    Require(std::signbit(*back) == (value < 0), "a written negative response keeps its minus",
            shown + " -> " + text::ToUtf8(record));
  }
  return 0;
}
