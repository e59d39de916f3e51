/*
 * Builds digram-balanced squares, renames their stimuli, turns them into file text, and reads and
 * checks squares. BuildSquare shifts the one row that FirstRow gives; Relabel can then put other
 * numbers in, and FormatSquare makes the text. Checking works on FileLine values, which come from
 * ReadSquareFile or, for a square still in memory, from AsFileLines. CheckSquare gathers line and
 * pair defects in a CheckReport, and DescribeReport turns that into messages. Reading depends on
 * the error that textio keeps, so LastError is asked before the code goes on.
 */
#include "digram_square.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <filesystem>
#include <utility>

#include "screenkit/text.h"
#include "screenkit/textio.h"

namespace digramsquare {
namespace {

// Error code of a token that is not an integer.
constexpr int BadTokenError = 106;

// 0-based first order 0, 1, n-1, 2, n-2, ...: its steps 1, -2, 3, -4, ... are
// every nonzero difference once when n is even, so shifting it by 0 to n-1
// makes every ordered pair follow once.
Row FirstRow(int n) {
  Row row(static_cast<std::size_t>(n));
  // For n = 6 the row is 0, 1, 5, 2, 4, 3, with steps 1, 4, 3, 2, 5 modulo 6. The final % n
  // matters only for k = 0, where n - 0 would give n instead of 0.
  for (int k = 0; k < n; ++k)
    row[static_cast<std::size_t>(k)] = k % 2 == 1 ? (k + 1) / 2 : (n - k / 2) % n;
  return row;
}

std::string OpenFailureReason(const std::string& path, int code) {
  std::error_code ignored;
  switch (code) {
    case 2:
      return "no such file";
    case 3:
      return "no such folder";
    case 5:
      return std::filesystem::is_directory(path, ignored) ? "is a folder, not a file"
                                                          : "access denied";
    default:
      return "cannot be opened (error " + std::to_string(code) + ")";
  }
}

ReadFailure ReadFailureAt(int line, int code) {
  return {line, code, "read failed (error " + std::to_string(code) + ")"};
}

// The tokens up to the line end, read as quorvel reads its chosen line; a bad
// token is cleared so that reading goes on.
std::optional<ReadFailure> ReadTokens(textio::TextFile& file, FileLine& line) {
  textio::SkipBlanks(file);
  while (!textio::AtEndOfLine(file)) {
    const std::int32_t value = textio::ReadIntegerToken(file);
    const int code = textio::LastError();
    if (code == BadTokenError) {
      // An empty optional keeps the bad token's place, so the length of the line and the positions
      // of later tokens still count it.
      line.tokens.emplace_back();
    } else if (code != 0) {
      return ReadFailureAt(line.number, code);
    } else {
      line.tokens.emplace_back(value);
    }
    textio::SkipBlanks(file);
  }
  // The loop stops in front of the line end; it has to be passed here, or ReadSquareFile's loop
  // would meet the same end again as another empty line.
  textio::ReadLineBounded(file, 0);
  if (const int code = textio::LastError()) return ReadFailureAt(line.number, code);
  return std::nullopt;
}

// Appends the defects of one line in a fixed order: length, bad tokens, numbers out of range,
// repeated, missing. For n = 4 the line "1 x 2 2 9" gives WrongLength 5, BadToken 2 (a position),
// OutOfRange 9, Repeated 2 and Missing 3, 4.
void CheckLine(const FileLine& line, int n, std::vector<LineDefect>& defects) {
  const auto held = static_cast<std::int64_t>(line.tokens.size());
  if (held != n) defects.push_back({line.number, LineFault::WrongLength, {held}});
  // An empty line has its wrong length reported already; going on would also list all n numbers as
  // missing.
  if (line.tokens.empty()) return;

  std::vector<std::int64_t> bad;
  std::vector<std::int64_t> outside;
  std::vector<int> seen(static_cast<std::size_t>(n) + 1, 0);
  for (std::size_t i = 0; i < line.tokens.size(); ++i) {
    const auto& token = line.tokens[i];
    if (!token) {
      bad.push_back(static_cast<std::int64_t>(i) + 1);
    } else if (*token < 1 || *token > n) {
      outside.push_back(*token);
    } else {
      ++seen[static_cast<std::size_t>(*token)];
    }
  }
  std::vector<std::int64_t> repeated;
  std::vector<std::int64_t> missing;
  for (int k = 1; k <= n; ++k) {
    const int times = seen[static_cast<std::size_t>(k)];
    if (times > 1) repeated.push_back(k);
    if (times == 0) missing.push_back(k);
  }
  const std::array<std::pair<LineFault, std::vector<std::int64_t>*>, 4> faults = {
      {{LineFault::BadToken, &bad},
       {LineFault::OutOfRange, &outside},
       {LineFault::Repeated, &repeated},
       {LineFault::Missing, &missing}}};
  for (const auto& [fault, values] : faults) {
    if (!values->empty()) defects.push_back({line.number, fault, std::move(*values)});
  }
}

// Where each ordered pair follows: followers[a][b] lists the lines, a != b.
using Followers = std::vector<std::vector<std::vector<int>>>;

// Notes the line number once per occurrence of a pair, so the size of a list is the pair's count
// and a line such as 1 2 1 2 stands twice under 1 then 2.
Followers CountPairs(const std::vector<FileLine>& lines, std::size_t used, int n) {
  const auto size = static_cast<std::size_t>(n) + 1;
  Followers followers(size, std::vector<std::vector<int>>(size));
  const auto inRange = [n](const std::optional<std::int32_t>& t) {
    return t && *t >= 1 && *t <= n;
  };
  for (std::size_t l = 0; l < used; ++l) {
    const auto& tokens = lines[l].tokens;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      const auto& a = tokens[i - 1];
      const auto& b = tokens[i];
      // The range test must come first: it rules out empty tokens before they are dereferenced,
      // and numbers that would index outside the tables. A bad token thus takes away both pairs it
      // is part of.
      if (!inRange(a) || !inRange(b) || *a == *b) continue;
      followers[static_cast<std::size_t>(*a)][static_cast<std::size_t>(*b)].push_back(
          lines[l].number);
    }
  }
  return followers;
}

std::string List(const std::vector<std::int64_t>& values) {
  std::string out;
  for (const std::int64_t v : values)
    out += (out.empty() ? "" : ", ") + std::to_string(v);
  return out;
}

std::string List(const std::vector<int>& values) {
  return List(std::vector<std::int64_t>(values.begin(), values.end()));
}

std::string Times(std::int64_t count) {
  return count == 1 ? "once" : std::to_string(count) + " times";
}

std::string Numbers(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " number" : " numbers");
}

