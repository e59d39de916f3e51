#include "study/sessions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "presenter/state.h"
#include "presenter/sessionlog.h"
#include "screenkit/textio/fileops.h"
#include "screenkit/text.h"
#include "study/subjectid.h"

namespace quorvel {
namespace {

// A data file of 85 text records is some 22 KB and its log not much more;
// a file past this is no session of a study.
constexpr std::size_t MaxSessionFileBytes = std::size_t{1} << 20;
// A row's fields in a log with the phase column, and in one written before it.
constexpr std::size_t RowFields = 9;
constexpr std::size_t RowFieldsWithoutPhase = 8;

// Where the record's fields stand (state.h gives their widths).
constexpr std::size_t SubjectWidth = RecordSubjectWidth;
constexpr std::size_t TrialWidth = RecordTrialWidth;
constexpr std::size_t StimulusWidth = RecordStimulusWidth;
constexpr std::size_t Gap = RecordGap;
constexpr std::size_t TrialAt = SubjectWidth + Gap;
constexpr std::size_t StimulusAt = TrialAt + TrialWidth + Gap;
constexpr std::size_t ResponseAt = StimulusAt + StimulusWidth + Gap;
constexpr std::size_t LineEndBytes = 2;

// ------------------------------------------------------------ reading files

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) fileops::CloseQuietly(fd_);  // only read
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A session's open file whole, and whether a run holds its lock. False,
// with the reason in `failure`, when it cannot be read or is too large for one.
bool ReadOpened(const Descriptor& file, std::string& bytes, bool* held, std::string& failure) {
  struct stat info {};
  if (file.fd() < 0 || fileops::FileStat(file.fd(), info) != 0) {
    failure = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    failure = "is not a regular file";
    return false;
  }
  if (held != nullptr) *held = fileops::HeldByAnother(file.fd());
  // Read straight into the text, with room past the size the file has:
  // a session's file comes in one read.
  constexpr std::size_t Room = 4096;
  const std::size_t known = std::min(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)),
                                     MaxSessionFileBytes);
  bytes.resize(known + Room);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(2 * bytes.size());
    const ssize_t read = fileops::Read(file.fd(), bytes.data() + got, bytes.size() - got);
    if (read < 0) {
      failure = std::string("cannot be read: ") + std::strerror(errno);
      bytes.resize(got);
      return false;
    }
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
    if (got > MaxSessionFileBytes) {
      failure = "larger than " + std::to_string(MaxSessionFileBytes >> 20) +
                " MiB: no session of this study";
      bytes.resize(got);
      return false;
    }
    // Short of the room, with all the file held when it was looked at: its
    // end, which one more read would only confirm. What a run appends after
    // this is a later state of the session.
    if (got >= known && got < bytes.size()) break;
  }
  bytes.resize(got);
  return true;
}

constexpr int SessionFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool ReadSessionFile(const std::string& path, std::string& bytes, bool* held,
                     std::string& failure) {
  const Descriptor file(fileops::Open(path, SessionFileFlags));
  return ReadOpened(file, bytes, held, failure);
}

// ------------------------------------------------------------ the records

bool AllBlank(std::u32string_view s) {
  return s.find_first_not_of(U' ') == std::u32string_view::npos;
}

// The trial field: blanks, then at least one digit.
std::optional<int> TrialOf(std::u32string_view field) {
  const std::size_t first = field.find_first_not_of(U' ');
  if (first == field.npos) return std::nullopt;
  int trial = 0;
  for (const char32_t ch : field.substr(first)) {
    if (ch < U'0' || ch > U'9') return std::nullopt;
    trial = trial * 10 + static_cast<int>(ch - U'0');
  }
  return trial;
}

// The elements of a vector filled again in place, in order, keeping the
// room their strings have from the session read before; on the way out
// the vector holds the elements filled, no more.
template <typename T>
class Refill {
 public:
  explicit Refill(std::vector<T>& elements) : elements_(elements) {}
  ~Refill() { elements_.resize(used_); }
  Refill(const Refill&) = delete;
  Refill& operator=(const Refill&) = delete;
  T& Next() {
    if (used_ == elements_.size()) elements_.emplace_back();
    return elements_[used_++];
  }

 private:
  std::vector<T>& elements_;
  std::size_t used_ = 0;
};

// The trial of a line that is a record, its fields put in `record`; nothing
// (and `record` untouched) when it is none.
std::optional<int> RecordTrial(std::u32string_view line, std::size_t width) {
  if (line.size() != ResponseAt + width) return std::nullopt;
  if (!AllBlank(line.substr(SubjectWidth, Gap)) ||
      !AllBlank(line.substr(TrialAt + TrialWidth, Gap)) ||
      !AllBlank(line.substr(StimulusAt + StimulusWidth, Gap))) {
    return std::nullopt;
  }
  return TrialOf(line.substr(TrialAt, TrialWidth));
}

