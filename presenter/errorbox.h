// The error box: how a stage that finds an input file beyond the run's
// limits tells the operator, and ends the run.
#pragma once

#include <string_view>

#include "presenter/state.h"

namespace quorvel {

// Shows the error box for four seconds and ends the program with code 0.
[[noreturn]] void ShowLimitError(const PresentationState& state, std::u32string_view message);

}  // namespace quorvel
