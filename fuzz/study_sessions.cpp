// A study folder as quorvel --collect and the study run's choice of a square
// line read it: a fixed study of four stimuli and a 4 x 4 square, and one or
// two sessions whose data files and logs are fuzzed bytes. What must hold:
// the records and log rows read are those that a model of the record layout
// and of the CSV rules, written apart from the readers, finds in the bytes,
// and a record or row laid out exactly is read back as written; a session
// counted complete holds exactly four records; --collect exits with 0 or 1,
// 1 exactly after an error, every finding one line FILE: error|warning: TEXT
// and the summary last; the table is UTF-8 RFC 4180 CSV, header first, 15
// fields a row, one row per record, the sessions in the order of their start,
// each row's stimulus and response those of its record.
//
// Input: flags ||| subject A ||| data A ||| log A ||| subject B ||| data B ||| log B
//   flags: the first character the kind of response (r real, i integer,
//   t text, k key; any other by its value), then L (a run holds A's data
//   file), M (the same for B), N (A has no log), O (B has none), D (A has no
//   data file, only its log).
//   A subject is the part of the name "data/s-{subject}.txt"; characters
//   that cannot stand in a name are dropped, and B is there only with a
//   subject of its own.
//   A data section's lines (LF) with exactly three tabs are laid out as a
//   record, subject, trial, stimulus, response, each right-aligned in its
//   width (cut to it), with CR LF; a log section's lines with exactly seven
//   tabs are a CSV row of those eight fields (byte 1 stands for LF), quoted
//   where a field needs it, the stimulus always, with CR LF; every other line
//   is written as it stands.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "study/collect.h"
#include "presenter/sessionlog.h"
#include "study/sessions.h"
#include "study/study.h"
#include "screenkit/text.h"

namespace {

using fuzzsupport::Require;

constexpr std::size_t Stimuli = 4;
constexpr std::string_view StimulusFile = "house\r\ncat\r\ntree\r\nriver\r\n";
constexpr std::string_view SquareFile = "1 2 4 3\r\n2 3 1 4\r\n3 4 2 1\r\n4 1 3 2\r\n";
constexpr std::size_t SubjectWidth = 19;
constexpr std::size_t TrialWidth = 3;
constexpr std::size_t StimulusWidth = 19;
constexpr std::size_t MaxSubjectBytes = 100;

bool IsControl(char32_t ch) {
  return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F);
}

bool HasControl(std::string_view utf8) {
  const std::u32string chars = text::FromUtf8(utf8);
  return std::any_of(chars.begin(), chars.end(), IsControl);
}

// Bytes as the kit's readers turn them into UTF-8: non-UTF-8 bytes as their
// code-page-437 characters.
std::string AsUtf8(std::string_view bytes) {
  return text::ToUtf8(text::FromUtf8(bytes));
}

std::vector<std::string_view> Split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(at, start);
    parts.push_back(text.substr(start, end == text.npos ? text.npos : end - start));
    if (end == text.npos) return parts;
    start = end + 1;
  }
}

// ------------------------------------------------------------ the kinds

struct Kind {
  quorvel::ResponseKind response;
  std::string_view study;
};

Kind KindOf(char c) {
  static constexpr std::array<Kind, 4> Kinds = {{
      {quorvel::ResponseKind::Real, "response = \"real\"\nlowest = -10\nhighest = 10\n"},
      {quorvel::ResponseKind::Integer, "response = \"integer\"\nlowest = 0\nhighest = 9\n"},
      {quorvel::ResponseKind::Text, "response = \"text\"\n"},
      {quorvel::ResponseKind::Key, "response = \"key\"\nkeys = \"fj\"\n"},
  }};
  switch (c) {
    case 'r':
      return Kinds[0];
    case 'i':
      return Kinds[1];
    case 't':
      return Kinds[2];
    case 'k':
      return Kinds[3];
    default:
      return Kinds[static_cast<unsigned char>(c) % 4];
  }
}

// ------------------------------------------------------------ laying out

std::u32string Field(std::string_view bytes, std::size_t width) {
  std::u32string chars = text::FromUtf8(bytes).substr(0, width);
  return quorvel::RecordField(chars, width);
}