void FillRecord(SessionRecord& record, std::u32string_view line, std::size_t width, int trial) {
  record.subject.assign(line.substr(0, SubjectWidth));
  record.trial = trial;
  record.stimulus.assign(line.substr(StimulusAt, StimulusWidth));
  record.response.assign(line.substr(ResponseAt, width));
}

// The records of a data file; false when a line is no record.
bool ParseRecords(const std::string& bytes, ResponseKind kind, StudySession& session) {
  const std::size_t width = ResponseFieldWidth(kind);
  session.records.reserve(bytes.size() / (ResponseAt + width + LineEndBytes) + 1);
  Refill<SessionRecord> records(session.records);
  bool whole = true;
  int number = 0;
  // Each line's characters, in one buffer for all: an ASCII line, the usual
  // one, is widened a byte at a time without decoding.
  std::u32string chars;
  for (std::size_t start = 0; start < bytes.size();) {
    ++number;
    const std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      session.problems.push_back({session.dataFile, "line " + std::to_string(number) +
                                                        " has no line end: a record cut short"});
      return false;
    }
    const std::string_view line = std::string_view(bytes).substr(start, end - start);
    if (std::all_of(line.begin(), line.end(), [](char c) { return (c & 0x80) == 0; })) {
      chars.resize(line.size());
      std::copy(line.begin(), line.end(), chars.begin());
    } else {
      chars = text::FromUtf8(line);
    }
    if (const std::optional<int> trial = RecordTrial(chars, width)) {
      SessionRecord& record = records.Next();
      FillRecord(record, chars, width, *trial);
      record.line = number;
    } else {
      session.problems.push_back(
          {session.dataFile, "line " + std::to_string(number) + " is no record of a " +
                                 std::to_string(ResponseAt + width) + "-character line"});
      whole = false;
    }
    start = end + 2;
  }
  return whole;
}

// ------------------------------------------------------------ the log

// Milliseconds since 1970 of a time as the logs write it,
// 2024-03-01T10:30:01.200+01:00; nothing when it is not one.
std::optional<std::int64_t> IsoTimeMs(std::string_view text) {
  constexpr std::string_view Shape = "dddd-dd-ddTdd:dd:dd.ddd+dd:dd";
  if (text.size() != Shape.size()) return std::nullopt;
  // Every row has one: its digits checked in one pass, its other characters
  // where they stand.
  for (std::size_t i = 0; i < Shape.size(); ++i) {
    if (Shape[i] == 'd' && static_cast<unsigned char>(text[i] - '0') > 9) return std::nullopt;
  }
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || (text[23] != '+' && text[23] != '-') ||
      text[26] != ':') {
    return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t length) {
    std::int64_t value = 0;
    for (std::size_t i = at; i < at + length; ++i)
      value = value * 10 + (text[i] - '0');
    return value;
  };
  std::int64_t year = number(0, 4);
  const std::int64_t month = number(5, 2);
  const std::int64_t day = number(8, 2);
  // A date and time that never was ("2024-02-30", "25:00") is no start: it
  // would order its session among the others by a time nobody wrote.
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  constexpr std::array<std::int64_t, 12> DaysIn = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 ||
      day > DaysIn[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0) ||
      number(11, 2) > 23 || number(14, 2) > 59 || number(17, 2) > 59 || number(24, 2) > 23 ||
      number(27, 2) > 59) {
    return std::nullopt;
  }
  // Days since 1970-01-01 of a civil date (proleptic Gregorian).
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = year / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days = era * 146097 + dayOfEra - 719468;
  const std::int64_t offsetMinutes =
      (number(24, 2) * 60 + number(27, 2)) * (text[23] == '-' ? -1 : 1);
  const std::int64_t msOfDay =
      ((number(11, 2) * 60 + number(14, 2)) * 60 + number(17, 2)) * 1000 + number(20, 3);
  return days * 86'400'000 + msOfDay - offsetMinutes * 60'000;
}

// The characters that may end an unquoted field, a look-up each.
constexpr std::array<bool, 256> EndsUnquoted = [] {
  std::array<bool, 256> ends{};
  for (const char c : {',', '"', '\r', '\n'})
    ends[static_cast<unsigned char>(c)] = true;
  return ends;
}();

