// Loading the stimulus list and the chosen line of the digram square.
#pragma once

#include <functional>
#include <string>

#include "presenter/state.h"

namespace quorvel {

// One line of the stimulus file as a run reads it.
struct StimulusLine {
  int number = 0;       // from 1
  std::u32string text;  // the stimulus: the line's first StimulusLength characters
  bool cut = false;     // the line held more than those
  // A byte of those characters does not begin valid UTF-8: it was read as its
  // code-page-437 character.
  bool notUtf8 = false;
};

// Reads the lines of an open stimulus file from where it stands, as a run
// reads them, and hands each to `take`: while the file has a line, up to the
// first line past MaxStimuli, which is handed on too. Whether the file kept
// within MaxStimuli.
bool ReadStimulusLines(textio::TextFile& file, const std::function<void(StimulusLine&)>& take);

// Reads the stimulus file into StimulusList; more than 85 lines, or none, end the run.
void ReadStimulusFile(PresentationState& state);
// Asks which line of the square to use; 0 ends the run.
void ChooseSquareRow(PresentationState& state);
// Reads the chosen line into ConditionOrder and checks it against the stimuli.
void ReadSquareRow(PresentationState& state);

}  // namespace quorvel
