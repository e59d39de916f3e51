// The trials: one screen, one response and one data record per number of the
// chosen square line.
#pragma once

#include <string>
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
// Runs the practice trials where there are any (rows in the log, no
// records) and the page that ends them, then every trial into the data file
// created and the log opened beside it, with a rest after every RestEvery,
// then closes the data file. `afterPage`: the first trial follows a page,
// and so starts with the gap.
void PresentTrials(PresentationState& state, SessionLog& log, bool afterPage = false);
void ShowTrialScreen(const PresentationState& state);
// The trial screen with the fixation point where the stimulus will stand.
void ShowFixationScreen(const PresentationState& state);
// The screen between trials: blue, the trial's boxes, no stimulus.
void ShowGapScreen(const PresentationState& state);
// The keys of a key response as the response box lists them: "f or j",
// "f, j or k".
std::u32string KeyList(std::u32string_view keys);
// The cursor out of sight where it stands: its cell becomes a blank in
// `colour` on `colour`, on which the cursor does not show; what is written
// next still comes in the colours before.
void HideCursorOnCell(int colour);
// A typed response (real, integer, text; key trials take theirs in
// PresentTrials). Returns how many entries it refused before the one it took.
int TakeResponse(PresentationState& state);
void WriteDataRecord(PresentationState& state);

// How long after the end screen of key trials appears a key may end the run:
// a key still held from the last trial, or pressed a moment too late for it,
// does not.
inline constexpr int EndKeyMilliseconds = 500;
// The normal end after key trials: the "Hit Any Key to Exit" screen, which
// takes only a fresh press EndKeyMilliseconds after it appears; then the
// screen restored and exit code 0.
[[noreturn]] void EndAfterKeyTrials(const PresentationState& state);

}  // namespace quorvel
