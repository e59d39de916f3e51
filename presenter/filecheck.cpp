#include "presenter/filecheck.h"

#include <cstdio>

#include "presenter/presentation.h"
#include "screenkit/dialogs.h"
#include "screenkit/text.h"
#include "screenkit/textio.h"

namespace quorvel {
namespace {

using squarecheck::Finding;
using squarecheck::ReadFailure;
using squarecheck::Severity;

// What the trial screen cannot show of a stimulus: 7 and 8 ring the bell and
// move the cursor when written, and a character without a glyph is drawn as a
// substitute.
bool Showable(char32_t ch) {
  return ch != 7 && ch != 8 && text::ColumnWidth(text::GlyphFor(ch)) >= 0;
}

// A stimulus as the screen draws it, safe to print: controls as their
// pictures, a character without a glyph as the replacement character.
std::string Shown(std::u32string_view stimulus) {
  std::u32string shown;
  for (const char32_t ch : stimulus)
    shown += Showable(ch) ? text::GlyphFor(ch) : U'\uFFFD';
  return "\"" + text::ToUtf8(shown) + "\"";
}

std::string CodePoint(char32_t ch) {
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(ch));
  return name;
}

void Warn(std::vector<Finding>& findings, int line, std::string text) {
  findings.push_back({Severity::Warning, line, std::move(text)});
}

void CheckCharacters(const std::u32string& stimulus, int line, std::vector<Finding>& findings) {
  std::string list;
  int count = 0;
  for (std::size_t i = 0; i < stimulus.size(); ++i) {
    if (Showable(stimulus[i])) continue;
    list += (count++ == 0 ? "" : ", ") + CodePoint(stimulus[i]) + " (character " +
            std::to_string(i + 1) + ")";
  }
  if (count == 0) return;
  Warn(findings, line,
       std::string(count == 1 ? "holds a character" : "holds characters") +
           " the screen cannot show: " + list);
}

// The warnings of one stimulus as kept, given those before it.
void CheckStimulus(const StimulusReport& report, const std::u32string& stimulus, bool cut,
                   std::vector<Finding>& findings) {
  const int line = static_cast<int>(report.stimuli.size()) + 1;
  if (cut) {
    Warn(findings, line,
         "longer than " + std::to_string(StimulusLength) + " characters; shown and recorded as " +
             Shown(stimulus));
  }
  if (stimulus.find_first_not_of(U' ') == std::u32string::npos) {
    Warn(findings, line, stimulus.empty() ? "empty stimulus" : "stimulus of blanks only");
  } else {
    for (std::size_t k = 0; k < report.stimuli.size(); ++k) {
      if (report.stimuli[k] != stimulus) continue;
      Warn(findings, line,
           "the same stimulus as line " + std::to_string(k + 1) + ": " + Shown(stimulus));
      break;
    }
  }
  CheckCharacters(stimulus, line, findings);
}

// The dialogs keep the first 40 characters of a name: a longer one cannot be
// typed there.
void CheckName(const std::string& path, std::vector<Finding>& findings) {
  if (text::FromUtf8(path).size() <= dialogs::FileNameLimit) return;
  Warn(findings, 0,
       "the name is longer than the " + std::to_string(dialogs::FileNameLimit) +
           " characters a file-name dialog keeps");
}

CheckOutcome Unreadable(const std::string& path, const ReadFailure& failure) {
  const std::string where = failure.line > 0 ? path + ":" + std::to_string(failure.line) : path;
  return {2, {}, where + ": " + failure.reason};
}

bool AnyError(const std::vector<Finding>& findings) {
  for (const Finding& f : findings) {
    if (f.severity == Severity::Error) return true;
  }
  return false;
}

void Append(std::string& report, const std::string& file, const std::vector<Finding>& findings) {
  for (const Finding& f : findings)
    report += squarecheck::FormatFinding(file, f) + "\n";
}

}  // namespace

std::optional<StimulusReport> CheckStimulusFile(const std::string& path, ReadFailure& failure) {
  const textio::UncheckedIo unchecked;
  textio::TextFile file;
  textio::OpenForReading(file, text::FromUtf8(path));
  StimulusReport report;
  int line = 0;
  // Reading goes on until the end, a failure or a line too many.
  int code = textio::LastError();
  while (code == 0 && !textio::AtEndOfFile(file)) {
    // One character past what is kept tells a line that is cut.
    std::u32string stimulus = textio::ReadLineBounded(file, StimulusLength + 1);
    ++line;
    if (line > MaxStimuli) {
      report.tooMany = true;
      report.findings.push_back({Severity::Error, line,
                                 "more than " + std::to_string(MaxStimuli) +
                                     " stimuli: a run ends here, before the square is read"});
      break;
    }
    const bool cut = stimulus.size() > StimulusLength;
    if (cut) stimulus.resize(StimulusLength);
    CheckStimulus(report, stimulus, cut, report.findings);
    report.stimuli.push_back(std::move(stimulus));
    code = textio::LastError();
  }
  if (code == 0) code = textio::LastError();
  if (code != 0) {
    failure = {0, code, squarecheck::FailureReason(path, code)};
    return std::nullopt;
  }
  return report;
}

CheckOutcome CheckFiles(const std::string& stimuliPath, const std::string& squarePath,
                        bool typedNames) {
  ReadFailure failure;
  std::optional<StimulusReport> stimuli = CheckStimulusFile(stimuliPath, failure);
  if (!stimuli) return Unreadable(stimuliPath, failure);
  const squarecheck::SquareFile square = squarecheck::ReadSquareFile(squarePath);
  if (square.failure) return Unreadable(squarePath, *square.failure);

  std::vector<Finding> squareFindings;
  if (typedNames) {
    CheckName(stimuliPath, stimuli->findings);
    CheckName(squarePath, squareFindings);
  }
  const int n = static_cast<int>(stimuli->stimuli.size());
  std::string summary;
  if (stimuli->tooMany) {
    summary = "more than " + std::to_string(MaxStimuli) + " stimuli; square not checked";
  } else if (n == 0) {
    stimuli->findings.push_back(
        {Severity::Error, 0, "no stimuli: the square-line prompt takes only 0, which ends a run"});
    summary = "no stimuli; square not checked";
  } else {
    const squarecheck::CheckReport report = squarecheck::CheckSquare(square.lines, n);
    const std::vector<Finding> found = squarecheck::DescribeReport(report);
    squareFindings.insert(squareFindings.end(), found.begin(), found.end());
    summary = squarecheck::Summary(report);
  }

  CheckOutcome outcome;
  Append(outcome.report, stimuliPath, stimuli->findings);
  Append(outcome.report, squarePath, squareFindings);
  outcome.report += summary + "\n";
  outcome.code = AnyError(stimuli->findings) || AnyError(squareFindings) ? 1 : 0;
  return outcome;
}

}  // namespace quorvel
