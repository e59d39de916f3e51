// How a piece of kit code ends the program, for tests that call it directly
// (a whole program runs through scripted::Run instead).
#pragma once

#include <functional>
#include <optional>

#include "screenkit/screen.h"

namespace support {

// The end that `body` carries up, or nullopt when it returns.
std::optional<screen::ProgramEnd> EndOf(const std::function<void()>& body);

}  // namespace support
