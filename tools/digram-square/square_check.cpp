/*
 * Reads a square file and checks its lines as arrangements of 1 to n, its ordered pairs of
 * neighbours, and its columns. ReadSquareFile turns the text into FileLine values; CheckSquare
 * settles n, runs CheckLine over the lines, and compares the lists from CountPairs and
 * CountColumns with the count that n calls for. The resulting CheckReport feeds DescribeReport,
 * which gives single findings, and Summary, which gives the verdict. An expectedLines of 0 marks a
 * report whose n could not be settled, and the later steps test for it.
 */
#include "square_check.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <filesystem>
#include <utility>

#include "screenkit/text.h"
#include "screenkit/textio.h"

namespace squarecheck {
namespace {

// Error code of a token that is not an integer.
constexpr int BadTokenError = 106;
// The smallest count the first line can give: a square of one stimulus is
// checked only against a count the caller knows.
constexpr int MinInferredStimuli = 2;

// Failures inside an open file pass an empty path, so FailureReason gives the plain error text
// without asking whether the path is a folder.
ReadFailure ReadFailureAt(int line, int code) {
  return {line, code, FailureReason({}, code)};
}

// The tokens up to the line end, read as quorvel reads its chosen line; a bad
// token is cleared so that reading goes on.
std::optional<ReadFailure> ReadTokens(textio::TextFile& file, FileLine& line) {
  textio::SkipBlanks(file);
  while (!textio::AtEndOfLine(file)) {
    const std::int32_t value = textio::ReadIntegerToken(file);
    const int code = textio::LastError();
    if (code == BadTokenError) {
      // The empty value holds the token's place, so the length of the line and the positions of
      // later tokens stay right.
      line.tokens.emplace_back();
    } else if (code != 0) {
      return ReadFailureAt(line.number, code);
    } else {
      line.tokens.emplace_back(value);
    }
    textio::SkipBlanks(file);
  }
  textio::ReadLineBounded(file, 0);
  if (const int code = textio::LastError()) return ReadFailureAt(line.number, code);
  return std::nullopt;
}

bool InRange(const std::optional<std::int32_t>& token, int n) {
  return token && *token >= 1 && *token <= n;
}

// Checks the length first, then sorts each token into bad, outside or seen, and reads repeated and
// missing numbers off the tally. For n = 3 the line "3 3 7 x" gives WrongLength 4, BadToken 4 (a
// position), OutOfRange 7, Repeated 3 and Missing 1, 2.
void CheckLine(const FileLine& line, int n, std::vector<LineDefect>& defects) {
  const auto held = static_cast<std::int64_t>(line.tokens.size());
  if (held != n) defects.push_back({line.number, LineFault::WrongLength, {held}});
  if (line.tokens.empty()) return;

  std::vector<std::int64_t> bad;
  std::vector<std::int64_t> outside;
  std::vector<int> seen(static_cast<std::size_t>(n) + 1, 0);
  for (std::size_t i = 0; i < line.tokens.size(); ++i) {
    const auto& token = line.tokens[i];
    if (!token) {
      bad.push_back(static_cast<std::int64_t>(i) + 1);
    } else if (!InRange(token, n)) {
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

// Where each of n things stands: where[a][b] lists the lines, a and b from 1.
using Places = std::vector<std::vector<std::vector<int>>>;

// One row and one column more than needed, so that numbers from 1 index directly; slot 0 stays
// empty.
Places NoPlaces(std::size_t rows, int n) {
  return Places(rows + 1, std::vector<std::vector<int>>(static_cast<std::size_t>(n) + 1));
}

std::size_t Index(std::int32_t k) {
  return static_cast<std::size_t>(k);
}

// followers[a][b]: the lines on which b follows a, a != b.
Places CountPairs(const std::vector<FileLine>& lines, std::size_t used, int n) {
  Places followers = NoPlaces(static_cast<std::size_t>(n), n);
  for (std::size_t l = 0; l < used; ++l) {
    const auto& tokens = lines[l].tokens;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      const auto& a = tokens[i - 1];
      const auto& b = tokens[i];
      // InRange must come first: it rules out empty tokens before they are dereferenced and
      // numbers that would index outside the table. A bad token thus removes the pairs on both
      // sides of it.
      if (!InRange(a, n) || !InRange(b, n) || *a == *b) continue;
      followers[Index(*a)][Index(*b)].push_back(lines[l].number);
    }
  }
  return followers;
}

// standing[c][k]: the lines on which stimulus k stands in column c.
Places CountColumns(const std::vector<FileLine>& lines, std::size_t used, int n) {
  Places standing = NoPlaces(static_cast<std::size_t>(n), n);
  for (std::size_t l = 0; l < used; ++l) {
    const auto& tokens = lines[l].tokens;
    // Stops at column n because the table ends there; surplus tokens of a long line are left to
    // WrongLength.
    for (std::size_t i = 0; i < tokens.size() && i < static_cast<std::size_t>(n); ++i) {
      if (InRange(tokens[i], n)) standing[i + 1][Index(*tokens[i])].push_back(lines[l].number);
    }
  }
  return standing;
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
  if (count == 0) return "never";
  return count == 1 ? "once" : std::to_string(count) + " times";
}

std::string Numbers(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " number" : " numbers");
}

// " (lines 2, 4)": where a pair follows or a stimulus stands; nothing for never.
std::string Where(const std::vector<int>& lines) {
  if (lines.empty()) return {};
  return " (" + std::string(lines.size() == 1 ? "line " : "lines ") + List(lines) + ")";
}

std::string DescribeLine(const LineDefect& d, const CheckReport& report) {
  const std::string range = "1 to " + std::to_string(report.stimuli);
  switch (d.fault) {
    case LineFault::UnusableCount:
      return "holds " + Numbers(d.values[0]) + ", no stimulus count from " +
             std::to_string(MinInferredStimuli) + " to " + std::to_string(MaxStimuli) +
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

bool MakesUnusable(LineFault fault) {
  return fault == LineFault::WrongLength || fault == LineFault::BadToken ||
         fault == LineFault::OutOfRange;
}

}  // namespace

int LinesFor(int n) {
  return n % 2 == 0 ? n : 2 * n;
}
// Also the number of times each stimulus is due in each column: n lines for n stimuli give once,
// 2n lines give twice.
int PairCountFor(int n) {
  return n % 2 == 0 ? 1 : 2;
}

std::string FailureReason(const std::string& path, int code) {
  std::error_code ignored;
  // The folder test is made only for code 5 with a known path; the error_code overload returns
  // false instead of throwing when the lookup fails.
  if (code == 5 && !path.empty() && std::filesystem::is_directory(path, ignored)) {
    return "is a folder, not a file";
  }
  return textio::ErrorText(code);
}

SquareFile ReadSquareFile(const std::string& path) {
  SquareFile result;
  // Failures come back through LastError, so nothing here ends the program or
  // reaches for a screen.
  const textio::UncheckedIo unchecked;
  textio::TextFile file;
  textio::OpenForReading(file, text::FromUtf8(path));
  if (const int code = textio::LastError()) {
    result.failure = ReadFailure{0, code, FailureReason(path, code)};
    return result;
  }
  int number = 0;
  while (!textio::AtEndOfFile(file)) {
    FileLine line{++number, {}};
    if (auto failure = ReadTokens(file, line)) {
      result.failure = std::move(failure);
      return result;
    }
    result.lines.push_back(std::move(line));
  }
  // An error left by the end-of-file test is put on the line that would have come next.
  if (const int code = textio::LastError()) result.failure = ReadFailureAt(number + 1, code);
  return result;
}

int CheckReport::UnusableLines() const {
  int unusable = 0;
  int last = 0;
  for (const LineDefect& d : lineDefects) {
    if (!MakesUnusable(d.fault) || d.line == last) continue;
    ++unusable;
    last = d.line;
  }
  return unusable;
}

bool CheckReport::DigramBalanced() const {
  return expectedLines > 0 && pairDefects.empty() && lines == expectedLines;
}

// Pairs do not enter here: 1 2 3 4, 2 3 4 1, 3 4 1 2, 4 1 2 3 is Latin, yet 1 then 2 follows three
// times.
bool CheckReport::Latin() const {
  return expectedLines > 0 && lineDefects.empty() && columnDefects.empty() &&
         lines == expectedLines;
}

bool CheckReport::Balanced() const {
  return DigramBalanced() && Latin();
}

CheckReport CheckSquare(const std::vector<FileLine>& lines, std::optional<int> n) {
  CheckReport report;
  std::size_t used = lines.size();
  // Only empty lines at the end are dropped; one in the middle stays and gets a wrong length of 0.
  while (used > 0 && lines[used - 1].tokens.empty())
    --used;
  report.lines = static_cast<int>(used);

  const int firstCount = lines.empty() ? 0 : static_cast<int>(lines.front().tokens.size());
  report.stimuli = n.value_or(firstCount);
  assert(!n || (*n >= 1 && *n <= MaxStimuli));
  // Only an inferred count is judged here; a count of 1 has to be given explicitly. Returning with
  // expectedLines still 0 tells the readers of the report that nothing was compared.
  if (!n && (report.stimuli < MinInferredStimuli || report.stimuli > MaxStimuli)) {
    report.lineDefects.push_back({1, LineFault::UnusableCount, {firstCount}});
    return report;
  }
  report.expectedLines = LinesFor(report.stimuli);
  report.expectedPairCount = PairCountFor(report.stimuli);

  for (std::size_t l = 0; l < used; ++l)
    CheckLine(lines[l], report.stimuli, report.lineDefects);

  const auto expected = static_cast<std::size_t>(report.expectedPairCount);
  Places followers = CountPairs(lines, used, report.stimuli);
  Places standing = CountColumns(lines, used, report.stimuli);
  for (int a = 1; a <= report.stimuli; ++a) {
    for (int b = 1; b <= report.stimuli; ++b) {
      auto& where = followers[Index(a)][Index(b)];
      if (a != b && where.size() != expected) {
        // The braces are evaluated from left to right, so the size is taken before the list is
        // moved out of the table.
        report.pairDefects.push_back({a, b, static_cast<int>(where.size()), std::move(where)});
      }
    }
  }
  for (int column = 1; column <= report.stimuli; ++column) {
    for (int k = 1; k <= report.stimuli; ++k) {
      auto& where = standing[Index(column)][Index(k)];
      if (where.size() != expected) {
        report.columnDefects.push_back(
            {column, k, static_cast<int>(where.size()), std::move(where)});
      }
    }
  }
  return report;
}

std::string FormatFinding(std::string_view file, const Finding& finding) {
  std::string out(file);
  if (finding.line > 0) out += ":" + std::to_string(finding.line);
  out += finding.severity == Severity::Error ? ": error: " : ": warning: ";
  return out + finding.text;
}

std::vector<Finding> DescribeReport(const CheckReport& report) {
  std::vector<Finding> findings;
  const auto error = [&](int line, std::string text) {
    findings.push_back({Severity::Error, line, std::move(text)});
  };
  for (const LineDefect& d : report.lineDefects)
    error(d.line, DescribeLine(d, report));
  // Without a stimulus count the remaining comparisons did not run, so only the line finding is
  // returned.
  if (report.expectedLines == 0) return findings;
  if (report.lines != report.expectedLines) {
    error(0, std::to_string(report.lines) + " lines, expected " +
                 std::to_string(report.expectedLines) + " for " + std::to_string(report.stimuli) +
                 " stimuli");
  }
  const std::string expected = ", expected " + Times(report.expectedPairCount);
  for (const PairDefect& p : report.pairDefects) {
    error(0, std::to_string(p.first) + " then " + std::to_string(p.second) + " follows " +
                 Times(p.count) + Where(p.lines) + expected);
  }
  for (const ColumnDefect& c : report.columnDefects) {
    error(0, "column " + std::to_string(c.column) + ": " + std::to_string(c.stimulus) + " stands " +
                 Times(c.count) + Where(c.lines) + expected);
  }
  return findings;
}

std::string CountOfStimuli(int n) {
  return std::to_string(n) + (n == 1 ? " stimulus" : " stimuli");
}

// A balanced square for 4 stimuli gives "4 stimuli; square of 4 lines, each usable;
// digram-balanced and Latin".
std::string Summary(const CheckReport& report) {
  std::string out = report.expectedLines > 0 ? CountOfStimuli(report.stimuli) + "; " : "";
  out += "square of " + std::to_string(report.lines) + (report.lines == 1 ? " line" : " lines");
  if (report.expectedLines == 0) return out + "; no stimulus count to check it against";
  if (report.lines != report.expectedLines) {
    out += " (" + std::to_string(report.expectedLines) + " expected)";
  }
  const int unusable = report.UnusableLines();
  // With no lines at all, "each usable" would hold for nothing and mislead, so the remark is left
  // out.
  if (report.lines > 0) {
    out += unusable == 0 ? ", each usable" : ", " + std::to_string(unusable) + " not usable";
  }
  const bool digram = report.DigramBalanced();
  const bool latin = report.Latin();
  // A wrong number of lines makes both flags false, so 5 lines for 3 stimuli end as neither, even
  // if each line is usable.
  if (digram && latin) return out + "; digram-balanced and Latin";
  if (digram) return out + "; digram-balanced, not Latin";
  if (latin) return out + "; Latin, not digram-balanced";
  return out + "; neither digram-balanced nor Latin";
}

}  // namespace squarecheck