// The log read by the CSV rules (RFC 4180): a field in double quotes may hold
// commas, quotes (doubled) and line ends; a line that starts with '#' is a
// comment.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return at_ >= text_.size(); }
  int Line() const { return line_; }
  bool AtComment() const { return !AtEnd() && text_[at_] == '#'; }

  // The comment line without its '#' and line end.
  std::string_view Comment() {
    const std::size_t end = std::min(text_.find('\n', at_), text_.size());
    std::string_view comment = text_.substr(at_ + 1, end - at_ - 1);
    if (comment.ends_with('\r')) comment.remove_suffix(1);
    Advance(end < text_.size() ? end + 1 : end);
    return comment;
  }

  // The fields of one row; false, past the row, when it breaks the rules.
  // The strings of `fields` are filled again, not made anew, row after row.
  bool Row(std::vector<std::string>& fields) {
    std::size_t used = 0;
    const auto next = [&]() -> std::string* {
      if (used == fields.size()) fields.emplace_back();
      std::string* field = &fields[used++];
      field->clear();
      return field;
    };
    std::string* field = next();
    const auto done = [&](bool ok) {
      fields.resize(used);
      return ok;
    };
    bool ok = true;
    bool fieldStart = true;
    while (!AtEnd()) {
      const char c = text_[at_];
      if (c == '\n' || (c == '\r' && at_ + 1 < text_.size() && text_[at_ + 1] == '\n')) {
        Advance(at_ + (c == '\r' ? 2 : 1));
        return done(ok);
      }
      if (c == ',') {
        field = next();
        ++at_;
        fieldStart = true;
        continue;
      }
      if (c == '"' && fieldStart) {
        ok = Quoted(*field) && ok;
      } else if (c == '"' || c == '\r') {
        ok = ok && c != '"';
        *field += c;
        ++at_;
      } else {
        // Up to the next character that may end the field, at once.
        std::size_t end = at_;
        while (end < text_.size() && !EndsUnquoted[static_cast<unsigned char>(text_[end])])
          ++end;
        field->append(text_.substr(at_, end - at_));
        at_ = end;
      }
      fieldStart = false;
    }
    return done(ok);
  }

 private:
  // A quoted field, from its opening quote to the character after its closing one.
  bool Quoted(std::string& field) {
    for (++at_; at_ < text_.size(); ++at_) {
      // Up to the next quote at once, counting the line ends in it.
      const std::size_t quote = std::min(text_.find('"', at_), text_.size());
      const std::string_view run = text_.substr(at_, quote - at_);
      line_ += static_cast<int>(std::count(run.begin(), run.end(), '\n'));
      field.append(run);
      at_ = quote;
      if (at_ == text_.size()) break;
      if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
        field += '"';
        ++at_;
      } else {
        ++at_;
        return AtEnd() || text_[at_] == ',' || text_[at_] == '\n' || text_.substr(at_, 2) == "\r\n";
      }
    }
    return false;
  }

  // Moves on to `to`, counting the line ends passed.
  void Advance(std::size_t to) {
    line_ += static_cast<int>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(at_),
                                         text_.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
    at_ = to;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
};

std::optional<int> LeadingNumber(std::string_view text, std::string_view& rest) {
  int value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 6; ++i)
    value = value * 10 + (text[i] - '0');
  if (i == 0) return std::nullopt;
  rest = text.substr(i);
  return value;
}

void ReadHeadLine(std::string_view comment, StudySession& session) {
  if (!comment.starts_with(' ')) return;
  comment.remove_prefix(1);
  const std::size_t colon = comment.find(": ");
  if (colon == comment.npos) return;
  const std::string_view key = comment.substr(0, colon);
  const std::string_view value = comment.substr(colon + 2);
  if (key == "subject") {
    session.subject = text::FromUtf8(value);
  } else if (key == "external id") {
    session.externalId = std::string(value);
  } else if (key == "started") {
    session.started = std::string(value);
    session.startedMs = IsoTimeMs(value);
  } else if (key == "square line") {
    std::string_view rest;
    if (const std::optional<int> line = LeadingNumber(value, rest)) {
      session.squareLine = *line;
      session.lineLogged = true;
      session.lineAssigned = rest == " (assigned)";
    }
  } else if (key == "stimulus file sha256") {
    session.stimulusSha256 = std::string(value);
  } else if (key == "square file sha256") {
    session.squareSha256 = std::string(value);
  } else if (key == "study") {
    session.study = std::string(value);
  } else if (key == "response") {
    session.responseRule = std::string(value);
  } else if (key == "end") {
    const std::size_t at = value.rfind(" at ");
    session.end = std::string(value.substr(0, at));
  }
}

