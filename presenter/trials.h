// The trials: one screen, one response and one data record per number of the
// chosen square line.
#pragma once

#include "presenter/presentation.h"
#include "presenter/sessionlog.h"

namespace quorvel {

// Creates the data file, opens `log` beside it and runs every trial; the
// caller writes the log's end line once the run has really ended.
void RunTrials(PresentationState& state, SessionLog& log);
void ShowTrialScreen(const PresentationState& state);
// Returns how many entries it refused before the response it took.
int TakeResponse(PresentationState& state);
void WriteDataRecord(PresentationState& state);

}  // namespace quorvel
