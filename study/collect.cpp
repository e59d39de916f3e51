#include "study/collect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "presenter/sessionlog.h"
#include "study/sessions.h"
#include "study/study.h"
#include "screenkit/textio/fileops.h"
#include "screenkit/text.h"

namespace quorvel {
namespace {

constexpr std::string_view LineEnd = "\r\n";

std::string Trimmed(std::u32string_view field) {
  const std::size_t first = field.find_first_not_of(U' ');
  return first == field.npos ? std::string() : text::ToUtf8(field.substr(first));
}

std::string CsvQuoted(std::string_view utf8) {
  return CsvText(text::FromUtf8(utf8));
}

// A field that is no text (a time, a number), as the table holds it: as it
// stands, in double quotes only where the CSV rules need them, so that a
// log whose fields were edited by hand still gives a table of 14 columns.
std::string Plain(std::string_view utf8) {
  const std::u32string chars = text::FromUtf8(utf8);
  return chars.find_first_of(U",\"\r\n") == std::u32string::npos ? text::ToUtf8(chars)
                                                                 : CsvText(chars);
}

// A text of a data file or log in a finding, which stays one line that a
// terminal only shows: as the trial screen draws it, a control character as
// its picture, a character without a glyph as the replacement character.
std::string ScreenVisible(std::u32string_view text) {
  return text::ToUtf8(text::AsDrawn(text));
}

std::string ScreenQuoted(std::u32string_view text) {
  return "\"" + ScreenVisible(text) + "\"";
}

// A log's number in a finding: as it stands when it is one, else shown.
std::string ShownNumber(std::string_view utf8) {
  const bool digits = !utf8.empty() && utf8.find_first_not_of("0123456789") == utf8.npos;
  return digits ? std::string(utf8) : ScreenQuoted(text::FromUtf8(utf8));
}

// ------------------------------------------------------------ findings

class FindingsText {
 public:
  void Error(const std::string& file, const std::string& text) {
    out_ += file + ": error: " + text + "\n";
    errors_ = true;
  }
  void Warning(const std::string& file, const std::string& text) {
    out_ += file + ": warning: " + text + "\n";
  }
  void Add(std::string_view lines) { out_ += lines; }
  bool Errors() const { return errors_; }
  std::string& Text() { return out_; }

