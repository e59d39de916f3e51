// Numbers and texts as fields of a given width, for a text file or the
// screen: blanks in front up to the width, never cut.
#pragma once

#include <string>
#include <string_view>

#include "screenkit/textio/textfile.h"

namespace textio {

// The screen as a target of the field writers.
struct ConsoleTarget {};
inline constexpr ConsoleTarget Console{};

// Decimal, a minus in front of a negative value.
std::u32string FormatInteger(long value, int width);
// Fixed point with `decimals` decimals: the value's shortest decimal taken to
// at most 11 significant digits, rounded half up at the first digit dropped,
// then rounded half up at the last decimal kept; a negative value keeps its
// minus even where it rounds to zero.
std::u32string FormatReal(double value, int width, int decimals);

void WriteText(TextFile& file, std::u32string_view text, int width);
void WriteInteger(TextFile& file, long value, int width);
void WriteInteger(ConsoleTarget, long value, int width);
void WriteReal(TextFile& file, double value, int width, int decimals);
void WriteLineEnd(TextFile& file);
void WriteLineEnd(ConsoleTarget);

}  // namespace textio
