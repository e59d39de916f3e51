// How close to their deadlines a key study's intervals end on the real clock:
// the fixation point, the time limit and the gap between trials.
#pragma once

namespace trialfigures {

void Measure();

}  // namespace trialfigures