void ParseLog(const std::string& bytes, StudySession& session) {
  CsvReader reader(bytes);
  bool header = false;
  std::size_t rowFields = RowFields;
  std::vector<std::string> fields;
  Refill<LogRow> trialRows(session.rows);
  Refill<LogRow> practiceRows(session.practiceRows);
  // The last line of a log that a run finished writing ends with its line
  // end: one without it was cut short, by a full disk or a hand.
  const bool lastLineEnded = bytes.empty() || bytes.back() == '\n';
  while (!reader.AtEnd()) {
    const int line = reader.Line();
    const auto where = [line] { return "line " + std::to_string(line); };
    if (reader.AtComment()) {
      const std::string_view comment = reader.Comment();
      ReadHeadLine(comment, session);
      if (reader.AtEnd() && !lastLineEnded && comment.starts_with(" end: ")) {
        session.problems.push_back({session.logFile, where() + ": the end line is cut short"});
        // Half an end says nothing of how the run ended.
        session.end.clear();
      }
      continue;
    }
    const bool ok = reader.Row(fields);
    if (header && reader.AtEnd() && !lastLineEnded) {
      session.problems.push_back({session.logFile, where() + ": the row is cut short"});
      continue;
    }
    if (!header) {
      header = true;
      std::string joined;
      for (std::size_t i = 0; i < fields.size(); ++i)
        joined += (i == 0 ? "" : ",") + fields[i];
      // A log written before the phase column holds real trials only.
      if (ok && joined == SessionLogHeaderWithoutPhase) rowFields = RowFieldsWithoutPhase;
      if (!ok || (joined != SessionLogHeader && joined != SessionLogHeaderWithoutPhase)) {
        session.problems.push_back({session.logFile, where() + ": no header row where one belongs"});
        return;
      }
      continue;
    }
    if (!ok || fields.size() != rowFields) {
      session.problems.push_back(
          {session.logFile, where() + ": no row of " + std::to_string(rowFields) + " fields"});
      continue;
    }
    const std::string_view phase = rowFields == RowFields ? std::string_view(fields[8]) : TrialPhase;
    if (phase != TrialPhase && phase != PracticePhase) {
      session.problems.push_back({session.logFile, where() + ": phase \"" +
                                                       text::ToUtf8(text::AsDrawn(text::FromUtf8(phase))) +
                                                       "\" is neither practice nor trial"});
      continue;
    }
    // Only the real trials' rows pair with the data file's records.
    LogRow& row = phase == TrialPhase ? trialRows.Next() : practiceRows.Next();
    row.line = line;
    for (auto [field, into] : {std::pair{0, &row.trial}, {1, &row.stimulusNumber},
                               {2, &row.stimulus}, {3, &row.response}, {4, &row.shownAt},
                               {5, &row.firstKeyMs}, {6, &row.responseMs}, {7, &row.refusals}}) {
      into->assign(fields[static_cast<std::size_t>(field)]);
    }
  }
}

// ------------------------------------------------------------ one session

// The lowest of the square's lines whose stimuli the records follow.
int LineTheRecordsFollow(const StudySession& session, const StudyFiles& files) {
  if (session.records.empty()) return 0;
  for (std::size_t l = 0; l < files.lines.size(); ++l) {
    const std::vector<int>& line = files.lines[l];
    if (line.empty() || session.records.size() > line.size()) continue;
    bool follows = true;
    for (std::size_t k = 0; k < session.records.size() && follows; ++k) {
      const std::u32string& stimulus = files.stimuli[static_cast<std::size_t>(line[k] - 1)];
      follows = session.records[k].stimulus == RecordField(stimulus, StimulusWidth);
    }
    if (follows) return static_cast<int>(l + 1);
  }
  return 0;
}

