// The sessions of a study: every data file in the study's data folder whose
// name the pattern gives, with its session log, read back. Both the square
// line a run is given and quorvel --collect stand on this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "study/study.h"

namespace quorvel {

// The width of a record's response field for responses of this kind: real
// 11, integer 6, text and key 19.
std::size_t ResponseFieldWidth(ResponseKind kind);
// A text as a record's field of `width` characters holds it: right-aligned.
std::u32string RecordField(std::u32string_view text, std::size_t width);

// One record of a data file, its fields as written (right-aligned in their
// widths); the response field is as wide as the study's kind makes it.
struct SessionRecord {
  int line = 0;  // in the data file, from 1
  std::u32string subject;
  int trial = 0;
  std::u32string stimulus;
  std::u32string response;
};

// One row of a session log, its fields as the CSV holds them, quotes taken off.
struct LogRow {
  int line = 0;  // in the log, from 1
  std::string trial;
  std::string stimulusNumber;
  std::string stimulus;
  std::string response;
  std::string shownAt;
  std::string firstKeyMs;
  std::string responseMs;
  std::string refusals;
};

// What stands in the way of reading a session whole: a line of the data file
// that is no record, a log row that is no row, a file that cannot be read.
struct SessionProblem {
  std::string file;
  std::string text;
};

struct StudySession {
  std::string dataFile;  // as reached from here
  std::string dataName;  // relative to the study's folder, as the pattern writes it
  std::string logFile;   // as reached from here
  bool hasLog = false;
  std::u32string subject;  // the log's `# subject:`, or the part of the name {subject} gives
  std::string externalId;  // the log's `# external id:` (a web front's enrolment); empty without it
  std::string started;     // the log's `# started:`, ISO 8601; empty without it
  std::optional<std::int64_t> startedMs;  // the same as milliseconds since 1970, for ordering
  // The session's square line: the log's `# square line:`, or where the log
  // lacks it, the lowest line of the study's square that the records follow;
  // 0 when neither tells it.
  int squareLine = 0;
  bool lineLogged = false;
  bool lineAssigned = false;   // `(assigned)`: a study run chose it
  std::string stimulusSha256;  // from the log's head; empty without it
  std::string squareSha256;
  std::vector<SessionRecord> records;
  std::vector<LogRow> rows;  // the real trials' rows, which pair with the records
  // The practice trials' rows, which have no records: their stimulus_number
  // is the practice file's line.
  std::vector<LogRow> practiceRows;
  // The log's `# end:`: "normal end", "break", "signal 15", "error 101";
  // empty when the log has no end line.
  std::string end;
  bool running = false;   // a run holds the data file's lock
  bool complete = false;  // every line a record, and as many as the study has stimuli
  std::vector<SessionProblem> problems;
};

// How a session stands: a run holds it, it holds all n records, or neither.
enum class SessionState { Running, Complete, Broken };
SessionState StateOf(const StudySession& session);

// Whether a session takes its line's turn: complete (however it ended
// afterwards) or in progress. A broken or killed one with fewer records does
// not count, so its line is given again.
bool Counts(const StudySession& session);

// How the session ended, for the table: "normal end", "break", "signal N",
// "error N", "running", "killed" (a log without an end line, no lock held);
// empty for a data file without a log that no run holds.
std::string SessionEnd(const StudySession& session);

// Every session of the study, in the order of the data files' names, and in
// `strayLogs` the session logs whose data file is missing. A data folder that
// does not exist yet holds none.
struct SessionScan {
  std::vector<StudySession> sessions;
  std::vector<std::string> strayLogs;
  std::string failure;  // why the data folder could not be listed; empty when it was
};
SessionScan ScanSessions(const Study& study, const StudyFiles& files);

// How many sessions count on each of the `lineCount` lines (index 0 is line 1).
std::vector<int> CountedPerLine(const std::vector<StudySession>& sessions, int lineCount);
// The line with the fewest counted sessions, the lowest on a tie: the line
// the next subject gets.
int LineWithFewestSessions(const std::vector<StudySession>& sessions, int lineCount);
// The same over the study's sessions as they stand now (the caller holds the
// study's lock); 0, with the reason in `failure`, when the data folder cannot
// be listed.
int NextSquareLine(const Study& study, const StudyFiles& files, std::string& failure);

}  // namespace quorvel
