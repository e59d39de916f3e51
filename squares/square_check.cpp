#include "squares/square_check.h"

#include <sys/stat.h>
#include <algorithm>
#include <cassert>

#include <numeric>
#include <utility>

#include "screenkit/text.h"
#include "screenkit/textio/fileops.h"
#include "screenkit/textio/textio.h"
#include "squares/rules.h"
#include "squares/square_line.h"

namespace squarecheck {
namespace {

using findings::Finding;
using findings::Severity;
using squareline::Token;

// The smallest count the first line can give: a square of one stimulus is
// checked only against a count the caller knows.
constexpr int MinInferredStimuli = 2;

// The kinds of finding, for the bound on how many of one kind are shown: the
// line faults first, by their own order.
enum class Kind { LineCount = static_cast<int>(LineFaultKinds), Pair, Column };

int KindOf(LineFault fault) {
  return static_cast<int>(fault);
}

std::size_t Slot(LineFault fault) {
  return static_cast<std::size_t>(fault);
}

// A token that is no integer is not in range either, so a caller that must tell the two apart
// tests the token first.
bool InRange(const Token& token, int n) {
  return token && *token >= 1 && *token <= n;
}

// A list of values bounded by MaxListed; the values beyond are counted.
struct Listed {
  std::vector<std::int64_t> values;
  std::int64_t unlisted = 0;

  void Add(std::int64_t value) {
    if (values.size() < MaxListed) {
      values.push_back(value);
    } else {
      ++unlisted;
    }
  }
};

// How often each of n x n things stands somewhere, a and b from 1 (which
// stimulus follows which, or which stimulus stands in which column), and on
// which lines first. Every number of the square counts once here, so the
// counts are kept on their own, small enough to stay in the cache; the lines
// are written only for the first MaxListed times of each.
class Places {
 public:
  explicit Places(int n)
      : width_(static_cast<std::size_t>(n) + 1),
        counts_(width_ * width_),
        lines_(width_ * width_ * MaxListed) {}

  void Add(int a, int b, std::int64_t line) {
    const std::size_t cell = Cell(a, b);
    const std::int64_t before = counts_[cell]++;
    if (before < static_cast<std::int64_t>(MaxListed))
      lines_[cell * MaxListed + static_cast<std::size_t>(before)] = line;
  }
  std::int64_t Count(int a, int b) const { return counts_[Cell(a, b)]; }
  std::vector<std::int64_t> Lines(int a, int b) const {
    const std::size_t cell = Cell(a, b);
    const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(cell * MaxListed);
    return {first, first + std::min<std::int64_t>(counts_[cell], MaxListed)};
  }

 private:
  std::size_t Cell(int a, int b) const {
    return static_cast<std::size_t>(a) * width_ + static_cast<std::size_t>(b);
  }

  std::size_t width_;
  std::vector<std::int64_t> counts_;
  std::vector<std::int64_t> lines_;
};

void AddLineDefect(CheckReport& report, LineDefect defect) {
  // The counter goes up whether or not the detail is kept: the 21st fault of a kind makes it 21
  // and adds no defect. DescribeReport later works out the difference.
  if (++report.lineFaults[Slot(defect.fault)] <= findings::MaxOfAKind)
    report.lineDefects.push_back(std::move(defect));
}

// One pass over the lines: each line's tokens as they come, the counts of
// pairs and columns, and the empty lines not yet known to be inside the square.
class Pass {
 public:
  // The report is held by reference and has to outlive the pass; its expectedPairCount must be set
  // before Finish reads it.
  Pass(CheckReport& report, int n)
      : report_(report),
        n_(n),
        followers_(n),
        standing_(n),
        seen_(static_cast<std::size_t>(n) + 1) {}

  void StartLine(std::int64_t line) {
    line_ = line;
    position_ = 0;
    previous_ = 0;
    bad_ = {};
    outside_ = {};
    std::fill(seen_.begin(), seen_.end(), 0);
  }