struct WrittenRecord {
  std::size_t at;  // its first byte in the file
  quorvel::SessionRecord fields;
  bool trialDigits;  // blanks, then digits: a record
};

std::string LayOutData(std::string_view section, std::size_t width,
                       std::vector<WrittenRecord>& written) {
  std::string out;
  const std::vector<std::string_view> lines = Split(section, '\n');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    const std::vector<std::string_view> f = Split(lines[i], '\t');
    if (f.size() != 4) {
      out += lines[i];
      if (!last) out += '\n';
      continue;
    }
    quorvel::SessionRecord record;
    record.subject = Field(f[0], SubjectWidth);
    const std::u32string trial = Field(f[1], TrialWidth);
    record.stimulus = Field(f[2], StimulusWidth);
    record.response = Field(f[3], width);
    const std::string bytes = text::ToUtf8(record.subject) + "  " + text::ToUtf8(trial) + "  " +
                              text::ToUtf8(record.stimulus) + "  " + text::ToUtf8(record.response) +
                              "\r\n";
    const std::size_t digits = trial.find_first_not_of(U' ');
    const bool trialDigits = digits != trial.npos && trial.substr(digits).find_first_not_of(
                                                         U"0123456789") == std::u32string::npos;
    written.push_back({out.size(), record, trialDigits});
    out += bytes;
  }
  return out;
}

struct WrittenRow {
  std::size_t at;
  std::vector<std::string> fields;
};

std::string LayOutLog(std::string_view section, bool quoteResponse,
                      std::vector<WrittenRow>& written) {
  std::string out;
  const std::vector<std::string_view> lines = Split(section, '\n');
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    const std::vector<std::string_view> f = Split(lines[i], '\t');
    if (f.size() != 8 && f.size() != 9) {
      out += lines[i];
      if (!last) out += '\n';
      continue;
    }
    WrittenRow row{out.size(), {}};
    std::string bytes;
    for (std::size_t k = 0; k < f.size(); ++k) {
      std::string field(f[k]);
      std::replace(field.begin(), field.end(), '\x01', '\n');
      const bool quoted = k == 2 || (k == 3 && quoteResponse) || field.starts_with('"') ||
                          field.find_first_of(",\"\r\n") != std::string::npos;
      std::string shown = field;
      if (quoted) {
        shown.clear();
        for (const char c : field)
          shown += c == '"' ? std::string("\"\"") : std::string(1, c);
        shown = "\"" + shown + "\"";
      }
      bytes += (k == 0 ? "" : ",") + shown;
      row.fields.push_back(std::move(field));
    }
    out += bytes + "\r\n";
    written.push_back(std::move(row));
  }
  return out;
}

// A subject as a name can hold it: no '/', no control character, not too long.
std::string NamePart(std::string_view section) {
  std::string kept;
  for (const char32_t ch : text::FromUtf8(section)) {
    const std::string bytes = text::ToUtf8(std::u32string(1, ch));
    if (kept.size() + bytes.size() > MaxSubjectBytes) break;
    if (ch != U'/' && !IsControl(ch)) kept += bytes;
  }
  return kept;
}

// ------------------------------------------------------------ the models

struct ModelData {
  std::vector<quorvel::SessionRecord> records;
  bool whole = true;  // every line a record, the last with its line end
};

// The fixed-width layout: subject, two blanks, a trial of blanks then digits,
// two blanks, stimulus, two blanks, the response in the kind's width.
std::optional<quorvel::SessionRecord> ModelRecord(std::u32string_view line, std::size_t width) {
  const std::size_t trialAt = SubjectWidth + 2;
  const std::size_t stimulusAt = trialAt + TrialWidth + 2;
  const std::size_t responseAt = stimulusAt + StimulusWidth + 2;
  if (line.size() != responseAt + width) return std::nullopt;
  for (const std::size_t gap : {SubjectWidth, trialAt + TrialWidth, stimulusAt + StimulusWidth}) {
    if (line.substr(gap, 2) != U"  ") return std::nullopt;
  }
  const std::u32string_view trial = line.substr(trialAt, TrialWidth);
  std::size_t digit = 0;
  while (digit < trial.size() && trial[digit] == U' ')
    ++digit;
  if (digit == trial.size()) return std::nullopt;
  int number = 0;
  for (const char32_t ch : trial.substr(digit)) {
    if (ch < U'0' || ch > U'9') return std::nullopt;
    number = number * 10 + static_cast<int>(ch - U'0');
  }
  quorvel::SessionRecord record;
  record.subject = line.substr(0, SubjectWidth);
  record.trial = number;
  record.stimulus = line.substr(stimulusAt, StimulusWidth);
  record.response = line.substr(responseAt);
  return record;
}