std::string DescribeLine(const LineDefect& d, const CheckReport& report) {
  const std::string range = "1 to " + std::to_string(report.stimuli);
  switch (d.fault) {
    case LineFault::UnusableCount:
      return "holds " + Numbers(d.values[0]) + ", no stimulus count from " +
             std::to_string(MinStimuli) + " to " + std::to_string(MaxStimuli) +
             " (give N to check against)";
    case LineFault::WrongLength:
      return "holds " + Numbers(d.values[0]) + ", expected " + std::to_string(report.stimuli);
    case LineFault::BadToken:
      return (d.values.size() == 1 ? "token " : "tokens ") + List(d.values) +
             (d.values.size() == 1 ? " is not an integer" : " are not integers");
    case LineFault::OutOfRange:
      return "outside " + range + ": " + List(d.values);
    case LineFault::Repeated:
      return "stands more than once: " + List(d.values);
    case LineFault::Missing:
      return "missing from " + range + ": " + List(d.values);
  }
  return {};
}

}  // namespace

// The state moves on by a fixed odd step, wrapping at 2^64, so it passes through every 64-bit
// value before it repeats; the mixing works on the copy z and does not flow back into the state.
std::uint64_t NextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

// A row has n - 1 neighbouring pairs, and there are n(n - 1) ordered pairs. For n = 4, 4 rows of 3
// cover the 12 pairs once; for n = 5, 10 rows of 4 cover the 20 pairs twice.
int LinesFor(int n) {
  return n % 2 == 0 ? n : 2 * n;
}
int PairCountFor(int n) {
  return n % 2 == 0 ? 1 : 2;
}

