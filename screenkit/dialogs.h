// The full-screen dialogs through which the programs get every file name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screenkit/textio.h"

namespace dialogs {

inline constexpr std::size_t FileNameLimit = 40;

// True for an existing file that is not a directory and can be opened for
// reading. Never blocks, never fails.
bool FileExists(std::u32string_view name);

// Asks until the operator names an existing file, or exits.
std::u32string AskInputFile(std::u32string_view prompt, int boxColour, std::uint8_t savedAttribute);

// Asks for a file the caller will create; an existing one only after the
// operator confirms erasing it. Binds `output` to the name.
std::u32string AskOutputFile(std::u32string_view prompt, std::uint8_t savedAttribute,
                             textio::TextFile& output);

}  // namespace dialogs