  void Take(const Token& token) {
    ++position_;
    if (!token) {
      bad_.Add(position_);
    } else if (!InRange(token, n_)) {
      outside_.Add(*token);
    } else {
      const int number = *token;
      ++seen_[static_cast<std::size_t>(number)];
      if (position_ <= n_) standing_.Add(static_cast<int>(position_), number, line_);
      if (previous_ != 0 && previous_ != number) followers_.Add(previous_, number, line_);
      previous_ = number;
      return;
    }
    previous_ = 0;
  }

  // Empty lines count as lines of the square, each a defect, only once a
  // line with numbers follows them.
  void EndLine() {
    if (position_ == 0) {
      if (emptyLines_++ == 0) firstEmptyLine_ = line_;
      return;
    }
    for (std::int64_t k = 0; k < emptyLines_; ++k) {
      ++report_.lines;
      ++report_.unusableLines;
      AddLineDefect(report_, {firstEmptyLine_ + k, LineFault::WrongLength, {0}});
    }
    emptyLines_ = 0;
    ++report_.lines;
    CheckLine();
  }

  void Finish() {
    const int expected = report_.expectedPairCount;
    for (int a = 1; a <= n_; ++a) {
      for (int b = 1; b <= n_; ++b) {
        const std::int64_t count = followers_.Count(a, b);
        if (a == b || count == expected) continue;
        if (++report_.pairFaults <= findings::MaxOfAKind)
          report_.pairDefects.push_back({a, b, count, followers_.Lines(a, b)});
      }
    }
    for (int column = 1; column <= n_; ++column) {
      for (int k = 1; k <= n_; ++k) {
        const std::int64_t count = standing_.Count(column, k);
        if (count == expected) continue;
        if (++report_.columnFaults <= findings::MaxOfAKind)
          report_.columnDefects.push_back({column, k, count, standing_.Lines(column, k)});
      }
    }
  }

 private:
  void CheckLine() {
    // Repeated and absent numbers are faults but leave a line usable: with n = 4, "1 2 2 4" has
    // two faults and still counts as usable.
    bool unusable = position_ != n_ || !bad_.values.empty() || !outside_.values.empty();
    if (position_ != n_) AddLineDefect(report_, {line_, LineFault::WrongLength, {position_}});
    if (!bad_.values.empty())
      AddLineDefect(report_, {line_, LineFault::BadToken, bad_.values, bad_.unlisted});
    if (!outside_.values.empty())
      AddLineDefect(report_, {line_, LineFault::OutOfRange, outside_.values, outside_.unlisted});
    // These lists need no cap of their own, as they hold at most n_ numbers, whereas a line may
    // hold far more bad tokens than that.
    std::vector<std::int64_t> repeated;
    std::vector<std::int64_t> missing;
    for (int k = 1; k <= n_; ++k) {
      const int times = seen_[static_cast<std::size_t>(k)];
      if (times > 1) repeated.push_back(k);
      if (times == 0) missing.push_back(k);
    }
    if (!repeated.empty()) AddLineDefect(report_, {line_, LineFault::Repeated, repeated});
    if (!missing.empty()) AddLineDefect(report_, {line_, LineFault::Missing, missing});
    if (unusable) ++report_.unusableLines;
  }

