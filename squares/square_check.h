// The checks of a square file, shared by digram-square --check and quorvel
// --check: the file read in one pass with quorvel's own text rules, every
// line, the number of lines, how often each ordered pair follows and how often
// each stimulus stands in each column. Whatever the file's size, the check
// keeps fixed-size counts, at most findings::MaxOfAKind defects of a kind and
// at most MaxListed values of a list; the rest is counted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screenkit/textio/textfile.h"
#include "squares/findings.h"

namespace squarecheck {

// The values a defect lists: the rest are counted.
inline constexpr std::size_t MaxListed = 10;

struct ReadFailure {
  std::int64_t line = 0;  // 0 when the file could not be opened
  int code = 0;           // the run-time error code quorvel would have stopped with
  std::string reason;
};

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
inline constexpr std::size_t LineFaultKinds = 6;

struct LineDefect {
  std::int64_t line = 0;
  LineFault fault = LineFault::WrongLength;
  std::vector<std::int64_t> values;  // at most MaxListed positions or numbers outside
  std::int64_t unlisted = 0;         // values beyond those
  friend bool operator==(const LineDefect&, const LineDefect&) = default;
};

// An ordered pair that does not follow as often as the square's size asks.
struct PairDefect {
  int first = 0;
  int second = 0;
  std::int64_t count = 0;
  std::vector<std::int64_t> lines;  // where it follows, one entry per time: the first MaxListed
  friend bool operator==(const PairDefect&, const PairDefect&) = default;
};

// A stimulus that does not stand in a column as often as the square's size asks.
struct ColumnDefect {
  int column = 0;  // from 1
  int stimulus = 0;
  std::int64_t count = 0;
  std::vector<std::int64_t> lines;  // where it stands there: the first MaxListed
  friend bool operator==(const ColumnDefect&, const ColumnDefect&) = default;
};

struct CheckReport {
  int stimuli = 0;
  int expectedLines = 0;
  std::int64_t lines = 0;  // empty lines at the end of the file are no lines of the square
  int expectedPairCount = 0;
  // The first findings::MaxOfAKind defects of each fault, of pairs and of
  // columns, in the order found; how many there are of each in all.
  std::vector<LineDefect> lineDefects;
  std::vector<PairDefect> pairDefects;
  std::vector<ColumnDefect> columnDefects;
  std::array<std::int64_t, LineFaultKinds> lineFaults{};
  std::int64_t pairFaults = 0;
  std::int64_t columnFaults = 0;
  // Lines that quorvel refuses when they are chosen: a wrong count, a token
  // that is not an integer, a number outside 1 to n.
  std::int64_t unusableLines = 0;

  std::int64_t LineFaults() const;
  bool DigramBalanced() const;
  bool Latin() const;
  // Both, in as many lines as the row prompt offers.
  bool Balanced() const;
};

struct SquareFileCheck {
  CheckReport report;
  std::optional<ReadFailure> failure;  // the report then covers the lines before it
  // With n given: the lines a run offers (n for an even n, 2n for an odd n),
  // each as its stimulus numbers, kept from the same reading so that a run
  // need not read the file again; a line the run would refuse, or that the
  // file lacks, is empty.
  std::vector<std::vector<int>> runLines;
};

// Reads the square file in one pass, every line as quorvel reads its chosen
// line (line ends at CR LF, CR or LF, a Ctrl-Z ends the file, blanks after the
// last number end a line like its line end; a token that is not an integer is
// a defect, not a failure), and checks it against n stimuli (1 to MaxStimuli)
// or, without n, against as many as the first line holds (2 to MaxStimuli).
SquareFileCheck CheckSquareFile(const std::string& path, std::optional<int> n);
// The same on a file opened for reading, whose name is `path`.
SquareFileCheck CheckSquareFile(textio::TextFile& file, const std::string& path,
                                std::optional<int> n);

// One error per defect, in the order lines, line count, pairs, columns, each
// kind counted in full.
findings::FileFindings DescribeReport(const CheckReport& report);
// "12 stimuli", "1 stimulus".
std::string CountOfStimuli(int n);
// One line on the square as a whole, such as
// "12 stimuli; square of 12 lines, each usable; digram-balanced and Latin".
std::string Summary(const CheckReport& report);

}  // namespace squarecheck
