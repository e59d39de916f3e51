// Validated number entry: a number typed on the keyboard, asked for again with
// a message and the bell until it is valid and inside an inclusive range.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace numentry {

// The text rules of a typed real number; nothing when the text is not one.
std::optional<double> ParseReal(std::u32string_view text);

// Each returns how many entries it refused before the one it took.
// The words of the refusals, each written where the typing ends and padded
// with the blanks it has always had; an empty one keeps the kind's own.
struct RefusalTexts {
  std::u32string_view badNumber;
  std::u32string_view tooHigh;
  std::u32string_view tooLow;
};

int ReadIntegerInRange(std::int16_t& value, std::int16_t low, std::int16_t high,
                       const RefusalTexts& texts = {});
int ReadRealInRange(double& value, double low, double high, const RefusalTexts& texts = {});

}  // namespace numentry