 private:
  std::string out_;
  bool errors_ = false;
};

// What a session's records and log rows say against each other.
void CheckRowsAgainstRecords(const StudySession& s, std::size_t width, FindingsText& found) {
  const std::size_t both = std::min(s.records.size(), s.rows.size());
  for (std::size_t k = 0; k < both; ++k) {
    const SessionRecord& record = s.records[k];
    const LogRow& row = s.rows[k];
    const std::string trial = "trial " + std::to_string(record.trial);
    if (row.trial != std::to_string(record.trial)) {
      found.Error(s.logFile, "line " + std::to_string(row.line) + " is the row of trial " +
                                 ShownNumber(row.trial) + ", where the data file has " + trial);
    }
    if (RecordField(text::FromUtf8(row.stimulus), StimulusLength) != record.stimulus) {
      found.Error(s.dataFile, trial + ": stimulus " +
                                  ScreenQuoted(text::FromUtf8(Trimmed(record.stimulus))) +
                                  " in the data file, " +
                                  ScreenQuoted(text::FromUtf8(row.stimulus)) + " in the log");
    }
    if (RecordField(text::FromUtf8(row.response), width) != record.response) {
      found.Error(s.dataFile, trial + ": response " +
                                  ScreenQuoted(text::FromUtf8(Trimmed(record.response))) +
                                  " in the data file, " +
                                  ScreenQuoted(text::FromUtf8(row.response)) + " in the log");
    }
  }
  if (!s.hasLog) return;
  if (s.rows.size() > s.records.size()) {
    found.Error(s.logFile, "holds " + std::to_string(s.rows.size()) + " rows for " +
                               std::to_string(s.records.size()) + " records");
  } else if (s.records.size() == s.rows.size() + 1) {
    found.Warning(s.dataFile, "the last record (trial " + std::to_string(s.records.back().trial) +
                                  ") has no log row");
  } else if (s.records.size() > s.rows.size() + 1) {
    found.Error(s.dataFile, "the records of trials " +
                                std::to_string(s.records[s.rows.size()].trial) + " to " +
                                std::to_string(s.records.back().trial) + " have no log rows");
  }
}

// The records' own fields: the session's subject, the trials in order.
void CheckRecords(const StudySession& s, std::size_t stimuli, FindingsText& found) {
  // The first of each is told: one wrong subject does not hide a trial out
  // of place after it, nor the other way round.
  const std::u32string subject = RecordField(s.subject, SubjectIdLength);
  bool trialTold = false;
  bool subjectTold = false;
  for (std::size_t k = 0; k < s.records.size(); ++k) {
    const SessionRecord& record = s.records[k];
    if (!trialTold && record.trial != static_cast<int>(k) + 1) {
      trialTold = true;
      found.Error(s.dataFile, "line " + std::to_string(record.line) + " holds trial " +
                                  std::to_string(record.trial) + " where trial " +
                                  std::to_string(k + 1) + " belongs");
    }
    if (!subjectTold && record.subject != subject) {
      subjectTold = true;
      found.Error(s.dataFile, "line " + std::to_string(record.line) + " names subject " +
                                  ScreenQuoted(text::FromUtf8(Trimmed(record.subject))) +
                                  ", the session " + ScreenQuoted(s.subject));
    }
  }
  if (s.records.size() > stimuli) {
    found.Error(s.dataFile, "holds " + std::to_string(s.records.size()) +
                                " records; the study has " + std::to_string(stimuli) + " stimuli");
  }
}

bool Differs(const std::string& logged, const std::string& now) {
  return !logged.empty() && logged != "unknown" && logged != now;
}

// Whether the trials follow the logged square line, judged only where the
// session ran on the study's square as it is now.
void CheckLineFollowed(const StudySession& s, const StudyFiles& files, FindingsText& found) {
  if (!s.lineLogged || s.squareSha256 != files.squareSha256) return;
  const int lines = static_cast<int>(files.lines.size());
  if (s.squareLine < 1 || s.squareLine > lines) {
    found.Error(s.logFile, "square line " + std::to_string(s.squareLine) +
                               " is no line of the square, which has " + std::to_string(lines));
    return;
  }
  const std::vector<int>& line = files.lines[static_cast<std::size_t>(s.squareLine - 1)];
  const bool stimuliNow = s.stimulusSha256 == files.stimuliSha256;
  for (std::size_t k = 0; k < s.records.size() && k < line.size(); ++k) {
    const int expected = line[k];
    std::string there;
    if (k < s.rows.size()) {
      if (s.rows[k].stimulusNumber != std::to_string(expected)) {
        there = ShownNumber(s.rows[k].stimulusNumber);
      }
    } else if (stimuliNow && s.records[k].stimulus !=
                                 RecordField(files.stimuli[static_cast<std::size_t>(expected - 1)],
                                             StimulusLength)) {
      there = ScreenQuoted(text::FromUtf8(Trimmed(s.records[k].stimulus)));
    }
    if (there.empty()) continue;
    found.Error(s.dataFile, "trial " + std::to_string(k + 1) + " does not follow square line " +
                                std::to_string(s.squareLine) + ": stimulus " +
                                std::to_string(expected) + " belongs there, not " + there);
    return;
  }
}

void CheckSession(const StudySession& s, const Study& study, const StudyFiles& files,
                  FindingsText& found) {
  for (const SessionProblem& problem : s.problems)
    found.Error(problem.file, problem.text);
  if (!s.hasLog) {
    found.Warning(s.dataFile, "no session log: its rows come from the records, without times");
    if (s.squareLine == 0 && !s.records.empty()) {
      found.Warning(s.dataFile, "the records follow no line of the square: square_line is empty");
    }
  }
  CheckRecords(s, files.stimuli.size(), found);
  CheckRowsAgainstRecords(s, ResponseFieldWidth(study.response), found);
  if (StateOf(s) == SessionState::Broken) {
    const std::string end = SessionEnd(s);
    found.Warning(s.dataFile, "not complete: " + std::to_string(s.records.size()) + " of " +
                                  std::to_string(files.stimuli.size()) + " records" +
                                  (end.empty() ? std::string()
                                               : " (" + ScreenVisible(text::FromUtf8(end)) + ")"));
  }
  if (Differs(s.stimulusSha256, files.stimuliSha256)) {
    found.Warning(s.logFile, "run on a stimulus file other than " + study.stimuli +
                                 " as it is now (its SHA-256 differs)");
  }
  if (Differs(s.squareSha256, files.squareSha256)) {
    found.Warning(s.logFile, "run on a square file other than " + study.square +
                                 " as it is now (its SHA-256 differs)");
  }
  CheckLineFollowed(s, files, found);
}

// ------------------------------------------------------------ the table

// A key trial whose time ran out: its log row has neither a response nor a
// key's time (an answered key trial always has both).
bool Unanswered(const LogRow& row, ResponseKind kind) {
  return kind == ResponseKind::Key && row.response.empty() && row.firstKeyMs.empty();
}

std::string Response(const std::string& text, ResponseKind kind) {
  return kind == ResponseKind::Real || kind == ResponseKind::Integer ? Plain(text)
                                                                     : CsvQuoted(text);
}

void AppendRows(const StudySession& s, const Study& study, const StudyFiles& files,
                bool practice, std::string& table) {
  const std::size_t width = ResponseFieldWidth(study.response);
  // Stimulus numbers come from the square only where the session is known to
  // have run on it.
  const std::vector<int>* line = nullptr;
  if (s.squareLine >= 1 && s.squareLine <= static_cast<int>(files.lines.size()) &&
      (!s.lineLogged || s.squareSha256 == files.squareSha256)) {
    line = &files.lines[static_cast<std::size_t>(s.squareLine - 1)];
  }
  const std::string head = CsvQuoted(text::ToUtf8(s.subject)) + "," + Plain(s.started) + "," +
                           (s.squareLine > 0 ? std::to_string(s.squareLine) : "") + ",";
  const std::string tail = "," + CsvQuoted(SessionEnd(s)) + "," + CsvQuoted(s.dataName) + ",";
  // Empty for a station's session, which no platform enrolled.
  const std::string external = "," + (s.externalId.empty() ? std::string() : CsvQuoted(s.externalId));
  // The practice came first, and has only its log's rows.
  for (const LogRow& row : practice ? s.practiceRows : std::vector<LogRow>{}) {
    table += head + Plain(row.trial) + "," + Plain(row.stimulusNumber) + "," +
             CsvQuoted(row.stimulus) + "," + Response(row.response, study.response) + "," +
             Plain(row.shownAt) + "," + Plain(row.firstKeyMs) + "," + Plain(row.responseMs) +
             "," + Plain(row.refusals) + tail + std::string(PracticePhase) + external +
             std::string(LineEnd);
  }
  for (std::size_t k = 0; k < s.records.size(); ++k) {
    const SessionRecord& record = s.records[k];
    const LogRow* row = k < s.rows.size() ? &s.rows[k] : nullptr;
    // The log keeps what the record's fixed width cannot: leading blanks.
    const bool stimulusAgrees = row != nullptr && RecordField(text::FromUtf8(row->stimulus),
                                                              StimulusLength) == record.stimulus;
    const bool responseAgrees =
        row != nullptr && RecordField(text::FromUtf8(row->response), width) == record.response;
    std::string number;
    if (row != nullptr) {
      number = Plain(row->stimulusNumber);
    } else if (line != nullptr && k < line->size()) {
      number = std::to_string((*line)[k]);
    }
    table += head + std::to_string(record.trial) + "," + number + "," +
             CsvQuoted(stimulusAgrees ? row->stimulus : Trimmed(record.stimulus)) + "," +
             (row != nullptr && responseAgrees && Unanswered(*row, study.response)
                  ? std::string()
                  : Response(responseAgrees ? row->response : Trimmed(record.response),
                             study.response)) +
             ",";
    if (row != nullptr) {
      table += Plain(row->shownAt) + "," + Plain(row->firstKeyMs) + "," + Plain(row->responseMs) +
               "," + Plain(row->refusals);
    } else {
      table += ",,,";
    }
    table += tail + std::string(TrialPhase) + external + std::string(LineEnd);
  }
}

// ------------------------------------------------------------ the summary

std::string Plural(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string Summary(const std::vector<StudySession>& sessions, int lineCount,
                    ResponseKind kind) {
  std::size_t complete = 0;
  std::size_t broken = 0;
  std::size_t running = 0;
  std::vector<int> perLine(static_cast<std::size_t>(lineCount), 0);
  for (const StudySession& s : sessions) {
    switch (StateOf(s)) {
      case SessionState::Complete:
        ++complete;
        if (s.squareLine >= 1 && s.squareLine <= lineCount)
          ++perLine[static_cast<std::size_t>(s.squareLine - 1)];
        break;
      case SessionState::Broken:
        ++broken;
        break;
      case SessionState::Running:
        ++running;
        break;
    }
  }
  std::string summary = Plural(sessions.size(), "session", "sessions") + ": " +
                        std::to_string(complete) + " complete, " + std::to_string(broken) +
                        " broken, " + std::to_string(running) + " running; lines:";
  for (int l = 0; l < lineCount; ++l)
    summary += " " + std::to_string(l + 1) + "\u00D7" +
               std::to_string(perLine[static_cast<std::size_t>(l)]);
  const int most = perLine.empty() ? 0 : *std::max_element(perLine.begin(), perLine.end());
  // The short lines grouped by what they lack, the most first: "line 3
  // needs 2 more; lines 1 and 4 need 1 more each".
  std::string shortLines;
  for (int needs = most; needs > 0; --needs) {
    std::vector<int> group;
    for (int l = 0; l < lineCount; ++l) {
      if (most - perLine[static_cast<std::size_t>(l)] == needs) group.push_back(l + 1);
    }
    if (group.empty()) continue;
    std::string names;
    for (std::size_t i = 0; i < group.size(); ++i) {
      names += (i == 0 ? "" : i + 1 == group.size() ? " and " : ", ") + std::to_string(group[i]);
    }
    shortLines += std::string(shortLines.empty() ? "" : "; ") +
                  (group.size() == 1 ? "line " + names + " needs " : "lines " + names + " need ") +
                  std::to_string(needs) + " more" + (group.size() == 1 ? "" : " each");
  }
  summary += "; " + (shortLines.empty() ? "balanced" : "to balance: " + shortLines);
  if (kind == ResponseKind::Key) {
    std::size_t unanswered = 0;
    for (const StudySession& s : sessions) {
      unanswered += static_cast<std::size_t>(std::count_if(
          s.rows.begin(), s.rows.end(), [&](const LogRow& row) { return Unanswered(row, kind); }));
    }
    summary += "; " + Plural(unanswered, "trial", "trials") + " without an answer";
  }
  return summary + "\n";
}

// Sessions by their start, those without a known start last; then by name.
void Order(std::vector<StudySession>& sessions) {
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const StudySession& a, const StudySession& b) {
                     if (a.startedMs.has_value() != b.startedMs.has_value()) {
                       return a.startedMs.has_value();
                     }
                     if (a.startedMs != b.startedMs) return *a.startedMs < *b.startedMs;
                     return a.dataName < b.dataName;
                   });
}

}  // namespace

