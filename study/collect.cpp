#include "study/collect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "presenter/sessionlog.h"
#include "presenter/state.h"
#include "study/sessions.h"
#include "study/study.h"
#include "study/subjectid.h"
#include "screenkit/textio/fileops.h"
#include "screenkit/text.h"

namespace quorvel {
namespace {

constexpr std::string_view LineEnd = "\r\n";
// The table goes out in blocks of about this size: few writes, and little
// memory whatever the study's size.
constexpr std::size_t TableBlockBytes = std::size_t{1} << 20;

std::string Trimmed(std::u32string_view field) {
  const std::size_t first = field.find_first_not_of(U' ');
  return first == field.npos ? std::string() : text::ToUtf8(field.substr(first));
}

void AppendCsvQuoted(std::string& out, std::string_view utf8) {
  // Plain ASCII, the usual text, quoted as it stands, a run without quotes
  // at a time.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; })) {
    out += '"';
    for (std::size_t quote; (quote = utf8.find('"')) != utf8.npos;) {
      out.append(utf8.substr(0, quote + 1));
      out += '"';
      utf8.remove_prefix(quote + 1);
    }
    out.append(utf8);
    out += '"';
    return;
  }
  out += CsvText(text::FromUtf8(utf8));
}

std::string CsvQuoted(std::string_view utf8) {
  std::string out;
  AppendCsvQuoted(out, utf8);
  return out;
}

// A field that is no text (a time, a number), as the table holds it: as it
// stands, in double quotes only where the CSV rules need them, so that a
// log whose fields were edited by hand still gives a table of 14 columns.
void AppendPlain(std::string& out, std::string_view utf8) {
  // The usual field, plain ASCII digits and signs, stands as it is.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != ',' && c != '"' && c != '\r' &&
               c != '\n';
      })) {
    out.append(utf8);
    return;
  }
  const std::u32string chars = text::FromUtf8(utf8);
  out += chars.find_first_of(U",\"\r\n") == std::u32string::npos ? text::ToUtf8(chars)
                                                                : CsvText(chars);
}