ModelData ReadDataModel(std::string_view bytes, std::size_t width) {
  ModelData model;
  int number = 0;
  for (std::size_t start = 0; start < bytes.size();) {
    ++number;
    const std::size_t end = bytes.find("\r\n", start);
    if (end == bytes.npos) {
      model.whole = false;
      break;
    }
    if (auto record = ModelRecord(text::FromUtf8(bytes.substr(start, end - start)), width)) {
      record->line = number;
      model.records.push_back(std::move(*record));
    } else {
      model.whole = false;
    }
    start = end + 2;
  }
  return model;
}

struct ModelRow {
  int line = 0;
  std::size_t at = 0;
  std::vector<std::string> fields;
};

struct ModelLog {
  std::vector<ModelRow> rows;  // the real trials'
  std::vector<ModelRow> practiceRows;
  std::vector<std::size_t> rowStarts;  // of every row read, header included
  int problems = 0;
};

// The log by RFC 4180, and a line that starts with '#' a comment: a field in
// double quotes holds anything, a quote doubled; after its closing quote
// comes a comma or the row's end; a quote in a field without them is an
// error. A row ends at LF or CR LF outside quotes. An error does not change
// where the row ends.
ModelLog ReadLogModel(std::string_view text) {
  ModelLog model;
  std::size_t at = 0;
  bool header = false;
  std::size_t rowFields = 9;
  const auto lineAt = [&](std::size_t offset) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
  };
  while (at < text.size()) {
    if (text[at] == '#') {
      const std::size_t end = text.find('\n', at);
      at = end == text.npos ? text.size() : end + 1;
      continue;
    }
    ModelRow row{lineAt(at), at, {std::string()}};
    model.rowStarts.push_back(at);
    bool ok = true;
    bool fieldStart = true;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '\n' || text.substr(at, 2) == "\r\n") {
        at += c == '\n' ? 1 : 2;
        break;
      }
      if (c == ',') {
        row.fields.emplace_back();
        fieldStart = true;
        ++at;
        continue;
      }
      if (c == '"' && fieldStart) {
        bool closed = false;
        for (++at; at < text.size(); ++at) {
          if (text[at] != '"') {
            row.fields.back() += text[at];
          } else if (text.substr(at, 2) == "\"\"") {
            row.fields.back() += '"';
            ++at;
          } else {
            ++at;
            closed = true;
            break;
          }
        }
        const bool followed = at == text.size() || text[at] == ',' || text[at] == '\n' ||
                              text.substr(at, 2) == "\r\n";
        ok = ok && closed && followed;
      } else {
        ok = ok && c != '"';
        row.fields.back() += c;
        ++at;
      }
      fieldStart = false;
    }
    if (!header) {
      header = true;
      std::vector<std::string> expected;
      for (const std::string_view f : Split(quorvel::SessionLogHeader, ','))
        expected.emplace_back(f);
      std::vector<std::string> before;
      for (const std::string_view f : Split(quorvel::SessionLogHeaderWithoutPhase, ','))
        before.emplace_back(f);
      if (!ok || (row.fields != expected && row.fields != before)) {
        ++model.problems;
        return model;
      }
      rowFields = row.fields.size();
      continue;
    }
    if (!ok || row.fields.size() != rowFields) {
      ++model.problems;
      continue;
    }
    const std::string phase = rowFields == 9 ? row.fields[8] : "trial";
    if (phase == "trial") {
      model.rows.push_back(std::move(row));
    } else if (phase == "practice") {
      model.practiceRows.push_back(std::move(row));
    } else {
      ++model.problems;
    }
  }
  return model;
}