CollectOutcome CollectStudy(const std::string& studyPath, bool practice) {
  CollectOutcome outcome;
  const StudyReading reading = ReadStudy(studyPath);
  if (!reading.failure.empty()) {
    outcome.code = 2;
    outcome.trouble = studyPath + ": " + reading.failure;
    return outcome;
  }
  FindingsText found;
  found.Add(FormatStudyFindings(reading));
  if (!reading.filesKnown || !reading.responseKnown || !reading.patternKnown) {
    outcome.code = 2;
    outcome.findings = found.Text();
    outcome.trouble =
        studyPath + ": the study does not say where its sessions are and what they hold";
    return outcome;
  }
  const bool studyErrors = reading.HasErrors();
  const Study& study = reading.study;
  std::string failure;
  const std::optional<StudyFiles> files = ReadStudyFiles(study, failure);
  if (!files) {
    outcome.code = 2;
    outcome.findings = found.Text();
    outcome.trouble = failure;
    return outcome;
  }
  SessionScan scan = ScanSessions(study, *files);
  if (!scan.failure.empty()) {
    outcome.code = 2;
    outcome.findings = found.Text();
    outcome.trouble = scan.failure;
    return outcome;
  }
  Order(scan.sessions);

  std::map<std::u32string, const StudySession*> seen;
  outcome.table = std::string(CollectHeader) + std::string(LineEnd);
  for (const StudySession& s : scan.sessions) {
    CheckSession(s, study, *files, found);
    const auto [first, added] = seen.emplace(s.subject, &s);
    if (!added) {
      found.Error(s.dataFile, "a second session of subject " + ScreenQuoted(s.subject) +
                                  " (the first: " + first->second->dataFile + ")");
    }
    AppendRows(s, study, *files, practice, outcome.table);
  }
  for (const std::string& log : scan.strayLogs)
    found.Warning(log, "a session log without its data file");
  found.Add(Summary(scan.sessions, static_cast<int>(files->lines.size()), reading.study.response));
  outcome.code = found.Errors() || studyErrors ? 1 : 0;
  outcome.findings = std::move(found.Text());
  return outcome;
}

