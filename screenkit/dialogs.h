// The full-screen dialogs through which the programs get every file name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screenkit/textio/textio.h"

namespace dialogs {

inline constexpr std::size_t FileNameLimit = 40;

// True for an existing file that is not a directory and can be opened for
// reading. Never blocks, never fails.
bool FileExists(std::u32string_view name);

// Asks until the operator names an existing file, or exits.
std::u32string AskInputFile(std::u32string_view prompt, int boxColour, std::uint8_t savedAttribute);

// Asks for a file the caller will create; an existing one only after the
// operator confirms erasing it, and only a name whose file can be created (or
// emptied) and that no other run holds. Binds `output` to the name; how an
// existing file is written over is `output.overwrite`, which the caller sets.
// The files that go with it (`output.companionSuffixes`) count as it does:
// where one exists the warning names it, and O agrees to erase it too.
std::u32string AskOutputFile(std::u32string_view prompt, std::uint8_t savedAttribute,
                             textio::TextFile& output);

// The red box of a name that cannot be taken, below the dialog that asked
// for it: the name, what stands in its way, the bell and `question`, asked
// until the operator answers `again` (it returns: N for another name, R to
// try the same again) or X (the screen is restored and the program ends).
void AskAboutNameOrExit(std::u32string_view name, std::u32string_view problem,
                        std::u32string_view question, std::uint8_t savedAttribute,
                        char32_t again = U'N');

// Creates the output file that AskOutputFile bound. Where a file has appeared
// under the new name since, its overwrite warning is shown now; where another
// run holds the file, where it cannot be locked, or where its folder has gone
// or become unwritable since, the operator is told so in the red box. Either
// way the output dialog may be asked again, with `prompt`. Returns the name
// created.
std::u32string CreateOutputFile(std::u32string_view prompt, std::uint8_t savedAttribute,
                                textio::TextFile& output);

}  // namespace dialogs
