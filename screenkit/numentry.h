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
int ReadIntegerInRange(std::int16_t& value, std::int16_t low, std::int16_t high);
int ReadRealInRange(double& value, double low, double high);

}  // namespace numentry
