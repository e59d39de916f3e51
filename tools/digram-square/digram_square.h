// Digram-balanced squares for quorvel: built, relabelled, read back and checked.
// Everything here is a pure function of its arguments, except ReadSquareFile,
// which reads with quorvel's own text rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace digramsquare {

inline constexpr int MinStimuli = 2;
// quorvel keeps at most 85 stimuli.
inline constexpr int MaxStimuli = 85;

// One presentation order: stimulus numbers from 1.
using Row = std::vector<int>;
using Square = std::vector<Row>;

// How many orders a balanced square for n stimuli holds: n for an even n, 2n for an odd n.
int LinesFor(int n);
// How often each ordered pair follows in such a square: once for an even n, twice for an odd n.
int PairCountFor(int n);

// The square for n stimuli, MinStimuli <= n <= MaxStimuli.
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

// One line of a square file as quorvel reads it.
struct FileLine {
  int number = 0;  // from 1
  // Each token of the line in order; no value for a token that is not an integer.
  std::vector<std::optional<std::int32_t>> tokens;
};

struct ReadFailure {
  int line = 0;  // 0 when the file could not be opened
  int code = 0;  // the run-time error code quorvel would have stopped with
  std::string reason;
};

struct SquareFile {
  std::vector<FileLine> lines;
  std::optional<ReadFailure> failure;
};

// Reads every line with the text rules of quorvel: lines end at CR LF, CR or LF,
// a Ctrl-Z ends the file, and blanks after the last number of a line end it like
// its line end. A bad token is kept as a token without a value, not a failure.
SquareFile ReadSquareFile(const std::string& path);
// The lines of a square as if read from its file, for checking what was built.
std::vector<FileLine> AsFileLines(const Square& square);

enum class LineFault {
  // values: how many numbers line 1 holds, which is no usable stimulus count.
  // The check goes no further.
  UnusableCount,
  WrongLength,  // values: how many tokens the line holds
  BadToken,     // values: the positions (from 1) of the tokens that are not integers
  OutOfRange,   // values: the numbers outside 1 to n, in the order they stand
  Repeated,     // values: the numbers that stand more than once, ascending
  Missing,      // values: the numbers of 1 to n that the line lacks, ascending
};

struct LineDefect {
  int line = 0;
  LineFault fault = LineFault::WrongLength;
  std::vector<std::int64_t> values;
  friend bool operator==(const LineDefect&, const LineDefect&) = default;
};

// An ordered pair that does not follow as often as the square's size asks.
struct PairDefect {
  int first = 0;
  int second = 0;
  int count = 0;
  std::vector<int> lines;  // where it follows, one entry per time
  friend bool operator==(const PairDefect&, const PairDefect&) = default;
};

struct CheckReport {
  int stimuli = 0;
  int expectedLines = 0;
  int lines = 0;  // empty lines at the end of the file are no lines of the square
  int expectedPairCount = 0;
  std::vector<LineDefect> lineDefects;
  std::vector<PairDefect> pairDefects;

  bool Balanced() const;
};

// Checks the lines against n stimuli, or, without n, against as many as the first
// line holds. An explicit n must lie between MinStimuli and MaxStimuli.
CheckReport CheckSquare(const std::vector<FileLine>& lines, std::optional<int> n);

// One message per defect, each naming the file and, where it has one, the line;
// or a single message saying the square is balanced.
std::vector<std::string> DescribeReport(const CheckReport& report, std::string_view fileName);

}  // namespace digramsquare
