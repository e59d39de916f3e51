// The record layout of Quorvel's data file, for checking what a run wrote:
// subject, trial, stimulus and response right-aligned in fixed widths, two
// blanks between them, CR LF after each record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// The widths of the response field by kind.
inline constexpr std::size_t RealWidth = 11;
inline constexpr std::size_t IntegerWidth = 6;
inline constexpr std::size_t TextWidth = 19;

// `utf8` right-aligned in `width` characters; never cut.
std::string Padded(std::string_view utf8, std::size_t width);

// One record with its line end.
std::string Record(std::string_view subject, int trial, std::string_view stimulus,
                   std::string_view response, std::size_t responseWidth);

}  // namespace support
