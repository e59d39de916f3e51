// The numbers of one line of a square file, read as a run reads its chosen
// line; the checks read every line the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "screenkit/textio/textio.h"

namespace squareline {

// A token of the line: its value, or nothing for a token that is not an integer.
using Token = std::optional<std::int32_t>;

// Reads the tokens of the line that reading stands at and hands each to
// `take`, which says whether to go on. Blanks before and between the numbers
// are passed over, and blanks after the last one end the line like its line
// end (an invisible trailing blank must not pull the next line's numbers into
// this one); the line end itself is not taken. A token that is not an integer
// ends the program with its run-time error, or, under UncheckedIo, comes as a
// token without a value. Any other failure under UncheckedIo stops the
// reading: its code, or 0.
int ReadTokens(textio::TextFile& file, const std::function<bool(Token)>& take);

}  // namespace squareline
