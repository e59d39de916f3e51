// Loading the stimulus list and the chosen line of the digram square.
#pragma once

#include "presenter/state.h"

namespace quorvel {

// Reads the stimulus file into StimulusList; more than 85 lines end the run.
void ReadStimulusFile(PresentationState& state);
// Asks which line of the square to use; 0 ends the run.
void ChooseSquareRow(PresentationState& state);
// Reads the chosen line into ConditionOrder and checks it against the stimuli.
void ReadSquareRow(PresentationState& state);

}  // namespace quorvel