// A name in the data folder, as reached from here and as the study writes it.
// Made from the name's own bytes, which need not be UTF-8.
std::string InDataFolder(const Study& study, const std::string& name) {
  const std::string folder = DataFolder(study);
  return folder == "." ? name : folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string InStudy(const Study& study, const std::string& name) {
  const std::size_t slash = study.dataPattern.rfind('/');
  return slash == std::string::npos ? name : study.dataPattern.substr(0, slash + 1) + name;
}

void ReadSession(const Study& study, const StudyFiles& files, const std::string& name,
                 const std::u32string& nameSubject, StudySession& session) {
  // The records and rows of the session read before give their room to
  // this one's, each handed back only to the reading that fills it again.
  std::vector<SessionRecord> spareRecords = std::move(session.records);
  std::vector<LogRow> spareRows = std::move(session.rows);
  std::vector<LogRow> sparePracticeRows = std::move(session.practiceRows);
  session = StudySession{};
  session.dataFile = InDataFolder(study, name);
  session.dataName = InStudy(study, name);
  session.logFile = session.dataFile + std::string(SessionLogSuffix);
  session.subject = nameSubject;

  std::string bytes;
  std::string failure;
  bool whole = false;
  if (ReadSessionFile(session.dataFile, bytes, &session.running, failure)) {
    session.records = std::move(spareRecords);
    whole = ParseRecords(bytes, study.response, session);
  } else {
    session.problems.push_back({session.dataFile, failure});
  }

  // The log opened at once, as nearly every session has one; only where
  // that fails is it looked at, to tell a missing log from one unreadable.
  std::string log;
  struct stat info {};
  if (const Descriptor logFile(fileops::Open(session.logFile, SessionFileFlags));
      logFile.fd() >= 0) {
    session.hasLog = true;
    if (ReadOpened(logFile, log, nullptr, failure)) {
      session.rows = std::move(spareRows);
      session.practiceRows = std::move(sparePracticeRows);
      session.rows.reserve(files.stimuli.size());
      ParseLog(log, session);
    } else {
      session.problems.push_back({session.logFile, failure});
    }
  } else if (fileops::LinkStat(session.logFile, info) != 0) {
    // No log is a session without one; a log that cannot be looked at is one
    // that cannot be read.
    if (errno != ENOENT) {
      session.problems.push_back(
          {session.logFile, std::string("cannot be read: ") + std::strerror(errno)});
    }
  } else {
    session.hasLog = true;
    if (ReadSessionFile(session.logFile, log, nullptr, failure)) {
      ParseLog(log, session);
    } else {
      session.problems.push_back({session.logFile, failure});
    }
  }
  if (!session.lineLogged) session.squareLine = LineTheRecordsFollow(session, files);
  session.complete = whole && session.records.size() == files.stimuli.size();
}

}  // namespace

std::optional<std::int64_t> ParseIsoTime(std::string_view text) {
  return IsoTimeMs(text);
}

std::size_t ResponseFieldWidth(ResponseKind kind) {
  switch (kind) {
    case ResponseKind::Real:
      return RecordRealWidth;
    case ResponseKind::Integer:
      return RecordIntegerWidth;
    default:
      return RecordTextWidth;
  }
}

std::u32string RecordField(std::u32string_view text, std::size_t width) {
  std::u32string field;
  if (text.size() < width) field.assign(width - text.size(), U' ');
  return field + std::u32string(text);
}

bool FieldHolds(std::u32string_view field, std::string_view utf8, std::size_t width) {
  if (!std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; })) {
    return RecordField(text::FromUtf8(utf8), width) == field;
  }
  // ASCII: a character a byte, the blanks before it counted, not made.
  const std::size_t blanks = utf8.size() < width ? width - utf8.size() : 0;
  if (field.size() != blanks + utf8.size()) return false;
  for (std::size_t i = 0; i < blanks; ++i) {
    if (field[i] != U' ') return false;
  }
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (field[blanks + i] != static_cast<char32_t>(utf8[i])) return false;
  }
  return true;
}

SessionState StateOf(const StudySession& session) {
  if (session.running && session.end.empty()) return SessionState::Running;
  return session.complete ? SessionState::Complete : SessionState::Broken;
}

bool Counts(const StudySession& session) {
  return StateOf(session) != SessionState::Broken;
}

bool LogFailed(const StudySession& session) {
  // A kill leaves at most the last record without its row; a log that
  // stops sooner stopped being written while the run went on.
  return session.hasLog && session.end.empty() && !session.running &&
         session.records.size() > session.rows.size() + 1;
}

std::string SessionEnd(const StudySession& session) {
  if (!session.end.empty()) return session.end;
  if (session.running) return "running";
  if (LogFailed(session)) return "log failed";
  return session.hasLog ? "killed" : "";
}