  CheckReport& report_;
  int n_;
  Places followers_;
  Places standing_;
  // The line being read.
  std::int64_t line_ = 0;
  std::int64_t position_ = 0;
  // The number before, when it was one from 1 to n; else 0.
  int previous_ = 0;
  Listed bad_;
  Listed outside_;
  // How often each stimulus stands in the current line, indexed from 1.
  std::vector<int> seen_;
  // Empty lines since the last line with numbers.
  std::int64_t emptyLines_ = 0;
  std::int64_t firstEmptyLine_ = 0;
};

// The empty path keeps FailureReason from its folder test, which belongs to a failed opening.
ReadFailure ReadFailureAt(std::int64_t line, int code) {
  return {line, code, FailureReason({}, code)};
}

// Reads the tokens of the line reading stands at and passes its end.
template <typename Take>
std::optional<ReadFailure> ReadLine(textio::TextFile& file, std::int64_t line, Take&& take,
                                    textio::UncheckedIo& unchecked) {
  if (const int code = squareline::ReadTokens(file, take, unchecked)) {
    return ReadFailureAt(line, code);
  }
  textio::ReadLineBounded(file, 0);
  if (const int code = unchecked.TakeCode()) return ReadFailureAt(line, code);
  return std::nullopt;
}

// The lines of a square whose size is not known: only counted, empty lines
// at the end left out.
std::optional<ReadFailure> CountLines(textio::TextFile& file, std::int64_t& line,
                                      std::int64_t emptyLines, CheckReport& report,
                                      textio::UncheckedIo& unchecked) {
  for (; !textio::AtEndOfFile(file); ++line) {
    bool empty = true;
    // The first token tells a line with numbers; the rest of it is passed over.
    const auto seen = [&](const Token&) {
      empty = false;
      return false;
    };
    if (auto failure = ReadLine(file, line + 1, seen, unchecked)) return failure;
    if (empty) {
      ++emptyLines;
    } else {
      report.lines += emptyLines + 1;
      emptyLines = 0;
    }
  }
  if (const int code = unchecked.TakeCode()) return ReadFailureAt(line + 1, code);
  return std::nullopt;
}

std::optional<ReadFailure> CheckLines(textio::TextFile& file, std::optional<int> given,
                                      CheckReport& report, std::vector<std::vector<int>>& runLines,
                                      textio::UncheckedIo& unchecked) {
  std::int64_t line = 0;
  // Without n the first line tells it; as many of its tokens as can be a
  // count are kept until it is known.
  std::vector<Token> first;
  std::int64_t firstCount = 0;
  if (!given && !textio::AtEndOfFile(file)) {
    ++line;
    auto failure = ReadLine(
        file, line,
        [&](const Token& token) {
          if (++firstCount <= squares::MaxStimuli) first.push_back(token);
          return true;
        },
        unchecked);
    if (failure) return failure;
  }
  assert(!given || (*given >= squares::MinStimuli && *given <= squares::MaxStimuli));
  if (!given && (firstCount < MinInferredStimuli || firstCount > squares::MaxStimuli)) {
    report.lineDefects.push_back({1, LineFault::UnusableCount, {firstCount}});
    ++report.lineFaults[Slot(LineFault::UnusableCount)];
    if (firstCount > 0) ++report.lines;
    return CountLines(file, line, firstCount == 0 && line == 1 ? 1 : 0, report, unchecked);
  }
  report.stimuli = given.value_or(static_cast<int>(firstCount));
  report.expectedLines = squares::LinesFor(report.stimuli);
  report.expectedPairCount = squares::PairCountFor(report.stimuli);

  Pass pass(report, report.stimuli);
  if (line == 1) {
    pass.StartLine(1);
    for (const Token& token : first)
      pass.Take(token);
    pass.EndLine();
  }
  // A run knows n and offers only the first lines; each is usable when it
  // holds n numbers from 1 to n, as a run reads its chosen line.
  if (given) runLines.assign(static_cast<std::size_t>(report.expectedLines), {});
  while (!textio::AtEndOfFile(file)) {
    pass.StartLine(++line);
    const bool offered = line <= static_cast<std::int64_t>(runLines.size());
    std::vector<int>* kept = offered ? &runLines[static_cast<std::size_t>(line - 1)] : nullptr;
    bool usable = true;
    auto failure = ReadLine(
        file, line,
        [&](const Token& token) {
          pass.Take(token);
          if (kept) {
            usable = usable && token && *token >= 1 && *token <= report.stimuli;
            kept->push_back(token.value_or(0));
          }
          return true;
        },
        unchecked);
    if (failure) return failure;
    if (kept && (!usable || kept->size() != static_cast<std::size_t>(report.stimuli)))
      kept->clear();
    pass.EndLine();
  }
  if (const int code = unchecked.TakeCode()) return ReadFailureAt(line + 1, code);
  pass.Finish();
  return std::nullopt;
}

std::string List(const std::vector<std::int64_t>& values, std::int64_t unlisted = 0) {
  std::string out;
  for (const std::int64_t v : values)
    out += (out.empty() ? "" : ", ") + std::to_string(v);
  // Five values listed and three unlisted end in ", … (8 in all)".
  if (unlisted > 0) {
    out +=
        ", … (" + std::to_string(static_cast<std::int64_t>(values.size()) + unlisted) + " in all)";
  }
  return out;
}

std::string Times(std::int64_t count) {
  if (count == 0) return "never";
  return count == 1 ? "once" : std::to_string(count) + " times";
}

std::string Numbers(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " number" : " numbers");
}

// " (lines 2, 4)": where a pair follows or a stimulus stands; nothing for
// never. The count is told beside it, so the lines not listed are not.
std::string Where(const std::vector<std::int64_t>& lines, std::int64_t count) {
  if (lines.empty()) return {};
  const std::string more = count > static_cast<std::int64_t>(lines.size()) ? ", …" : "";
  return " (" + std::string(count == 1 ? "line " : "lines ") + List(lines) + more + ")";
}

std::string DescribeLine(const LineDefect& d, const CheckReport& report) {
  const std::string range = "1 to " + std::to_string(report.stimuli);
  const bool one = d.values.size() == 1 && d.unlisted == 0;
  switch (d.fault) {
    case LineFault::UnusableCount:
      // The first value is there to read: this fault and WrongLength are recorded with exactly one
      // number, the length of the line.
      return "holds " + Numbers(d.values[0]) + ", no stimulus count from " +
             std::to_string(MinInferredStimuli) + " to " + std::to_string(squares::MaxStimuli) +
             " (give N to check against)";
    case LineFault::WrongLength:
      return "holds " + Numbers(d.values[0]) + ", expected " + std::to_string(report.stimuli);
    case LineFault::BadToken:
      return (one ? "token " : "tokens ") + List(d.values, d.unlisted) +
             (one ? " is not an integer" : " are not integers");
    case LineFault::OutOfRange:
      return "outside " + range + ": " + List(d.values, d.unlisted);
    case LineFault::Repeated:
      return "stands more than once: " + List(d.values);
    case LineFault::Missing:
      return "missing from " + range + ": " + List(d.values);
  }
  return {};
}

}  // namespace

