#include "presenter/filecheck.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "presenter/filefacts.h"
#include "presenter/state.h"
#include "presenter/stimuli.h"
#include "screenkit/dialogs.h"
#include "screenkit/text.h"
#include "screenkit/textio/textio.h"
#include "squares/findings.h"
#include "squares/square_check.h"

namespace quorvel {
namespace {

using findings::FileFindings;
using findings::Finding;
using findings::Severity;
using squarecheck::ReadFailure;

// The kinds of finding of the stimulus file, for the bound on how many of
// one kind are shown.
enum class Kind {
  TooMany,
  NoStimuli,
  LastEmpty,
  Cut,
  NotUtf8,
  Empty,
  Blanks,
  Same,
  CannotShow,
  Control,
  LongName,
};

// What a run would see of a stimulus file: the stimuli it keeps and what is
// wrong with them.
struct StimulusReport {
  std::vector<std::u32string> stimuli;  // as kept: the first 19 characters of each line
  bool tooMany = false;                 // an 86th line: the run would end there
  std::int64_t lines = 0;               // every line of the file, those past the limit too
  // The warning on an empty last line, which comes first: what it causes
  // shows in the square's findings.
  FileFindings first;
  FileFindings findings;
};

void Warn(FileFindings& list, Kind kind, std::int64_t line, std::string text) {
  findings::Add(list, {Severity::Warning, line, std::move(text), static_cast<int>(kind)});
}

void Fail(FileFindings& list, Kind kind, std::int64_t line, std::string text) {
  findings::Add(list, {Severity::Error, line, std::move(text), static_cast<int>(kind)});
}


// What the data file gets as it stands and a terminal may act on when the
// file is shown: C0 but the tab, DEL and C1.
bool IsControl(char32_t ch) {
  return (ch < 32 && ch != U'\t') || (ch >= 127 && ch <= 159);
}

// A stimulus as the screen draws it, safe to print: controls as their
// pictures, a character without a glyph as the replacement character.
std::string Shown(std::u32string_view stimulus) {
  return "\"" + text::ToUtf8(text::AsDrawn(stimulus)) + "\"";
}

std::string CodePoint(char32_t ch) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(ch));
  return name;
}

// "U+0007 (character 5), U+0085 (character 9)" for the characters that `which`
// picks, and how many there are.
template <typename Which>
std::string Listed(const std::u32string& stimulus, Which which, int& count) {
  std::string list;
  count = 0;
  for (std::size_t i = 0; i < stimulus.size(); ++i) {
    if (!which(stimulus[i])) continue;
    list += (count++ == 0 ? "" : ", ") + CodePoint(stimulus[i]) + " (character " +
            std::to_string(i + 1) + ")";
  }
  return list;
}

void CheckCharacters(const std::u32string& stimulus, int line, FileFindings& list) {
  int count = 0;
  std::string unshown = Listed(
      stimulus, [](char32_t ch) { return !text::Drawable(ch); }, count);
  if (count > 0) {
    Warn(list, Kind::CannotShow, line,
         std::string(count == 1 ? "holds a character" : "holds characters") +
             " the screen cannot show: " + unshown);
  }
  const std::string controls = Listed(stimulus, IsControl, count);
  if (count > 0) {
    Warn(list, Kind::Control, line,
         count == 1 ? "holds a control character, recorded as it stands: " + controls
                    : "holds control characters, recorded as they stand: " + controls);
  }
}

// The warnings of one stimulus as kept, given those before it. An empty one
// is told by the caller, who knows whether it is the last line.
void CheckStimulus(const StimulusReport& report, const StimulusLine& line, FileFindings& list) {
  const std::u32string& stimulus = line.text;
  if (line.cut) {
    Warn(list, Kind::Cut, line.number,
         "longer than " + std::to_string(StimulusLength) + " characters; shown and recorded as " +
             Shown(stimulus));
  }
  if (line.notUtf8)
    Warn(list, Kind::NotUtf8, line.number, "not UTF-8; shown and recorded as " + Shown(stimulus));
  if (stimulus.find_first_not_of(U' ') == std::u32string::npos) {
    if (!stimulus.empty()) Warn(list, Kind::Blanks, line.number, "stimulus of blanks only");
  } else {
    for (std::size_t k = 0; k < report.stimuli.size(); ++k) {
      if (report.stimuli[k] != stimulus) continue;
      Warn(list, Kind::Same, line.number,
           "the same stimulus as line " + std::to_string(k + 1) + ": " + Shown(stimulus));
      break;
    }
  }
  CheckCharacters(stimulus, line.number, list);
}

// Reads the stimulus file as a run does, and past the line a run would end
// at only to count the lines.
std::optional<ReadFailure> ReadStimuli(textio::TextFile& file, const std::string& path,
                                       StimulusReport& report) {
  textio::UncheckedIo unchecked;
  textio::OpenForReading(file, text::FromUtf8(path));
  if (const int code = unchecked.TakeCode()) return ReadFailure{0, code, {}};
  // An empty line is told once the next one shows whether it was the last.
  std::optional<int> emptyLine;
  const bool withinLimit = ReadStimulusLines(file, [&](StimulusLine& line) {
    report.lines = line.number;
    if (emptyLine) Warn(report.findings, Kind::Empty, *emptyLine, "empty stimulus");
    emptyLine.reset();
    if (line.text.empty()) emptyLine = line.number;
    if (line.number > MaxStimuli) {
      report.tooMany = true;
      Fail(report.findings, Kind::TooMany, line.number,
           "more than " + std::to_string(MaxStimuli) +
               " stimuli: a run ends here, before the square is read");
      return;
    }
    CheckStimulus(report, line, report.findings);
    report.stimuli.push_back(std::move(line.text));
  });
  if (!withinLimit) {
    for (; !textio::AtEndOfFile(file); ++report.lines) {
      textio::ReadLineBounded(file, 0);
      emptyLine.reset();
    }
  }
  if (const int code = unchecked.TakeCode()) return ReadFailure{0, code, {}};
  if (emptyLine) {
    Warn(report.first, Kind::LastEmpty, *emptyLine,
         "the last line is empty and counts as a stimulus");
  }
  return std::nullopt;
}