// Milliseconds since 1970 of a time in the logs' form,
// 2024-03-01T10:30:01.200+01:00, a real date and time of day.
std::optional<std::int64_t> ModelTime(std::string_view t) {
  constexpr std::string_view Shape = "0000-00-00T00:00:00.000+00:00";
  if (t.size() != Shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool digit = t[i] >= '0' && t[i] <= '9';
    if (Shape[i] == '0' ? !digit : Shape[i] == '+' ? t[i] != '+' && t[i] != '-' : t[i] != Shape[i])
      return std::nullopt;
  }
  const auto n = [&](std::size_t at, std::size_t length) {
    return std::stoi(std::string(t.substr(at, length)));
  };
  using namespace std::chrono;
  const year_month_day date{year(n(0, 4)), month(static_cast<unsigned>(n(5, 2))),
                            day(static_cast<unsigned>(n(8, 2)))};
  if (!date.ok() || n(11, 2) > 23 || n(14, 2) > 59 || n(17, 2) > 59 || n(24, 2) > 23 ||
      n(27, 2) > 59) {
    return std::nullopt;
  }
  const std::int64_t offset = (n(24, 2) * 60 + n(27, 2)) * (t[23] == '-' ? -1 : 1);
  const std::int64_t days = sys_days(date).time_since_epoch().count();
  return ((days * 24 + n(11, 2)) * 60 + n(14, 2) - offset) * 60'000 + n(17, 2) * 1000 + n(20, 3);
}

// ------------------------------------------------------------ the table

