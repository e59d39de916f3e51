#include "screenkit/textio/fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "screenkit/screen.h"
#include "screenkit/text.h"

namespace textio {
namespace {

std::u32string Padded(std::u32string_view body, int width) {
  std::u32string out;
  const auto length = static_cast<long>(body.size());
  if (width > length) out.assign(static_cast<std::size_t>(width - length), U' ');
  out += body;
  return out;
}

// Adds one to the last digit of a string of decimal digits; a carry out of the
// first makes the string one digit longer.
void IncrementDigits(std::string& digits) {
  std::size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9')
    digits[--i] = '0';
  if (i > 0) {
    ++digits[i - 1];
  } else {
    digits.insert(digits.begin(), '1');
  }
}

}  // namespace

std::u32string FormatInteger(long value, int width) {
  return Padded(text::FromUtf8(std::to_string(value)), width);
}

std::u32string FormatReal(double value, int width, int decimals) {
  if (!std::isfinite(value))
    return Padded(value != value ? U"NAN" : (value < 0 ? U"-INF" : U"INF"), width);
  decimals = std::clamp(decimals, 0, 64);
  constexpr std::size_t SignificantDigits = 11;

  // The shortest decimal that reads back as the value, which is the number as
  // typed rather than the binary fraction nearest to it: 0.00015 is stored a
  // little below, yet it is 0.00015 that is rounded.
  char shortest[32];
  const auto printed = std::to_chars(shortest, shortest + sizeof shortest, std::fabs(value),
                                     std::chars_format::scientific);
  const std::string_view decimal(shortest, static_cast<std::size_t>(printed.ptr - shortest));
  const std::size_t e = decimal.find('e');
  std::string digits;
  for (char c : decimal.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;  // of the first digit
  const std::string_view power = decimal.substr(e + 1);
  std::from_chars(power.data() + (power[0] == '+' ? 1 : 0), power.data() + power.size(), exponent);

  // At most 11 significant digits, rounded half up at the first one dropped.
  if (digits.size() > SignificantDigits) {
    const bool up = digits[SignificantDigits] >= '5';
    digits.resize(SignificantDigits);
    if (up) {
      IncrementDigits(digits);
      if (digits.size() > SignificantDigits) ++exponent;
    }
  }

  // Then laid out in fixed point to one digit beyond the last decimal, which
  // rounds half up in its turn.
  const int integerDigits = std::max(exponent + 1, 1);
  std::string fixed(static_cast<std::size_t>(integerDigits + decimals + 1), '0');
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const auto at = static_cast<std::size_t>(integerDigits - 1 - exponent) + i;
    if (at < fixed.size()) fixed[at] = digits[i];
  }
  const bool up = fixed.back() >= '5';
  fixed.pop_back();
  if (up) IncrementDigits(fixed);
  const std::size_t point = fixed.size() - static_cast<std::size_t>(decimals);
  const std::size_t leadingZeros = std::min(fixed.find_first_not_of('0'), point - 1);

  std::string body = value < 0 ? "-" : "";
  body += fixed.substr(leadingZeros, point - leadingZeros);
  if (decimals > 0) body += "." + fixed.substr(point);
  return Padded(text::FromUtf8(body), width);
}

void WriteText(TextFile& file, std::u32string_view value, int width) {
  WriteBytes(file, text::ToUtf8(Padded(value, width)));
}
void WriteInteger(TextFile& file, long value, int width) {
  WriteBytes(file, text::ToUtf8(FormatInteger(value, width)));
}
void WriteInteger(ConsoleTarget, long value, int width) {
  screen::PutText(FormatInteger(value, width));
}
void WriteReal(TextFile& file, double value, int width, int decimals) {
  WriteBytes(file, text::ToUtf8(FormatReal(value, width, decimals)));
}
void WriteLineEnd(TextFile& file) {
  WriteBytes(file, "\r\n");
}
void WriteLineEnd(ConsoleTarget) {
  screen::PutText(U"\r\n");
}

}  // namespace textio
