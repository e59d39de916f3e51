/*
 * Reads numbers from the keyboard and repeats until one is valid and within inclusive bounds. Both
 * readers loop in the same way: read, test, write a refusal with the bell, and count it; the
 * caller's variable is set only on success. Integers are taken token by token through textio with
 * its checking turned off, while reals are taken a line at a time and parsed here by ParseReal.
 * The caller must pass low <= high, since otherwise no number could end the loop.
 */
#include "screenkit/numentry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "screenkit/screen.h"
#include "screenkit/textio/textio.h"

namespace numentry {
namespace {

constexpr std::size_t RealLineLimit = 80;

// 2^127: mantissas and magnitudes must stay below it.
constexpr std::string_view TwoTo127 = "170141183460469231731687303715884105728";

bool IsDigit(char32_t ch) {
  return ch >= U'0' && ch <= U'9';
}

// Whether the whole number `digits` (decimal, no leading zeros) followed by
// `zeros` zeros is below 2^127 followed by `limitZeros` zeros: exactly, with no
// rounding to a double on the way.
bool BelowTwoTo127(std::string_view digits, int zeros, int limitZeros) {
  // Lengths settle most cases, which holds only without leading zeros. At equal length the text
  // order is the numeric order: "17" with 37 zeros has 39 digits like the limit, and 1700... sorts
  // below 1701..., so it is in range.
  const std::size_t length = digits.size() + static_cast<std::size_t>(zeros);
  const std::size_t limitLength = TwoTo127.size() + static_cast<std::size_t>(limitZeros);
  if (length != limitLength) return length < limitLength;
  const std::string number = std::string(digits) + std::string(static_cast<std::size_t>(zeros), '0');
  const std::string limit =
      std::string(TwoTo127) + std::string(static_cast<std::size_t>(limitZeros), '0');
  return number < limit;
}

void Refuse(std::u32string_view message) {
  screen::PutText(message);
  screen::PutChar(7);
}

// The kind's own words, or the study's with the same blanks after them.
void Refuse(std::u32string_view given, std::u32string_view own, std::u32string_view padding) {
  // An empty text selects the default wording; the padding follows either one.
  if (given.empty()) {
    Refuse(std::u32string(own) + std::u32string(padding));
  } else {
    Refuse(std::u32string(given) + std::u32string(padding));
  }
}

}  // namespace

std::optional<double> ParseReal(std::u32string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == U' ')
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == U'+' || text[i] == U'-')) negative = text[i++] == U'-';

  std::string digits;
  bool point = false;
  int decimals = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i)
    digits += static_cast<char>(text[i]);
  if (i < text.size() && text[i] == U'.') {
    point = true;
    for (++i; i < text.size() && IsDigit(text[i]); ++i, ++decimals) {
      digits += static_cast<char>(text[i]);
    }
  }
  // A lone "." passes and counts as zero; an empty text or a bare sign does not.
  if (digits.empty() && !point) return std::nullopt;

  std::int32_t exponent = 0;
  if (i < text.size() && (text[i] == U'E' || text[i] == U'e')) {
    if (!textio::ParseIntegerToken(text.substr(i + 1), exponent)) return std::nullopt;
    // This bounds the exponent as typed; the scale, which also counts the decimals, is bounded
    // separately below.
    if (exponent < -63 || exponent > 63) return std::nullopt;
    i = text.size();
  }
  if (i != text.size()) return std::nullopt;

  const std::size_t firstSignificant = digits.find_first_not_of('0');
  // Stripping leading zeros meets BelowTwoTo127's precondition. A zero of any length leaves an
  // empty mantissa.
  const std::string mantissa =
      firstSignificant == std::string::npos ? std::string() : digits.substr(firstSignificant);
  // The digits alone must fit, wherever the point stands, so 40 significant digits are refused
  // even when most are decimals.
  if (!BelowTwoTo127(mantissa, 0, 0)) return std::nullopt;
  // "12.50E3" gives digits 1250 with 2 decimals, so the scale is 3 - 2 = 1 and the value 1250 x 10
  // = 12500.
  const int scale = exponent - decimals;
  if (scale < -74 || scale > 38) return std::nullopt;

  double magnitude = 0;
  if (!mantissa.empty()) {
    // The magnitude mantissa x 10^scale is compared with 2^127 as the decimal
    // it is: 2^127 - 1 is in range, although its nearest double is 2^127.
    if (!BelowTwoTo127(mantissa, std::max(scale, 0), std::max(-scale, 0))) return std::nullopt;
    magnitude = std::strtod((mantissa + "e" + std::to_string(scale)).c_str(), nullptr);
    // Magnitudes under 2^-128 are taken as zero, not refused.
    if (magnitude < std::ldexp(1.0, -128)) magnitude = 0;
  }
  return negative ? -magnitude : magnitude;
}

int ReadIntegerInRange(std::int16_t& value, std::int16_t low, std::int16_t high,
                       const RefusalTexts& texts) {
  for (int refused = 0;; ++refused) {
    std::int32_t typed = 0;
    int error = 0;
    {
      // With checking on, a malformed number would end the run; here it becomes a code to test.
      // The scope closes before the refusal is written, so checking is back by then.
      textio::UncheckedIo unchecked;
      typed = textio::ReadIntegerToken(textio::Keyboard());
      error = unchecked.TakeCode();
    }
    if (error != 0) {
      // Only the bad token is gone; the next attempt reads on in the same line.
      Refuse(texts.badNumber, U"Bad Data - Try Again", U"  ");
      continue;
    }
    // After a good token the rest of the line is read and dropped, even if the number is then
    // refused for its range.
    textio::ReadLineBounded(textio::Keyboard(), 0);
    if (typed < low) {
      Refuse(texts.tooLow, U"Number is Lower than Allowable Range - Try Again!", U"   ");
    } else if (typed > high) {
      Refuse(texts.tooHigh, U"Number is Higher than Allowable Range - Try Again!", U"  ");
    } else {
      // The cast loses nothing: `typed` lies between two 16-bit bounds.
      value = static_cast<std::int16_t>(typed);
      return refused;
    }
  }
}

int ReadRealInRange(double& value, double low, double high, const RefusalTexts& texts) {
  for (int refused = 0;; ++refused) {
    // Each attempt uses up a whole line, so unlike the integer reader nothing typed after a bad
    // number is tried next.
    const std::u32string line = textio::ReadLineBounded(textio::Keyboard(), RealLineLimit);
    const std::optional<double> typed = ParseReal(line);
    if (!typed) {
      Refuse(texts.badNumber, U"Bad Data - Try Again", U" ");
    } else if (*typed > high) {
      Refuse(texts.tooHigh, U"Number is too High - Try Again!", U"   ");
    } else if (*typed < low) {
      Refuse(texts.tooLow, U"Number is too LOW - Try Again!", U"   ");
    } else {
      value = *typed;
      return refused;
    }
  }
}

}  // namespace numentry
