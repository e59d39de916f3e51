// Integer tokens, from any source: an optional sign, then decimal digits
// (32-bit range) or "$" and hexadecimal digits (32 bits).
#pragma once

#include <cstdint>
#include <string_view>

#include "screenkit/textio/reader.h"

namespace textio {

// Passes over everything up to code 32 but a Ctrl-Z, line ends included, then
// reads a token of at most 32 characters above 32. At a Ctrl-Z or the end of
// the data: 0, and no error. A bad token is consumed and is error 106.
std::int32_t ReadIntegerToken(Reader& source);
// Whether the whole of `token` is a valid integer token, and its value.
bool ParseIntegerToken(std::u32string_view token, std::int32_t& value);

}  // namespace textio