std::string Plain(std::string_view utf8) {
  std::string out;
  AppendPlain(out, utf8);
  return out;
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
    const auto trial = [&] { return "trial " + std::to_string(record.trial); };
    if (row.trial != std::to_string(record.trial)) {
      found.Error(s.logFile, "line " + std::to_string(row.line) + " is the row of trial " +
                                 ShownNumber(row.trial) + ", where the data file has " + trial());
    }
    if (!FieldHolds(record.stimulus, row.stimulus, StimulusLength)) {
      found.Error(s.dataFile, trial() + ": stimulus " +
                                  ScreenQuoted(text::FromUtf8(Trimmed(record.stimulus))) +
                                  " in the data file, " +
                                  ScreenQuoted(text::FromUtf8(row.stimulus)) + " in the log");
    }
    if (!FieldHolds(record.response, row.response, width)) {
      found.Error(s.dataFile, trial() + ": response " +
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
  } else if (LogFailed(s)) {
    found.Warning(s.logFile,
                  "the log failed after " +
                      (s.rows.empty() ? std::string("its head")
                                      : "trial " + ShownNumber(s.rows.back().trial)) +
                      ": the records of trials " + std::to_string(s.records[s.rows.size()].trial) +
                      " to " + std::to_string(s.records.back().trial) + " have no log rows");
  } else if (s.records.size() > s.rows.size() + 1) {
    found.Error(s.dataFile, "the records of trials " +
                                std::to_string(s.records[s.rows.size()].trial) + " to " +
                                std::to_string(s.records.back().trial) + " have no log rows");
  }
}

// ------------------------------------------------------------ the rows' fields

bool Digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of at most three digits.
std::size_t StimulusNumberOf(std::string_view digits) {
  std::size_t value = 0;
  for (const char c : digits)
    value = value * 10 + static_cast<std::size_t>(c - '0');
  return value;
}

// A number as a run writes it: an optional minus, digits, and where
// `decimals` allows them a point and 1 to `decimals` digits.
bool NumberText(std::string_view text, std::size_t decimals, bool negativeAllowed) {
  if (negativeAllowed && text.starts_with('-')) text.remove_prefix(1);
  const std::size_t point = text.find('.');
  if (point == text.npos) return Digits(text);
  const std::string_view fraction = text.substr(point + 1);
  return decimals > 0 && Digits(text.substr(0, point)) && Digits(fraction) &&
         fraction.size() <= decimals;
}

// The response a session's `# response:` line allows.
struct ResponseRule {
  enum class Kind { Unknown, Real, Integer, Text, Key } kind = Kind::Unknown;
  double low = 0;
  double high = 0;
  std::u32string keys;
};

ResponseRule RuleOf(std::string_view line) {
  ResponseRule rule;
  const auto range = [&](std::string_view rest, std::size_t decimals, bool& ok) {
    // "from LOW to HIGH"
    constexpr std::string_view From = "from ";
    const std::size_t to = rest.find(" to ");
    ok = rest.starts_with(From) && to != rest.npos;
    if (!ok) return;
    const std::string low(rest.substr(From.size(), to - From.size()));
    const std::string high(rest.substr(to + 4));
    ok = NumberText(low, decimals, true) && NumberText(high, decimals, true);
    if (!ok) return;
    rule.low = std::strtod(low.c_str(), nullptr);
    rule.high = std::strtod(high.c_str(), nullptr);
  };
  bool ok = false;
  if (line.starts_with("integer, ")) {
    range(line.substr(9), 0, ok);
    if (ok) rule.kind = ResponseRule::Kind::Integer;
  } else if (line.starts_with("real, ")) {
    range(line.substr(6), 4, ok);
    if (ok) rule.kind = ResponseRule::Kind::Real;
  } else if (line.starts_with("text")) {
    rule.kind = ResponseRule::Kind::Text;
  } else if (line.starts_with("key, keys ")) {
    rule.kind = ResponseRule::Kind::Key;
    rule.keys = text::FromUtf8(line.substr(10));
  }
  return rule;
}

// Whether a row's response is one its session's rule allows.
bool Allowed(const ResponseRule& rule, const std::string& response) {
  switch (rule.kind) {
    case ResponseRule::Kind::Integer:
    case ResponseRule::Kind::Real: {
      const bool integer = rule.kind == ResponseRule::Kind::Integer;
      if (!NumberText(response, integer ? 0 : 4, true)) return false;
      // The text is a plain decimal number here: read without the locale's say.
      double value = 0;
      std::from_chars(response.data(), response.data() + response.size(), value);
      return value >= rule.low && value <= rule.high;
    }
    case ResponseRule::Kind::Key: {
      const std::u32string key = text::FromUtf8(response);
      return key.size() == 1 && rule.keys.find(key[0]) != std::u32string::npos;
    }
    case ResponseRule::Kind::Text:
      return text::FromUtf8(response).size() <= TextResponseLength;
    case ResponseRule::Kind::Unknown:
      break;
  }
  return true;
}

// Every field of every row: numbers where numbers belong, times as a run
// writes them, each response one the session's own `# response:` allows.
// The first wrong field of a row is told.
void CheckRowFields(const StudySession& s, std::size_t stimuli, FindingsText& found) {
  const ResponseRule rule = RuleOf(s.responseRule);
  if (!s.responseRule.empty() && rule.kind == ResponseRule::Kind::Unknown) {
    found.Error(s.logFile, "the response line \"" + ScreenVisible(text::FromUtf8(s.responseRule)) +
                               "\" is none a run writes");
  }
  for (const LogRow& row : s.rows) {
    const auto wrong = [&](std::string_view field, const std::string& value,
                           std::string_view should) {
      found.Error(s.logFile, "line " + std::to_string(row.line) + ": " + std::string(field) + " " +
                                 ScreenQuoted(text::FromUtf8(value)) + " is not " +
                                 std::string(should));
    };
    // A trial without an answer: no response and no times.
    const bool unanswered = row.response.empty() && row.firstKeyMs.empty() && row.responseMs.empty();
    if (!Digits(row.trial) || row.trial.front() == '0') {
      wrong("trial", row.trial, "a trial number");
    } else if (!Digits(row.stimulusNumber) || row.stimulusNumber.size() > 3 ||
               StimulusNumberOf(row.stimulusNumber) < 1 ||
               StimulusNumberOf(row.stimulusNumber) > stimuli) {
      wrong("stimulus_number", row.stimulusNumber,
            "a stimulus number from 1 to " + std::to_string(stimuli));
    } else if (!unanswered && !Allowed(rule, row.response)) {
      wrong("response", row.response, "a response of \"" + s.responseRule + "\"");
    } else if (!row.shownAt.empty() && !ParseIsoTime(row.shownAt)) {
      wrong("shown_at", row.shownAt, "a time as a run writes it");
    } else if (!unanswered && !NumberText(row.firstKeyMs, 3, false)) {
      wrong("first_key_ms", row.firstKeyMs, "a time in milliseconds, at most 3 decimals");
    } else if (!unanswered && !NumberText(row.responseMs, 3, false)) {
      wrong("response_ms", row.responseMs, "a time in milliseconds, at most 3 decimals");
    } else if (!Digits(row.refusals)) {
      wrong("refusals", row.refusals, "a count");
    }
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
  if (const std::optional<std::string> other = OtherStudy(study, s.study)) {
    found.Error(s.logFile, "a session of another study, " + ScreenVisible(text::FromUtf8(*other)) +
                               ": a data folder holds the sessions of one study only");
  }
  CheckRecords(s, files.stimuli.size(), found);
  CheckRowsAgainstRecords(s, ResponseFieldWidth(study.response), found);
  CheckRowFields(s, files.stimuli.size(), found);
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

void AppendResponse(std::string& out, std::string_view text, ResponseKind kind) {
  if (kind == ResponseKind::Real || kind == ResponseKind::Integer) {
    AppendPlain(out, text);
  } else {
    AppendCsvQuoted(out, text);
  }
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
    const bool stimulusAgrees =
        row != nullptr && FieldHolds(record.stimulus, row->stimulus, StimulusLength);
    const bool responseAgrees = row != nullptr && FieldHolds(record.response, row->response, width);
    // Appended a field at a time: a table of a million rows makes no
    // temporary of each.
    table += head;
    table += std::to_string(record.trial);
    table += ',';
    if (row != nullptr) {
      AppendPlain(table, row->stimulusNumber);
    } else if (line != nullptr && k < line->size()) {
      table += std::to_string((*line)[k]);
    }
    table += ',';
    if (stimulusAgrees) {
      AppendCsvQuoted(table, row->stimulus);
    } else {
      AppendCsvQuoted(table, Trimmed(record.stimulus));
    }
    table += ',';
    if (!(row != nullptr && responseAgrees && Unanswered(*row, study.response))) {
      const std::string trimmed = responseAgrees ? std::string() : Trimmed(record.response);
      AppendResponse(table, responseAgrees ? row->response : trimmed, study.response);
    }
    table += ',';
    if (row != nullptr) {
      for (const std::string* field : {&row->shownAt, &row->firstKeyMs, &row->responseMs}) {
        AppendPlain(table, *field);
        table += ',';
      }
      AppendPlain(table, row->refusals);
    } else {
      table += ",,,";
    }
    table += tail;
    table += TrialPhase;
    table += external;
    table += LineEnd;
  }
}

// ------------------------------------------------------------ the summary

std::string Plural(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// What the summary keeps of each session: its state, its line and, for key
// responses, how many of its trials went without an answer.
struct Tally {
  SessionState state;
  int squareLine;
  std::size_t unanswered = 0;
};

std::string Summary(const std::vector<Tally>& sessions, int lineCount, ResponseKind kind) {
  std::size_t complete = 0;
  std::size_t broken = 0;
  std::size_t running = 0;
  std::vector<int> perLine(static_cast<std::size_t>(lineCount), 0);
  for (const Tally& s : sessions) {
    switch (s.state) {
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
    for (const Tally& s : sessions)
      unanswered += s.unanswered;
    summary += "; " + Plural(unanswered, "trial", "trials") + " without an answer";
  }
  return summary + "\n";
}

// The sessions' names by their start, those without a known start last;
// then by name. Read from the logs' heads, so that the sessions themselves
// are read one at a time after.
std::vector<std::string> Ordered(const Study& study, const std::vector<std::string>& names) {
  std::vector<std::pair<std::optional<std::int64_t>, const std::string*>> starts;
  starts.reserve(names.size());
  for (const std::string& name : names)
    starts.emplace_back(ReadSessionHead(study, name).startedMs, &name);
  // The names come sorted, and their order within the study's folder is
  // that of the names the study writes.
  std::stable_sort(starts.begin(), starts.end(), [](const auto& a, const auto& b) {
    if (a.first.has_value() != b.first.has_value()) return a.first.has_value();
    return a.first.has_value() && *a.first < *b.first;
  });
  std::vector<std::string> ordered;
  ordered.reserve(starts.size());
  for (const auto& [start, name] : starts)
    ordered.push_back(*name);
  return ordered;
}

}  // namespace

CollectOutcome CollectStudyInto(const std::string& studyPath, bool practice,
                                const TableSink& sink) {
  CollectOutcome outcome;
  const StudyReading reading = ReadStudy(studyPath);
  if (!reading.failure.empty()) {
    outcome.code = 2;
    outcome.trouble = studyPath + ": " + reading.failure;
    return outcome;
  }
  FindingsText found;
  found.Add(FormatStudyFindings(reading) + FormatSubjectFileFindings(reading));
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
  const SessionList list = ListSessions(study);
  if (!list.failure.empty()) {
    outcome.code = 2;
    outcome.findings = found.Text();
    outcome.trouble = list.failure;
    return outcome;
  }
  const auto cannotWrite = [&] {
    outcome.code = 2;
    outcome.findings = found.Text();
    outcome.trouble = "the table cannot be written";
    return outcome;
  };
  if (!sink(std::string(CollectHeader) + std::string(LineEnd))) return cannotWrite();

  // Each session is read, checked, its rows added to the block that goes
  // out next, and let go before the next: only its subject, state and line
  // stay.
  std::map<std::u32string, std::string> seen;
  std::vector<Tally> tallies;
  tallies.reserve(list.dataNames.size());
  std::string rows;
  rows.reserve(TableBlockBytes + TableBlockBytes / 4);
  StudySession s;
  for (const std::string& name : Ordered(study, list.dataNames)) {
    ReadSessionNamed(study, *files, name, s);
    CheckSession(s, study, *files, found);
    // Fields equal as the records hold them are one subject, however the
    // IDs were typed: " S01" and "S01", or two spellings of "José".
    const auto [first, added] = seen.emplace(subjectid::SubjectKey(s.subject), s.dataFile);
    if (!added) {
      found.Error(s.dataFile, "a second session of subject " + ScreenQuoted(s.subject) +
                                  " (the first: " + first->second + ")");
    }
    AppendRows(s, study, *files, practice, rows);
    if (rows.size() >= TableBlockBytes) {
      if (!sink(rows)) return cannotWrite();
      rows.clear();
    }
    tallies.push_back({StateOf(s), s.squareLine,
                       static_cast<std::size_t>(std::count_if(
                           s.rows.begin(), s.rows.end(),
                           [&](const LogRow& row) { return Unanswered(row, study.response); }))});
  }
  if (!rows.empty() && !sink(rows)) return cannotWrite();
  for (const std::string& log : list.strayLogs)
    found.Warning(log, "a session log without its data file");
  // Out of the table and the line counts, but never out of sight.
  for (const std::string& retired : RetiredSessions(study))
    found.Warning(retired, "a retired session: in no row and on no line");
  found.Add(Summary(tallies, static_cast<int>(files->lines.size()), reading.study.response));
  outcome.code = found.Errors() || studyErrors ? 1 : 0;
  outcome.findings = std::move(found.Text());
  return outcome;
}

CollectOutcome CollectStudy(const std::string& studyPath, bool practice) {
  std::string table;
  CollectOutcome outcome = CollectStudyInto(studyPath, practice, [&](std::string_view bytes) {
    table += bytes;
    return true;
  });
  if (outcome.code != 2) outcome.table = std::move(table);
  return outcome;
}

std::string OutputInTheWay(const std::string& studyPath, const std::string& output) {
  const StudyReading reading = ReadStudy(studyPath);
  if (!reading.failure.empty() || !reading.patternKnown) return {};
  const Study& study = reading.study;
  const std::string folder = fileops::RealPath(DataFolder(study));
  if (folder.empty() || fileops::RealPath(fileops::FolderOf(output)) != folder) return {};
  std::string name = fileops::BaseName(output);
  if (name.ends_with(SessionLogSuffix)) name.resize(name.size() - SessionLogSuffix.size());
  if (!SubjectOfName(study, name)) return {};
  return output + ": the study's data pattern " + study.dataPattern +
         " gives this name; --collect would read the table as a session";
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

NewFile::~NewFile() {
  if (fd_ >= 0) fileops::CloseQuietly(fd_);
  // A failure to remove it leaves a hidden file, which the next collection
  // does not read.
  if (!temporary_.empty()) fileops::RemoveQuietly(temporary_);
}

std::string NewFile::Begin(const std::string& path) {
  path_ = path;
  struct stat info {};
  if (fileops::LinkStat(path, info) == 0) return "exists";
  if (errno != ENOENT) return std::strerror(errno);
  const std::string folder = fileops::FolderOf(path);
  fd_ = fileops::CreateUnique(folder + "/." + fileops::BaseName(path) + ".", temporary_);
  if (fd_ < 0) return std::strerror(errno);
  return {};
}

bool NewFile::Write(std::string_view bytes) {
  while (error_ == 0 && !bytes.empty()) {
    const ssize_t put = fileops::Write(fd_, bytes.data(), bytes.size());
    if (put <= 0) {
      error_ = put == 0 ? ENOSPC : errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return error_ == 0;
}

std::string NewFile::Finish() {
  const std::string folder = fileops::FolderOf(path_);
  const mode_t mask = fileops::CreationMask();
  int error = error_;
  if (error == 0 && fileops::Sync(fd_) != 0) error = errno;
  if (error == 0 && fileops::ChangeMode(fd_, 0666 & ~mask) != 0) error = errno;
  if (fileops::Close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error == 0 && fileops::Link(temporary_, path_) != 0) {
    error = errno;
    // A file system without hard links: the name is taken by a rename, once
    // it is seen to be free.
    if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) {
      struct stat info {};
      error = fileops::LinkStat(path_, info) == 0       ? EEXIST
              : errno != ENOENT                         ? errno
              : fileops::Rename(temporary_, path_) != 0 ? errno
                                                        : 0;
      if (error == 0) {
        temporary_.clear();
        return FolderSynced(folder);
      }
    }
  }
  fileops::RemoveQuietly(temporary_);
  temporary_.clear();
  if (error == EEXIST) return "exists";
  if (error != 0) return std::strerror(error);
  return FolderSynced(folder);
}

std::string WriteNewFile(const std::string& path, std::string_view bytes) {
  NewFile file;
  if (std::string failure = file.Begin(path); !failure.empty()) return failure;
  file.Write(bytes);
  return file.Finish();
}

}  // namespace quorvel