SessionList ListSessions(const Study& study) {
  SessionList list;
  const std::string folder = DataFolder(study);
  std::vector<std::string> names;
  std::vector<unsigned char> types;
  if (const int error = fileops::ListFolder(folder, names, types); error != 0) {
    // A folder not made yet holds no session; one that cannot be read whole
    // hides sessions, which is a failure.
    if (error != ENOENT || !names.empty()) list.failure = folder + ": " + std::strerror(error);
    return list;
  }
  // The data files, in the order the folder gives them. The folder's own
  // word on a file's type spares a look at each; the first is looked at all
  // the same, so that a folder whose files cannot be reached fails here.
  bool looked = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.starts_with('.') || name.ends_with(SessionLogSuffix) || !SubjectOfName(study, name)) {
      continue;
    }
    const unsigned char type = types[i];
    if (looked && type == DT_REG) {
      list.dataNames.push_back(name);
      continue;
    }
    if (looked && type != DT_LNK && type != DT_UNKNOWN) continue;
    looked = true;
    struct stat info {};
    const std::string path = InDataFolder(study, name);
    if (fileops::Stat(path, info) != 0) {
      // Gone since the folder was listed: no session. Any other failure
      // hides one.
      if (errno == ENOENT) continue;
      list.failure = path + ": " + std::strerror(errno);
      list.dataNames.clear();
      break;
    }
    if (S_ISREG(info.st_mode)) list.dataNames.push_back(name);
  }
  types = {};
  list.names.reserve(names.size());
  for (std::string& name : names) {
    if (!name.starts_with('.')) list.names.push_back(std::move(name));
  }
  names = {};
  std::sort(list.names.begin(), list.names.end());
  if (!list.failure.empty()) return list;
  std::sort(list.dataNames.begin(), list.dataNames.end());
  for (const std::string& name : list.names) {
    if (!name.ends_with(SessionLogSuffix)) continue;
    const std::string data = name.substr(0, name.size() - SessionLogSuffix.size());
    if (SubjectOfName(study, data) &&
        !std::binary_search(list.dataNames.begin(), list.dataNames.end(), data)) {
      list.strayLogs.push_back(InDataFolder(study, name));
    }
  }
  return list;
}

SessionScan ScanSessions(const Study& study, const StudyFiles& files) {
  SessionList list = ListSessions(study);
  SessionScan scan;
  scan.failure = std::move(list.failure);
  scan.strayLogs = std::move(list.strayLogs);
  for (const std::string& name : list.dataNames)
    scan.sessions.push_back(ReadSessionNamed(study, files, name));
  scan.names = std::move(list.names);
  return scan;
}

SessionHead ReadSessionHead(const Study& study, const std::string& name) {
  // The head is a few hundred bytes; a log without one has no start.
  constexpr std::size_t HeadBytes = 16 * 1024;
  const Descriptor file(fileops::Open(InDataFolder(study, name) + std::string(SessionLogSuffix),
                                      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (file.fd() < 0 || fileops::FileStat(file.fd(), info) != 0 || !S_ISREG(info.st_mode)) {
    return {};
  }
  std::string bytes;
  std::array<char, 4096> block{};
  while (bytes.size() < HeadBytes) {
    const ssize_t got = fileops::Read(file.fd(), block.data(), block.size());
    if (got <= 0) break;
    bytes.append(block.data(), static_cast<std::size_t>(got));
    // Past the head once a line of its own begins without '#'.
    const std::size_t row = bytes.find("\n", bytes.rfind("\n#") == std::string::npos
                                                 ? 0
                                                 : bytes.rfind("\n#") + 1);
    if (bytes.front() != '#' || (row != std::string::npos && row + 1 < bytes.size() &&
                                 bytes[row + 1] != '#')) {
      break;
    }
  }
  StudySession head;
  for (std::size_t at = 0; at < bytes.size() && bytes[at] == '#';) {
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) break;
    std::string_view comment(bytes.data() + at + 1, end - at - 1);
    if (comment.ends_with('\r')) comment.remove_suffix(1);
    ReadHeadLine(comment, head);
    at = end + 1;
  }
  return {head.startedMs, head.study};
}

StudySession ReadSessionNamed(const Study& study, const StudyFiles& files,
                              const std::string& name) {
  StudySession session;
  ReadSessionNamed(study, files, name, session);
  return session;
}

void ReadSessionNamed(const Study& study, const StudyFiles& files, const std::string& name,
                      StudySession& session) {
  ReadSession(study, files, name, SubjectOfName(study, name).value_or(std::u32string()), session);
}

static std::optional<std::string> OtherStudyLookedUp(const Study& study,
                                                     const std::string& logged);

std::string StudyFromDataFolder(const Study& study) {
  const auto canonical = [](const std::string& path) {
    std::string made = fileops::WeaklyCanonical(path);
    while (made.size() > 1 && made.back() == '/') made.pop_back();
    return std::filesystem::path(made);
  };
  const std::string relative =
      canonical(study.file).lexically_relative(canonical(DataFolder(study))).string();
  return relative.empty() ? study.file : relative;
}

std::optional<std::string> OtherStudy(const Study& study, const std::string& logged) {
  if (logged.empty()) return std::nullopt;
  // Every log of a study names it the same way: the answer for the last
  // name asked about is kept, so that a study of many sessions looks the
  // paths up once.
  thread_local std::string lastKey;
  thread_local std::optional<std::string> lastAnswer;
  const std::string key = study.file + '\n' + study.dataPath + '\n' + logged;
  if (key == lastKey) return lastAnswer;
  lastKey = key;
  lastAnswer = OtherStudyLookedUp(study, logged);
  return lastAnswer;
}

static std::optional<std::string> OtherStudyLookedUp(const Study& study,
                                                     const std::string& logged) {
  const std::string ours = fileops::WeaklyCanonical(study.file);
  const std::string named = fileops::WeaklyCanonical(InDataFolder(study, logged));
  if (named == ours) return std::nullopt;
  // A name that leads to no file here was written by another version, or
  // the study was moved since: its last part tells.
  if (!fileops::Exists(named) && fileops::BaseName(logged) == fileops::BaseName(study.file)) {
    return std::nullopt;
  }
  return logged;
}

std::optional<std::string> SessionOfAnotherStudy(const Study& study) {
  for (const std::string& name : ListSessions(study).dataNames) {
    const SessionHead head = ReadSessionHead(study, name);
    if (const std::optional<std::string> other = OtherStudy(study, head.study)) {
      return InDataFolder(study, name) + std::string(SessionLogSuffix) +
             ": a session of another study, " + *other +
             ": a data folder holds the sessions of one study only";
    }
  }
  return std::nullopt;
}

std::vector<std::string> RetiredSessions(const Study& study) {
  const std::string folder = InDataFolder(study, std::string(RetiredFolderName));
  std::vector<std::string> retired;
  std::vector<std::string> names;
  if (fileops::ListFolder(folder, names) != 0) return retired;
  for (const std::string& name : names) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.starts_with('.')) continue;
    const std::string data = name.substr(0, dot);
    if (data.ends_with(SessionLogSuffix) || !SubjectOfName(study, data)) continue;
    retired.push_back(folder + "/" + name);
  }
  std::sort(retired.begin(), retired.end());
  return retired;
}

