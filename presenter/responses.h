// Setting up the responses: their kind and range, and the subject identifier.
#pragma once

#include <string_view>

#include "presenter/state.h"

namespace quorvel {

// The widest range of real responses: the widest value fills the 11 columns of its field.
inline constexpr double RealLimit = 99999.9999;

// Asks for R, I or S and the range of numbers; X ends the run.
void AskResponseKind(PresentationState& state);
void AskSubjectId(PresentationState& state);
// A line under the typed ID in the subject box, centred, while the run
// stands still after it (a study waiting for its lock).
void ShowSubjectNotice(std::u32string_view text);

}  // namespace quorvel
