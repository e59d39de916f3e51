// The facts every square of quorvel obeys, stated once for the run, the
// checks and the maker of squares.
#pragma once

namespace squares {

// quorvel runs with a single stimulus too: its square is that one twice.
inline constexpr int MinStimuli = 1;
// quorvel keeps at most 85 stimuli.
inline constexpr int MaxStimuli = 85;

// How many orders a digram-balanced square for n stimuli holds: n for an even
// n, 2n for an odd n. These are the line numbers quorvel's row prompt takes.
constexpr int LinesFor(int n) {
  return n % 2 == 0 ? n : 2 * n;
}

// How often each ordered pair follows in such a square, and how often each
// stimulus stands in each column: once for an even n, twice for an odd n.
constexpr int PairCountFor(int n) {
  return n % 2 == 0 ? 1 : 2;
}

}  // namespace squares