// The table by RFC 4180 with CR LF line ends: nothing, when it breaks them.
std::optional<std::vector<std::vector<std::string>>> ParseTable(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::size_t at = 0;
  while (at < text.size()) {
    std::vector<std::string> row(1);
    for (;;) {
      if (at < text.size() && text[at] == '"') {
        for (++at;; ++at) {
          if (at >= text.size()) return std::nullopt;
          if (text[at] != '"') {
            row.back() += text[at];
          } else if (text.substr(at, 2) == "\"\"") {
            row.back() += '"';
            ++at;
          } else {
            ++at;
            break;
          }
        }
      } else {
        while (at < text.size() && std::string_view(",\"\r\n").find(text[at]) == text.npos)
          row.back() += text[at++];
      }
      if (text.substr(at, 2) == "\r\n") {
        at += 2;
        break;
      }
      if (at >= text.size() || text[at] != ',') return std::nullopt;
      ++at;
      row.emplace_back();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// ------------------------------------------------------------ one case

struct Planned {
  std::string subject;  // the part of the name
  std::string dataFile;
  std::string logFile;
  bool data = true;
  bool log = true;
  bool held = false;
  std::string dataBytes;
  std::string logBytes;
  std::vector<WrittenRecord> records;
  std::vector<WrittenRow> rows;
};

// A data file held as a run holds it, for as long as this lives.
class Hold {
 public:
  explicit Hold(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    Require(fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0, "cannot hold a data file", path);
  }
  ~Hold() { ::close(fd_); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  int fd_;
};

void CheckSession(const Planned& plan, const quorvel::StudySession& s, std::size_t width) {
  const std::string& where = plan.dataFile;
  const ModelData data = ReadDataModel(plan.dataBytes, width);
  Require(s.records.size() == data.records.size(), "the records read are the model's", where);
  for (std::size_t k = 0; k < data.records.size(); ++k) {
    const quorvel::SessionRecord& got = s.records[k];
    const quorvel::SessionRecord& want = data.records[k];
    Require(got.line == want.line && got.subject == want.subject && got.trial == want.trial &&
                got.stimulus == want.stimulus && got.response == want.response,
            "a record is read as the layout has it", where + " line " + std::to_string(want.line));
  }
  // A record laid out at the start of a line of its own is one, as written.
  for (const WrittenRecord& w : plan.records) {
    if (w.at != 0 && (w.at < 2 || plan.dataBytes.compare(w.at - 2, 2, "\r\n") != 0)) continue;
    int line = 1;
    for (std::size_t at = plan.dataBytes.find("\r\n"); at < w.at;
         at = plan.dataBytes.find("\r\n", at + 2))
      ++line;
    if (!w.trialDigits) continue;
    const auto found = std::find_if(s.records.begin(), s.records.end(),
                                    [&](const auto& r) { return r.line == line; });
    Require(found != s.records.end() && found->subject == w.fields.subject &&
                found->stimulus == w.fields.stimulus && found->response == w.fields.response,
            "a record laid out exactly is read back as written",
            where + " line " + std::to_string(line));
  }
  const bool complete = data.whole && data.records.size() == Stimuli;
  Require(s.complete == complete, "a session is complete when all its lines are its n records",
          where);
  if (s.complete) {
    Require(s.records.size() == Stimuli, "a complete session holds exactly n records", where);
  }
  Require(s.running == plan.held, "a session is running exactly while a run holds it", where);
  Require(s.hasLog == plan.log, "a session has its log when the log is there", where);
  if (!plan.log) {
    Require(s.rows.empty(), "a session without a log has no rows", where);
    return;
  }
  const ModelLog log = ReadLogModel(plan.logBytes);
  Require(s.rows.size() == log.rows.size(), "the log rows read are the model's", plan.logFile);
  Require(s.practiceRows.size() == log.practiceRows.size(),
          "the practice rows read are the model's", plan.logFile);
  for (std::size_t k = 0; k < log.rows.size(); ++k) {
    const quorvel::LogRow& got = s.rows[k];
    const std::vector<std::string>& f = log.rows[k].fields;
    Require(got.line == log.rows[k].line && got.trial == f[0] && got.stimulusNumber == f[1] &&
                got.stimulus == f[2] && got.response == f[3] && got.shownAt == f[4] &&
                got.firstKeyMs == f[5] && got.responseMs == f[6] && got.refusals == f[7],
            "a log row is read as the CSV rules have it",
            plan.logFile + " line " + std::to_string(log.rows[k].line));
  }
  const auto logProblems = std::count_if(s.problems.begin(), s.problems.end(),
                                         [&](const auto& p) { return p.file == plan.logFile; });
  Require(logProblems == log.problems, "a log line that breaks the rules is told, once",
          plan.logFile);
  for (const WrittenRow& w : plan.rows) {
    const auto model = std::find_if(log.rows.begin(), log.rows.end(),
                                    [&](const ModelRow& r) { return r.at == w.at; });
    if (model != log.rows.end()) {
      Require(model->fields == w.fields, "a row laid out exactly is read back as written",
              plan.logFile);
    }
  }
}

void CheckFindings(const quorvel::CollectOutcome& outcome, const std::vector<Planned>& plans,
                   const quorvel::SessionScan& scan, std::size_t width) {
  Require(!outcome.findings.empty() && outcome.findings.ends_with('\n'),
          "the findings end with the summary's line");
  std::vector<std::string_view> lines =
      Split(std::string_view(outcome.findings).substr(0, outcome.findings.size() - 1), '\n');
  bool errors = false;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    bool named = false;
    for (const Planned& plan : plans) {
      for (const std::string* file : {&plan.dataFile, &plan.logFile}) {
        for (const std::string_view severity : {": error: ", ": warning: "}) {
          const std::string head = *file + std::string(severity);
          if (line.starts_with(head) && line.size() > head.size()) {
            named = true;
            errors = errors || severity == ": error: ";
          }
        }
      }
    }
    Require(named && !HasControl(line),
            "a finding is one line FILE: error|warning: TEXT of a session's file", line);
  }
  Require((outcome.code == 1) == errors, "--collect exits with 1 exactly after an error",
          outcome.findings);

  // What the model sees wrong in a data file is told of that file.
  const auto told = [&](const std::string& file, std::string_view what) {
    const std::string head = file + ": error: ";
    return std::any_of(lines.begin(), lines.end(), [&](std::string_view line) {
      return line.starts_with(head) && line.find(what, head.size()) != line.npos;
    });
  };
  for (const quorvel::StudySession& s : scan.sessions) {
    const auto plan = std::find_if(plans.begin(), plans.end(),
                                   [&](const Planned& p) { return p.dataFile == s.dataFile; });
    const ModelData data = ReadDataModel(plan->dataBytes, width);
    const std::u32string subject = quorvel::RecordField(s.subject, SubjectWidth);
    bool inOrder = true;
    bool sameSubject = true;
    for (std::size_t k = 0; k < data.records.size(); ++k) {
      inOrder = inOrder && data.records[k].trial == static_cast<int>(k + 1);
      sameSubject = sameSubject && data.records[k].subject == subject;
    }
    Require(data.whole || told(s.dataFile, " is no record of a ") ||
                told(s.dataFile, " has no line end: "),
            "a line that is no record is told", s.dataFile);
    Require(inOrder || told(s.dataFile, " holds trial "), "a trial out of place is told",
            s.dataFile);
    Require(sameSubject || told(s.dataFile, " names subject "),
            "a record of another subject is told", s.dataFile);
    Require(data.records.size() <= Stimuli || told(s.dataFile, " records; the study has "),
            "more records than stimuli are told", s.dataFile);
  }

  // "2 sessions: 1 complete, 1 broken, 0 running; lines: 1×1 2×0 3×0 4×0;
  // to balance: lines 2, 3 and 4 need 1 more each"
  // A key study's summary ends with "; N trials without an answer": the rows
  // with neither a response nor a key's time.
  std::string_view last = lines.back();
  constexpr std::string_view Unanswered = " without an answer";
  if (last.ends_with(Unanswered)) {
    const std::size_t cut = last.rfind("; ");
    Require(cut != last.npos, "the count of unanswered trials follows the balance", last);
    fuzzsupport::Scanner count(last.substr(cut + 2));
    const std::optional<long> told = count.Number();
    std::size_t unanswered = 0;
    for (const quorvel::StudySession& s : scan.sessions) {
      for (const quorvel::LogRow& row : s.rows)
        unanswered += row.response.empty() && row.firstKeyMs.empty() ? 1 : 0;
    }
    Require(told && static_cast<std::size_t>(*told) == unanswered,
            "the summary counts the trials without an answer", last);
    last = last.substr(0, cut);
  }
  fuzzsupport::Scanner summary(last);
  std::array<long, 8> n{};
  const auto number = [&](long& into) {
    const std::optional<long> value = summary.Number();
    into = value.value_or(-1);
    return value.has_value();
  };
  bool read = number(n[0]) && summary.Take(n[0] == 1 ? " session: " : " sessions: ") &&
              number(n[1]) && summary.Take(" complete, ") && number(n[2]) &&
              summary.Take(" broken, ") && number(n[3]) && summary.Take(" running; lines:");
  for (std::size_t l = 1; l <= Stimuli; ++l) {
    read = read && summary.Take(" " + std::to_string(l) + "\u00D7") && number(n[3 + l]);
  }
  read =
      read && summary.Take("; ") &&
      (summary.Rest() == "balanced" || (summary.Take("to balance: ") && summary.Rest().size() > 0));
  Require(read, "the last line is the summary", lines.back());
  std::array<std::size_t, 3> states{};
  for (const quorvel::StudySession& s : scan.sessions)
    ++states[static_cast<std::size_t>(quorvel::StateOf(s))];
  Require(static_cast<std::size_t>(n[0]) == scan.sessions.size(),
          "the summary counts every session", lines.back());
  Require(static_cast<std::size_t>(n[1]) == states[1] &&
              static_cast<std::size_t>(n[2]) == states[2] &&
              static_cast<std::size_t>(n[3]) == states[0],
          "the summary counts the sessions by how they stand", lines.back());
  Require(n[4] + n[5] + n[6] + n[7] <= n[1], "a line is counted only for a complete session",
          lines.back());
}

void CheckTable(const quorvel::CollectOutcome& outcome, const std::vector<Planned>& plans,
                const quorvel::SessionScan& scan, std::size_t width) {
  Require(AsUtf8(outcome.table) == outcome.table, "the table is UTF-8");
  const auto rows = ParseTable(outcome.table);
  Require(rows.has_value(), "the table is RFC 4180 CSV with CR LF line ends", outcome.table);
  std::vector<std::string> header;
  for (const std::string_view f : Split(quorvel::CollectHeader, ','))
    header.emplace_back(f);
  Require(!rows->empty() && rows->front() == header, "the table starts with its header");
  std::size_t records = 0;
  for (const quorvel::StudySession& s : scan.sessions)
    records += s.records.size();
  Require(rows->size() == records + 1, "the table has one row per record", outcome.table);

  // The sessions in the table's order: by their start, an unknown one last.
  std::optional<std::int64_t> previousStart;
  bool previousKnown = true;
  std::size_t r = 1;
  std::vector<const quorvel::StudySession*> done;
  while (r < rows->size()) {
    const std::string& name = (*rows)[r][12];
    const auto s = std::find_if(scan.sessions.begin(), scan.sessions.end(),
                                [&](const auto& x) { return AsUtf8(x.dataName) == name; });
    Require(s != scan.sessions.end(), "a row names the data file of a session", name);
    Require(std::find(done.begin(), done.end(), &*s) == done.end(),
            "a session's rows stand together", name);
    done.push_back(&*s);
    const std::optional<std::int64_t> start = ModelTime((*rows)[r][1]);
    Require(previousKnown || !start, "a session without a known start comes after those with one",
            outcome.table);
    Require(!start || !previousStart || *previousStart <= *start,
            "the sessions come in the order of their start", outcome.table);
    if (start) previousStart = start;
    previousKnown = start.has_value();
    const auto plan = std::find_if(plans.begin(), plans.end(),
                                   [&](const Planned& p) { return p.dataFile == s->dataFile; });
    const std::vector<ModelRow> logRows =
        plan->log ? ReadLogModel(plan->logBytes).rows : std::vector<ModelRow>{};
    for (std::size_t k = 0; k < s->records.size(); ++k, ++r) {
      Require(r < rows->size(), "every record of a session has its row", name);
      const std::vector<std::string>& row = (*rows)[r];
      const std::string at = name + " trial row " + std::to_string(k + 1);
      Require(row.size() == 15, "a row has 15 fields", at);
      Require(row[14].empty(), "a station's session has no external ID", at);
      Require(row[13] == "trial", "a record's row is a real trial's", at);
      Require(row[12] == name && row[1] == (*rows)[r - k][1],
              "a session's rows share its name and start", at);
      const quorvel::SessionRecord& record = s->records[k];
      Require(row[0] == text::ToUtf8(s->subject), "a row names the session's subject", at);
      Require(row[3] == std::to_string(record.trial), "a row's trial is its record's", at);
      Require(quorvel::RecordField(text::FromUtf8(row[5]), StimulusWidth) == record.stimulus,
              "a row's stimulus is its record's", at);
      Require(quorvel::RecordField(text::FromUtf8(row[6]), width) == record.response,
              "a row's response is its record's", at);
      if (k < logRows.size()) {
        const std::vector<std::string>& f = logRows[k].fields;
        Require(row[4] == AsUtf8(f[1]) && row[7] == AsUtf8(f[4]) && row[8] == AsUtf8(f[5]) &&
                    row[9] == AsUtf8(f[6]) && row[10] == AsUtf8(f[7]),
                "a row's number and times are its log row's", at);
      } else {
        Require(row[7].empty() && row[8].empty() && row[9].empty() && row[10].empty(),
                "a row without a log row has no times", at);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::EnterWorkDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto sections = fuzzsupport::Sections(data, size, 7);
  const std::string_view flags = sections[0];
  const Kind kind = KindOf(flags.empty() ? 'i' : flags[0]);
  const std::size_t width = quorvel::ResponseFieldWidth(kind.response);
  const bool quoteResponse =
      kind.response == quorvel::ResponseKind::Text || kind.response == quorvel::ResponseKind::Key;

  fuzzsupport::ClearWorkDir();
  fuzzsupport::WriteFile("stimuli.txt", StimulusFile);
  fuzzsupport::WriteFile("square.txt", SquareFile);
  fuzzsupport::WriteFile("study.toml", "stimuli = \"stimuli.txt\"\nsquare = \"square.txt\"\n" +
                                           std::string(kind.study) +
                                           "data = \"data/s-{subject}.txt\"\n");
  std::filesystem::create_directory("data");

  std::vector<Planned> plans;
  for (int i = 0; i < 2; ++i) {
    Planned plan;
    plan.subject = NamePart(sections[static_cast<std::size_t>(1 + 3 * i)]);
    if (i == 0 && plan.subject.empty()) plan.subject = "S01";
    if (i == 1 && (plan.subject.empty() || plan.subject == plans[0].subject)) break;
    plan.dataFile = "data/s-" + plan.subject + ".txt";
    plan.logFile = plan.dataFile + std::string(quorvel::SessionLogSuffix);
    plan.data = !(i == 0 && flags.find('D') != flags.npos);
    plan.log = flags.find(i == 0 ? 'N' : 'O') == flags.npos;
    plan.held = plan.data && flags.find(i == 0 ? 'L' : 'M') != flags.npos;
    plan.dataBytes = LayOutData(sections[static_cast<std::size_t>(2 + 3 * i)], width, plan.records);
    plan.logBytes =
        LayOutLog(sections[static_cast<std::size_t>(3 + 3 * i)], quoteResponse, plan.rows);
    if (plan.data) fuzzsupport::WriteFile(plan.dataFile, plan.dataBytes);
    if (plan.log) fuzzsupport::WriteFile(plan.logFile, plan.logBytes);
    plans.push_back(std::move(plan));
  }

  const quorvel::StudyReading reading = quorvel::ReadStudy("study.toml");
  Require(!reading.HasErrors(), "the fixed study is clean", quorvel::FormatStudyFindings(reading));
  std::string failure;
  const std::optional<quorvel::StudyFiles> files = quorvel::ReadStudyFiles(reading.study, failure);
  Require(files.has_value() && files->lines.size() == Stimuli, "the fixed study's files are read",
          failure);

  std::vector<std::unique_ptr<Hold>> holds;
  for (const Planned& plan : plans) {
    if (plan.held) holds.push_back(std::make_unique<Hold>(plan.dataFile));
  }
  const quorvel::SessionScan scan = quorvel::ScanSessions(reading.study, *files);
  Require(scan.failure.empty(), "the data folder is listed", scan.failure);
  std::vector<Planned> present;
  for (const Planned& plan : plans) {
    if (plan.data) present.push_back(plan);
  }
  Require(scan.sessions.size() == present.size(), "every data file is a session, and only they");
  for (const Planned& plan : present) {
    const auto s = std::find_if(scan.sessions.begin(), scan.sessions.end(),
                                [&](const auto& x) { return x.dataFile == plan.dataFile; });
    Require(s != scan.sessions.end(), "a data file's session is found", plan.dataFile);
    CheckSession(plan, *s, width);
  }
  const std::size_t stray =
      std::count_if(plans.begin(), plans.end(), [](const Planned& p) { return !p.data && p.log; });
  Require(scan.strayLogs.size() == stray, "a log without its data file is a stray log");

  const int next = quorvel::LineWithFewestSessions(scan.sessions, static_cast<int>(Stimuli));
  const std::vector<int> counted =
      quorvel::CountedPerLine(scan.sessions, static_cast<int>(Stimuli));
  Require(next >= 1 && next <= static_cast<int>(Stimuli) &&
              counted[static_cast<std::size_t>(next - 1)] ==
                  *std::min_element(counted.begin(), counted.end()),
          "the next subject gets a line with the fewest sessions");

  const quorvel::CollectOutcome outcome = quorvel::CollectStudy("study.toml");
  fuzzsupport::Note("code", std::to_string(outcome.code));
  fuzzsupport::Note("findings", outcome.findings);
  fuzzsupport::Note("table", outcome.table);
  Require(outcome.code == 0 || outcome.code == 1, "--collect of a usable study exits with 0 or 1",
          outcome.trouble);
  Require(outcome.trouble.empty(), "a usable study is collected", outcome.trouble);
  CheckFindings(outcome, plans, scan, width);
  CheckTable(outcome, plans, scan, width);
  return 0;
}