namespace {

// After the table took its name: empty, or why the name may not survive a
// power cut.
std::string FolderSynced(const std::string& folder) {
  const int error = fileops::SyncFolder(folder);
  if (error == 0 || fileops::FolderSyncUnsupported(error)) return {};
  return std::string(NotSyncedFailure) + std::strerror(error);
}

}  // namespace

std::string WriteNewFile(const std::string& path, std::string_view bytes) {
  struct stat info {};
  if (fileops::LinkStat(path, info) == 0) return "exists";
  if (errno != ENOENT) return std::strerror(errno);
  std::string temporary;
  const std::string folder = fileops::FolderOf(path);
  const int fd = fileops::CreateUnique(folder + "/." + fileops::BaseName(path) + ".", temporary);
  if (fd < 0) return std::strerror(errno);
  const mode_t mask = fileops::CreationMask();
  std::size_t written = 0;
  int error = 0;
  while (written < bytes.size()) {
    const ssize_t put = fileops::Write(fd, bytes.data() + written, bytes.size() - written);
    if (put <= 0) {
      error = put == 0 ? ENOSPC : errno;
      break;
    }
    written += static_cast<std::size_t>(put);
  }
  if (error == 0 && fileops::Sync(fd) != 0) error = errno;
  if (error == 0 && fileops::ChangeMode(fd, 0666 & ~mask) != 0) error = errno;
  if (fileops::Close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && fileops::Link(temporary, path) != 0) {
    error = errno;
    // A file system without hard links: the name is taken by a rename, once
    // it is seen to be free.
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) {
      error = fileops::LinkStat(path, info) == 0      ? EEXIST
              : errno != ENOENT                       ? errno
              : fileops::Rename(temporary, path) != 0 ? errno
                                                      : 0;
      if (error == 0) return FolderSynced(folder);
    }
  }
  // The temporary name goes whatever happened: a failure to remove it leaves
  // a hidden file, which the next collection does not read.
  fileops::RemoveQuietly(temporary);
  if (error == EEXIST) return "exists";
  if (error != 0) return std::strerror(error);
  return FolderSynced(folder);
}

}  // namespace quorvel