Square BuildSquare(int n) {
  assert(n >= MinStimuli && n <= MaxStimuli);
  const Row first = FirstRow(n);
  Square square;
  // Room for all rows at once: the odd case below holds a reference into the square while it
  // appends, and a reallocation would leave that reference dangling.
  square.reserve(static_cast<std::size_t>(LinesFor(n)));
  // Adding the same shift to each place keeps the differences between neighbours modulo n. For n =
  // 4 the rows are 1 2 4 3, 2 3 1 4, 3 4 2 1 and 4 1 3 2.
  for (int shift = 0; shift < n; ++shift) {
    Row row;
    row.reserve(first.size());
    for (const int k : first)
      row.push_back((k + shift) % n + 1);
    square.push_back(std::move(row));
  }
  // For an odd n the forward steps are the odd differences, each twice, and no
  // even one; read backwards they become the even differences, each twice.
  if (n % 2 == 1) {
    for (int i = 0; i < n; ++i) {
      const Row& forward = square[static_cast<std::size_t>(i)];
      square.emplace_back(forward.rbegin(), forward.rend());
    }
  }
  return square;
}

std::vector<int> RandomArrangement(int n, std::uint64_t seed) {
  std::vector<int> labels(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
    labels[static_cast<std::size_t>(k)] = k + 1;
  std::uint64_t state = seed;
  // A place may swap with itself, since j runs from 0 to i - 1. For n = 4 there are three draws;
  // changing their number or order would give another square for the same seed.
  for (std::size_t i = labels.size(); i > 1; --i) {
    // The remainder favours small places by less than 1e-17 at these sizes, too
    // little to be worth a less simple rule for the same seed's square.
    const std::size_t j = static_cast<std::size_t>(NextRandom(state) % i);
    std::swap(labels[i - 1], labels[j]);
  }
  return labels;
}

Square Relabel(const Square& square, std::uint64_t seed) {
  if (square.empty()) return square;
  const std::vector<int> labels = RandomArrangement(static_cast<int>(square.front().size()), seed);
  Square out = square;
  for (Row& row : out) {
    // Stimuli count from 1 and labels from 0. With labels 3, 1, 2 the row 1 2 3 becomes 3 1 2; a
    // number above the length of the first row would index past the end.
    for (int& k : row)
      k = labels[static_cast<std::size_t>(k - 1)];
  }
  return out;
}

std::string FormatSquare(const Square& square) {
  std::string out;
  for (const Row& row : square) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ' ';
      out += std::to_string(row[i]);
    }
    out += "\r\n";
  }
  return out;
}

SquareFile ReadSquareFile(const std::string& path) {
  SquareFile result;
  // Failures come back through LastError, so nothing here ends the program or
  // reaches for a screen.
  const textio::UncheckedIo unchecked;
  textio::TextFile file;
  textio::OpenForReading(file, text::FromUtf8(path));
  if (const int code = textio::LastError()) {
    result.failure = ReadFailure{0, code, OpenFailureReason(path, code)};
    return result;
  }
  int number = 0;
  while (!textio::AtEndOfFile(file)) {
    // Counted before the line is read, so a failure inside it carries that line's number. Lines
    // finished earlier stay in the result; the unfinished one is dropped.
    FileLine line{++number, {}};
    if (auto failure = ReadTokens(file, line)) {
      result.failure = std::move(failure);
      return result;
    }
    result.lines.push_back(std::move(line));
  }
  if (const int code = textio::LastError()) result.failure = ReadFailureAt(number + 1, code);
  return result;
}

