// Digram-balanced squares for quorvel: built and relabelled. Everything here
// is a pure function of its arguments; squares/square_check.h checks them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace digramsquare {

// One presentation order: stimulus numbers from 1.
using Row = std::vector<int>;
using Square = std::vector<Row>;

// The square for n stimuli, squares::MinStimuli <= n <= squares::MaxStimuli.
Square BuildSquare(int n);
// The next number of the splitmix64 sequence that `state` stands in; advances it.
std::uint64_t NextRandom(std::uint64_t& state);
// The arrangement of 1 to n drawn from the seed: NextRandom, from the seed as its
// state, driving a Fisher-Yates shuffle from the last place down.
std::vector<int> RandomArrangement(int n, std::uint64_t seed);
// Stimulus k becomes stimulus RandomArrangement(n, seed)[k - 1] in every row; n is
// the length of the rows. Renaming stimuli cannot change how often a pair follows.
Square Relabel(const Square& square, std::uint64_t seed);
// One row per line, numbers separated by single blanks, CR LF after every line.
std::string FormatSquare(const Square& square);

}  // namespace digramsquare
