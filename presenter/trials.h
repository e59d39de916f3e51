// The trials: one screen, one response and one data record per number of the
// chosen square line.
#pragma once

#include "presenter/presentation.h"

namespace quorvel {

void RunTrials(PresentationState& state);
void ShowTrialScreen(const PresentationState& state);
// Returns how many entries it refused before the response it took.
int TakeResponse(PresentationState& state);
void WriteDataRecord(PresentationState& state);

}  // namespace quorvel