std::string FailureReason(const std::string& path, int code) {
  struct stat info {};
  if (code == 5 && !path.empty() && fileops::Stat(path, info) == 0 && S_ISDIR(info.st_mode)) {
    return "is a folder, not a file";
  }
  return textio::ErrorText(code);
}

SquareFileCheck CheckSquareFile(const std::string& path, std::optional<int> n) {
  textio::TextFile file;
  return CheckSquareFile(file, path, n);
}

SquareFileCheck CheckSquareFile(textio::TextFile& file, const std::string& path,
                                std::optional<int> n) {
  SquareFileCheck result;
  // Failures come back to this scope, so nothing here ends the program or
  // reaches for a screen.
  textio::UncheckedIo unchecked;
  textio::OpenForReading(file, text::FromUtf8(path));
  if (const int code = unchecked.TakeCode()) {
    result.failure = ReadFailure{0, code, FailureReason(path, code)};
    return result;
  }
  result.failure = CheckLines(file, n, result.report, result.runLines, unchecked);
  return result;
}

std::int64_t CheckReport::LineFaults() const {
  // The 64-bit zero sets the type of the sum; a plain 0 would add up in int.
  return std::accumulate(lineFaults.begin(), lineFaults.end(), std::int64_t{0});
}

bool CheckReport::DigramBalanced() const {
  // An empty file checked without a count has 0 lines, 0 expected and no pair faults, and would
  // pass but for the first condition. Line faults are not asked about, so the rows may be
  // digram-balanced without being Latin.
  return expectedLines > 0 && pairFaults == 0 && lines == expectedLines;
}

