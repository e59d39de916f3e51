// A study of 10,000 sessions of 85 trials: how long a station's start holds
// the study's lock over it, and quorvel --collect's peak memory and time
// beside a plain Python csv pass that only reads the same logs.
#pragma once

namespace studyfigures {

void Measure();
// --collect's rows alone, on a study made for them: a few seconds.
void MeasureCollect();

}  // namespace studyfigures
