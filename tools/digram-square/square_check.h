// The checks of a square file, shared by digram-square --check and quorvel
// --check: the file read with quorvel's own text rules, every line, the
// number of lines, how often each ordered pair follows and how often each
// stimulus stands in each column. Pure functions of their arguments, except
// ReadSquareFile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace squarecheck {

// quorvel keeps at most 85 stimuli.
inline constexpr int MaxStimuli = 85;

// How many orders a balanced square for n stimuli holds: n for an even n, 2n for an odd n.
int LinesFor(int n);
// How often each ordered pair follows in such a square, and how often each
// stimulus stands in each column: once for an even n, twice for an odd n.
int PairCountFor(int n);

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
// Why a file could not be opened or read, in words, from quorvel's error code.
std::string FailureReason(const std::string& path, int code);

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

// A stimulus that does not stand in a column as often as the square's size asks.
struct ColumnDefect {
  int column = 0;  // from 1
  int stimulus = 0;
  int count = 0;
  std::vector<int> lines;  // where it stands there
  friend bool operator==(const ColumnDefect&, const ColumnDefect&) = default;
};

struct CheckReport {
  int stimuli = 0;
  int expectedLines = 0;
  int lines = 0;  // empty lines at the end of the file are no lines of the square
  int expectedPairCount = 0;
  std::vector<LineDefect> lineDefects;
  std::vector<PairDefect> pairDefects;
  std::vector<ColumnDefect> columnDefects;

  // Lines that quorvel refuses when they are chosen: a wrong count, a token
  // that is not an integer, a number outside 1 to n.
  int UnusableLines() const;
  bool DigramBalanced() const;
  bool Latin() const;
  // Both, in as many lines as the row prompt offers.
  bool Balanced() const;
};

// Checks the lines against n stimuli (1 to MaxStimuli), or, without n, against
// as many as the first line holds (2 to MaxStimuli).
CheckReport CheckSquare(const std::vector<FileLine>& lines, std::optional<int> n);

enum class Severity { Error, Warning };

struct Finding {
  Severity severity = Severity::Error;
  int line = 0;  // 0: the file as a whole
  std::string text;
  friend bool operator==(const Finding&, const Finding&) = default;
};

// "FILE:LINE: error: TEXT", or "FILE: warning: TEXT" for the file as a whole.
std::string FormatFinding(std::string_view file, const Finding& finding);

// One error per defect, in the order lines, line count, pairs, columns.
std::vector<Finding> DescribeReport(const CheckReport& report);
// "12 stimuli", "1 stimulus".
std::string CountOfStimuli(int n);
// One line on the square as a whole, such as
// "12 stimuli; square of 12 lines, each usable; digram-balanced and Latin".
std::string Summary(const CheckReport& report);

}  // namespace squarecheck