bool CheckReport::Latin() const {
  // A single line fault of any kind denies this, even where the columns come out right.
  return expectedLines > 0 && LineFaults() == 0 && columnFaults == 0 && lines == expectedLines;
}

bool CheckReport::Balanced() const {
  return DigramBalanced() && Latin();
}

findings::FileFindings DescribeReport(const CheckReport& report) {
  findings::FileFindings list;
  const auto error = [&](int kind, std::int64_t line, std::string text) {
    findings::Add(list, {Severity::Error, line, std::move(text), kind});
  };
  const auto unworded = [&](int kind, std::int64_t all) {
    // What is already in the list was worded, so this has to follow the loop that words that kind:
    // of 25 faults, 20 are in the list and 5 are added. Called earlier, it would count the worded
    // ones twice.
    findings::AddUnworded(list, kind, Severity::Error,
                          all - list.ofKind[static_cast<std::size_t>(kind)]);
  };
  for (const LineDefect& d : report.lineDefects)
    error(KindOf(d.fault), d.line, DescribeLine(d, report));
  for (std::size_t fault = 0; fault < LineFaultKinds; ++fault)
    unworded(static_cast<int>(fault), report.lineFaults[fault]);
  // Without a stimulus count, no pairs, columns or number of lines were judged, and the unusable
  // count already stands in the list.
  if (report.expectedLines == 0) return list;
  if (report.lines != report.expectedLines) {
    error(static_cast<int>(Kind::LineCount), 0,
          std::to_string(report.lines) + " lines, expected " +
              std::to_string(report.expectedLines) + " for " + std::to_string(report.stimuli) +
              " stimuli");
  }
  const std::string expected = ", expected " + Times(report.expectedPairCount);
  const int pair = static_cast<int>(Kind::Pair);
  for (const PairDefect& p : report.pairDefects) {
    error(pair, 0,
          std::to_string(p.first) + " then " + std::to_string(p.second) + " follows " +
              Times(p.count) + Where(p.lines, p.count) + expected);
  }
  unworded(pair, report.pairFaults);
  const int column = static_cast<int>(Kind::Column);
  for (const ColumnDefect& c : report.columnDefects) {
    error(column, 0,
          "column " + std::to_string(c.column) + ": " + std::to_string(c.stimulus) + " stands " +
              Times(c.count) + Where(c.lines, c.count) + expected);
  }
  unworded(column, report.columnFaults);
  return list;
}

std::string CountOfStimuli(int n) {
  return std::to_string(n) + (n == 1 ? " stimulus" : " stimuli");
}

std::string Summary(const CheckReport& report) {
  std::string out = report.expectedLines > 0 ? CountOfStimuli(report.stimuli) + "; " : "";
  out += "square of " + std::to_string(report.lines) + (report.lines == 1 ? " line" : " lines");
  if (report.expectedLines == 0) return out + "; no stimulus count to check it against";
  if (report.lines != report.expectedLines) {
    out += " (" + std::to_string(report.expectedLines) + " expected)";
  }
  const std::int64_t unusable = report.unusableLines;
  // With no lines at all, "each usable" would be an empty claim, so neither wording is given.
  if (report.lines > 0) {
    out += unusable == 0 ? ", each usable" : ", " + std::to_string(unusable) + " not usable";
  }
  const bool digram = report.DigramBalanced();
  const bool latin = report.Latin();
  if (digram && latin) return out + "; digram-balanced and Latin";
  if (digram) return out + "; digram-balanced, not Latin";
  if (latin) return out + "; Latin, not digram-balanced";
  return out + "; neither digram-balanced nor Latin";
}

}  // namespace squarecheck