// The dialogs keep the first 40 characters of a name: a longer one cannot be
// typed there.
void CheckName(const std::string& path, FileFindings& list) {
  if (text::FromUtf8(path).size() <= dialogs::FileNameLimit) return;
  Warn(list, Kind::LongName, 0,
       "the name is longer than the " + std::to_string(dialogs::FileNameLimit) +
           " characters a file-name dialog keeps");
}

CheckOutcome Unreadable(const std::string& path, const ReadFailure& failure) {
  const std::string where = failure.line > 0 ? path + ":" + std::to_string(failure.line) : path;
  const std::string reason =
      failure.reason.empty() ? squarecheck::FailureReason(path, failure.code) : failure.reason;
  return {2, {}, where + ": " + reason};
}

}  // namespace

CheckOutcome CheckFiles(const std::string& stimuliPath, const std::string& squarePath,
                        const CheckContext& context, CheckedFiles* kept) {
  // The facts of what was read are taken only for a run: the check alone
  // needs no digest.
  std::optional<FileWatch> watch;
  StimulusReport stimuli;
  textio::TextFile stimulusFile;
  if (kept) watch.emplace(stimulusFile);
  if (auto failure = ReadStimuli(stimulusFile, stimuliPath, stimuli))
    return Unreadable(stimuliPath, *failure);
  if (kept) kept->stimulusFacts = watch->Finish();
  if (context.typedNames) CheckName(stimuliPath, stimuli.findings);
  const int n = static_cast<int>(stimuli.stimuli.size());
  const bool usable = !stimuli.tooMany && n > 0;
  // The square is read even when it is not checked: a square that cannot be
  // read is trouble either way.
  textio::TextFile squareFile;
  if (kept) watch.emplace(squareFile);
  squarecheck::SquareFileCheck square = squarecheck::CheckSquareFile(
      squareFile, squarePath, usable ? std::optional<int>(n) : std::nullopt);
  if (square.failure) return Unreadable(squarePath, *square.failure);
  if (kept) {
    kept->squareFacts = watch->Finish();
    kept->lines = std::move(square.runLines);
  }

  FileFindings squareName;
  if (context.typedNames) CheckName(squarePath, squareName);
  FileFindings squareFindings;
  std::string summary;
  if (stimuli.tooMany) {
    summary = "more than " + std::to_string(MaxStimuli) + " stimuli (" +
              std::to_string(stimuli.lines) + " lines); square not checked";
  } else if (n == 0) {
    Fail(stimuli.findings, Kind::NoStimuli, 0,
         "no stimuli: a run ends here, before the square is read");
    summary = "no stimuli; square not checked";
  } else {
    squareFindings = squarecheck::DescribeReport(square.report);
    summary = squarecheck::Summary(square.report);
  }

  CheckOutcome outcome;
  std::int64_t errors = context.errorsBefore;
  std::int64_t warnings = context.warningsBefore;
  for (const auto& [file, list] :
       {std::pair{&stimuliPath, &stimuli.first}, std::pair{&stimuliPath, &stimuli.findings},
        std::pair{&squarePath, &squareName}, std::pair{&squarePath, &squareFindings}}) {
    outcome.report += findings::FormatFindings(
        *file, *list, context.errorsOnly ? std::optional(findings::Severity::Error) : std::nullopt);
    errors += list->errors;
    warnings += list->warnings;
  }
  if (!context.errorsOnly) outcome.report += summary + findings::Totals(errors, warnings) + "\n";
  outcome.code = errors > 0 ? 1 : 0;
  if (kept) kept->stimuli = std::move(stimuli.stimuli);
  return outcome;
}

StimulusFileCheck CheckStimulusFile(const std::string& path) {
  StimulusFileCheck check;
  StimulusReport report;
  textio::TextFile file;
  FileWatch watch(file);
  if (auto failure = ReadStimuli(file, path, report)) {
    check.failure = failure->reason.empty() ? squarecheck::FailureReason(path, failure->code)
                                            : failure->reason;
    return check;
  }
  if (!report.tooMany && report.stimuli.empty()) {
    Fail(report.findings, Kind::NoStimuli, 0, "no stimuli");
  }
  check.findings = std::move(report.first);
  for (const Finding& f : report.findings.kept)
    findings::Add(check.findings, f);
  // The findings beyond those kept are counted still.
  for (int kind = 0; kind < findings::MaxKinds; ++kind) {
    const std::int64_t kept = std::count_if(
        report.findings.kept.begin(), report.findings.kept.end(),
        [&](const Finding& f) { return f.kind == kind; });
    const std::int64_t more = report.findings.ofKind[static_cast<std::size_t>(kind)] - kept;
    if (more <= 0) continue;
    const bool error = kind == static_cast<int>(Kind::TooMany) || kind == static_cast<int>(Kind::NoStimuli);
    findings::AddUnworded(check.findings, kind, error ? Severity::Error : Severity::Warning, more);
  }
  check.stimuli = std::move(report.stimuli);
  check.sha256 = watch.Finish().sha256;
  return check;
}

}  // namespace quorvel
