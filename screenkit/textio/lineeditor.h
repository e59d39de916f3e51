// The keyboard as a source of characters: a line is edited at the cursor,
// echoed through the screen, whenever a read needs one.
#pragma once

#include <cstddef>

#include "screenkit/textio/reader.h"

namespace textio {

// The longest line the keyboard editor keeps.
inline constexpr std::size_t KeyboardLineLimit = 126;

Reader& Keyboard();

// Forgets any partly read keyboard line and the line kept for recall.
void ResetKeyboard();

}  // namespace textio
