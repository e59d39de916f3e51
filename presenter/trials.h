// The trials: one screen, one response and one data record per number of the
// chosen square line.
#pragma once

#include <string_view>

#include "presenter/sessionlog.h"
#include "presenter/state.h"

namespace quorvel {

// The data-file dialog's question, asked again where the file cannot be created.
inline constexpr std::u32string_view DataFilePrompt =
    U"Name of Output File for Data (Include Path)?";

// Creates the data file, opens `log` beside it and runs every trial; the
// caller writes the log's end line once the run has really ended.
void RunTrials(PresentationState& state, SessionLog& log);
// Runs every trial into the data file created and the log opened beside it,
// then closes the data file.
void PresentTrials(PresentationState& state, SessionLog& log);
void ShowTrialScreen(const PresentationState& state);
// Returns how many entries it refused before the response it took.
int TakeResponse(PresentationState& state);
void WriteDataRecord(PresentationState& state);

}  // namespace quorvel