std::vector<FileLine> AsFileLines(const Square& square) {
  std::vector<FileLine> lines;
  for (const Row& row : square) {
    FileLine line{static_cast<int>(lines.size()) + 1, {}};
    for (const int k : row)
      line.tokens.emplace_back(k);
    lines.push_back(std::move(line));
  }
  return lines;
}

// An unusable count leaves expectedLines at 0, but it also records a line defect, so such a report
// does not count as balanced.
bool CheckReport::Balanced() const {
  return lineDefects.empty() && pairDefects.empty() && lines == expectedLines;
}

CheckReport CheckSquare(const std::vector<FileLine>& lines, std::optional<int> n) {
  CheckReport report;
  // Empty lines are dropped only at the end; one between others stays and is reported with length
  // 0. Token counts of 4, 0, 4, 0 leave three used lines.
  std::size_t used = lines.size();
  while (used > 0 && lines[used - 1].tokens.empty())
    --used;
  report.lines = static_cast<int>(used);

  const int firstCount = lines.empty() ? 0 : static_cast<int>(lines.front().tokens.size());
  report.stimuli = n.value_or(firstCount);
  // Tested before the count sizes the tables of CheckLine and CountPairs. expectedLines stays 0 on
  // this path, which DescribeReport takes as the sign that the check stopped.
  if (report.stimuli < MinStimuli || report.stimuli > MaxStimuli) {
    assert(!n && "an explicit stimulus count is checked by the caller");
    report.lineDefects.push_back({1, LineFault::UnusableCount, {firstCount}});
    return report;
  }
  report.expectedLines = LinesFor(report.stimuli);
  report.expectedPairCount = PairCountFor(report.stimuli);

  for (std::size_t l = 0; l < used; ++l)
    CheckLine(lines[l], report.stimuli, report.lineDefects);

  Followers followers = CountPairs(lines, used, report.stimuli);
  for (int a = 1; a <= report.stimuli; ++a) {
    for (int b = 1; b <= report.stimuli; ++b) {
      if (a == b) continue;
      auto& where = followers[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)];
      // Taken before the list is moved into the defect.
      const auto count = static_cast<int>(where.size());
      if (count != report.expectedPairCount) {
        report.pairDefects.push_back({a, b, count, std::move(where)});
      }
    }
  }
  return report;
}

std::vector<std::string> DescribeReport(const CheckReport& report, std::string_view fileName) {
  const std::string file(fileName);
  std::vector<std::string> messages;
  for (const LineDefect& d : report.lineDefects) {
    messages.push_back(file + ":" + std::to_string(d.line) + ": " + DescribeLine(d, report));
  }
  if (report.expectedLines == 0) return messages;
  if (report.lines != report.expectedLines) {
    messages.push_back(file + ": " + std::to_string(report.lines) + " lines, expected " +
                       std::to_string(report.expectedLines) + " for " +
                       std::to_string(report.stimuli) + " stimuli");
  }
  for (const PairDefect& p : report.pairDefects) {
    std::string message = file + ": " + std::to_string(p.first) + " then " +
                          std::to_string(p.second) + " follows " +
                          (p.count == 0 ? "never" : Times(p.count));
    if (!p.lines.empty())
      message += " (" + std::string(p.lines.size() == 1 ? "line " : "lines ") + List(p.lines) + ")";
    message += ", expected " + Times(report.expectedPairCount);
    messages.push_back(std::move(message));
  }
  if (messages.empty()) {
    messages.push_back(file + ": balanced digram square for " + std::to_string(report.stimuli) +
                       " stimuli, " + std::to_string(report.lines) + " lines");
  }
  return messages;
}

}  // namespace digramsquare