std::optional<std::string> SubjectTaken(const Study& study, const SessionScan& scan,
                                        std::u32string_view id) {
  const std::u32string key = subjectid::SubjectKey(id);
  for (const StudySession& session : scan.sessions) {
    if (subjectid::SubjectKey(session.subject) == key) return session.dataFile;
  }
  const std::string data = fileops::BaseName(DataFileName(study, id));
  const std::u32string dataFolded = subjectid::FoldedName(text::FromUtf8(data));
  const std::u32string logFolded =
      subjectid::FoldedName(text::FromUtf8(data + std::string(SessionLogSuffix)));
  for (const std::string& name : scan.names) {
    const std::u32string folded = subjectid::FoldedName(text::FromUtf8(name));
    if (folded == dataFolded || folded == logFolded) return InDataFolder(study, name);
  }
  return std::nullopt;
}

namespace {

std::uint64_t Fnv(std::string_view bytes, std::uint64_t hash = 14695981039346656037ull) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::uint64_t StampOf(const struct stat& data, const struct stat* log) {
  std::array<std::int64_t, 6> facts = {
      static_cast<std::int64_t>(data.st_size), data.st_mtim.tv_sec, data.st_mtim.tv_nsec,
      log ? static_cast<std::int64_t>(log->st_size) : -1, log ? log->st_mtim.tv_sec : -1,
      log ? log->st_mtim.tv_nsec : -1};
  return Fnv(std::string_view(reinterpret_cast<const char*>(facts.data()), sizeof facts));
}

// What a walk over the data folder found of one data file.
struct Seen {
  std::uint64_t name;
  std::uint64_t stamp;
};

// Each entry of the data folder in turn, as the folder gives them, without
// keeping the names: `name` for every name, `data` for each data file the
// pattern gives, with its stamp. False, with the reason, when the folder
// cannot be read whole.
bool Walk(const Study& study, std::string& failure,
          const std::function<void(const std::string&)>& name,
          const std::function<void(const std::string&, const Seen&)>& data) {
  const std::string folder = DataFolder(study);
  const fileops::Operations& ops = fileops::InUse();
  DIR* dir = ops.opendir(folder.c_str());
  if (dir == nullptr) {
    // A folder not made yet holds no session.
    const int error = errno;
    if (error != ENOENT) failure = folder + ": " + std::strerror(error);
    return error == ENOENT;
  }
  bool whole = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ops.readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        failure = folder + ": " + std::strerror(errno);
        whole = false;
      }
      break;
    }
    const std::string entryName = entry->d_name;
    if (entryName.starts_with('.')) continue;
    name(entryName);
    if (entryName.ends_with(SessionLogSuffix) || !SubjectOfName(study, entryName)) continue;
    const std::string path = InDataFolder(study, entryName);
    struct stat info {};
    if (fileops::Stat(path, info) != 0) {
      if (errno == ENOENT) continue;
      failure = path + ": " + std::strerror(errno);
      whole = false;
      break;
    }
    if (!S_ISREG(info.st_mode)) continue;
    struct stat logInfo {};
    const bool hasLog = fileops::LinkStat(path + std::string(SessionLogSuffix), logInfo) == 0;
    data(entryName, {Fnv(entryName), StampOf(info, hasLog ? &logInfo : nullptr)});
  }
  ops.closedir(dir);
  return whole;
}

// What a census keeps of one session read whole.
Census::Entry EntryOf(const Study& study, const StudyFiles& files, const std::string& name,
                      const Seen& seen, const std::u32string& key) {
  const StudySession session = ReadSessionNamed(study, files, name);
  const int lines = static_cast<int>(files.lines.size());
  const bool counts = Counts(session) && session.squareLine >= 1 && session.squareLine <= lines;
  return {seen.name, seen.stamp, counts ? session.squareLine : 0,
          subjectid::SubjectKey(session.subject) == key};
}

// Whether a name in the folder is the subject's data file or log, case folded.
struct FoldedNames {
  std::u32string data;
  std::u32string log;
  bool Match(const std::string& name) const {
    // An ASCII name folds as its ASCII lower case: no library call for the
    // names most studies hold.
    if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; })) {
      std::u32string folded(name.size(), U'\0');
      for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        folded[i] = static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      }
      return folded == data || folded == log;
    }
    const std::u32string folded = subjectid::FoldedName(text::FromUtf8(name));
    return folded == data || folded == log;
  }
};

FoldedNames NamesOf(const Study& study, std::u32string_view id) {
  const std::string data = fileops::BaseName(DataFileName(study, id));
  return {subjectid::FoldedName(text::FromUtf8(data)),
          subjectid::FoldedName(text::FromUtf8(data + std::string(SessionLogSuffix)))};
}

}  // namespace

Census TakeCensus(const Study& study, const StudyFiles& files, std::u32string_view id) {
  Census census;
  const std::u32string key = subjectid::SubjectKey(id);
  Walk(
      study, census.failure, [](const std::string&) {},
      [&](const std::string& name, const Seen& seen) {
        census.entries.push_back(EntryOf(study, files, name, seen, key));
      });
  std::sort(census.entries.begin(), census.entries.end(),
            [](const Census::Entry& a, const Census::Entry& b) { return a.name < b.name; });
  return census;
}

CensusOutcome RecheckCensus(const Study& study, const StudyFiles& files, const Census& census,
                            std::u32string_view id) {
  CensusOutcome outcome;
  outcome.counted.assign(files.lines.size(), 0);
  const std::u32string key = subjectid::SubjectKey(id);
  const FoldedNames names = NamesOf(study, id);
  Walk(
      study, outcome.failure,
      [&](const std::string& name) {
        if (!outcome.taken && names.Match(name)) outcome.taken = InDataFolder(study, name);
      },
      [&](const std::string& name, const Seen& seen) {
        const auto at = std::lower_bound(
            census.entries.begin(), census.entries.end(), seen.name,
            [](const Census::Entry& e, std::uint64_t n) { return e.name < n; });
        Census::Entry entry;
        if (at != census.entries.end() && at->name == seen.name && at->stamp == seen.stamp) {
          entry = *at;
        } else {
          entry = EntryOf(study, files, name, seen, key);
          ++outcome.readAgain;
        }
        if (entry.line > 0) ++outcome.counted[static_cast<std::size_t>(entry.line - 1)];
        if (entry.subject && !outcome.taken) outcome.taken = InDataFolder(study, name);
      });
  return outcome;
}

int LineWithFewest(const std::vector<int>& counted) {
  if (counted.empty()) return 0;
  return static_cast<int>(std::min_element(counted.begin(), counted.end()) - counted.begin()) + 1;
}

std::vector<int> CountedPerLine(const std::vector<StudySession>& sessions, int lineCount) {
  std::vector<int> counts(static_cast<std::size_t>(std::max(lineCount, 0)), 0);
  for (const StudySession& session : sessions) {
    if (session.squareLine >= 1 && session.squareLine <= lineCount && Counts(session)) {
      ++counts[static_cast<std::size_t>(session.squareLine - 1)];
    }
  }
  return counts;
}

int LineWithFewestSessions(const std::vector<StudySession>& sessions, int lineCount) {
  const std::vector<int> counts = CountedPerLine(sessions, lineCount);
  if (counts.empty()) return 0;
  return static_cast<int>(std::min_element(counts.begin(), counts.end()) - counts.begin()) + 1;
}

int NextSquareLine(const Study& study, const StudyFiles& files, std::string& failure) {
  const SessionScan scan = ScanSessions(study, files);
  if (!scan.failure.empty()) {
    failure = scan.failure;
    return 0;
  }
  return LineWithFewestSessions(scan.sessions, static_cast<int>(files.lines.size()));
}

}  // namespace quorvel
