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
// Whether a record's field is `utf8` as RecordField makes it of `width`
// characters, without making it.
bool FieldHolds(std::u32string_view field, std::string_view utf8, std::size_t width);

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
  // The log's `# response:` ("integer, from 0 to 9"), by which its rows are
  // judged; empty without it.
  std::string responseRule;
  std::string study;  // the log's `# study:`; empty without it
  bool running = false;   // a run holds the data file's lock
  bool complete = false;  // every line a record, and as many as the study has stimuli
  std::vector<SessionProblem> problems;
};

// Milliseconds since 1970 of a time as the logs write it,
// 2024-03-01T10:30:01.200+01:00; nothing when it is not one, or names a
// date or time that never was.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);

// How a session stands: a run holds it, it holds all n records, or neither.
enum class SessionState { Running, Complete, Broken };
SessionState StateOf(const StudySession& session);

// Whether a session takes its line's turn: complete (however it ended
// afterwards) or in progress. A broken or killed one with fewer records does
// not count, so its line is given again.
bool Counts(const StudySession& session);

// Whether the session's log stopped more than one row before its records,
// with no end line and no run holding it: written no further (a full disk,
// a file-size limit) while the run went on, where a kill leaves at most one
// record without its row.
bool LogFailed(const StudySession& session);

// How the session ended, for the table: "normal end", "break", "signal N",
// "error N", "running", "log failed", "killed" (a log without an end line, no
// lock held); empty for a data file without a log that no run holds.
std::string SessionEnd(const StudySession& session);

// Every session of the study, in the order of the data files' names, and in
// `strayLogs` the session logs whose data file is missing. A data folder that
// does not exist yet holds none.
struct SessionScan {
  std::vector<StudySession> sessions;
  std::vector<std::string> strayLogs;
  // Every name in the data folder but the hidden ones, as the folder lists it.
  std::vector<std::string> names;
  std::string failure;  // why the data folder could not be listed; empty when it was
};
SessionScan ScanSessions(const Study& study, const StudyFiles& files);

// The same without reading the sessions: the names of the data files (in
// order), the stray logs, every name; a scan of a large study in little
// memory reads the sessions one by one after it.
struct SessionList {
  std::vector<std::string> dataNames;  // in the data folder, without a folder
  std::vector<std::string> strayLogs;  // as reached from here
  std::vector<std::string> names;
  std::string failure;
};
SessionList ListSessions(const Study& study);
// What the log's head alone tells of the session of this data file's name:
// its start and the study that wrote it; empty without a log.
struct SessionHead {
  std::optional<std::int64_t> startedMs;
  std::string study;  // the log's `# study:`
};
SessionHead ReadSessionHead(const Study& study, const std::string& name);

// The study file, as a log names it relative to the data folder, so that
// stations that mount a share at different paths agree.
std::string StudyFromDataFolder(const Study& study);
// The study a log's `# study:` names, when it is another than this one (a
// data folder that two study files share); nothing when it is this one or
// the log names none.
std::optional<std::string> OtherStudy(const Study& study, const std::string& logged);
// The first session in the data folder that another study wrote, as the
// finding tells it: "data/S02.txt.session.csv: a session of another study,
// ../other.toml: ..."; nothing when every log is this study's. Reads only
// the logs' heads.
std::optional<std::string> SessionOfAnotherStudy(const Study& study);

// The session whose data file has this name in the data folder, read as
// ScanSessions reads each.
StudySession ReadSessionNamed(const Study& study, const StudyFiles& files,
                              const std::string& name);
// The same into `session`, which the session read before may fill: its
// records' and rows' room is used again, so that sessions read one after
// another allocate little.
void ReadSessionNamed(const Study& study, const StudyFiles& files, const std::string& name,
                      StudySession& session);

// The folder beside the data files that --retire moves sessions into.
inline constexpr std::string_view RetiredFolderName = "retired";
// The data files in it, as reached from here: each a data file's name with
// the time it was retired after a '.' ("S04.txt.20270104T183001").
std::vector<std::string> RetiredSessions(const Study& study);

// What in the data folder is this subject's already: a session whose
// subject field is the ID's (the same ID, or one with blanks before it, or
// another spelling of it), or a name that is its data file's or log's when
// case is ignored, as a share that folds case takes them. The session's data
// file or the name, as reached from here; nothing when the subject is new.
std::optional<std::string> SubjectTaken(const Study& study, const SessionScan& scan,
                                        std::u32string_view id);

// What a station's start needs of the sessions in the data folder, in little
// memory whatever their number: for each data file its name's hash, a stamp
// of its and its log's sizes and times, and the line it counts on. Taken
// before the study's lock, so that under it only what changed since is read
// again; nothing is kept beside the data files.
struct Census {
  struct Entry {
    std::uint64_t name = 0;   // a hash of the data file's name
    std::uint64_t stamp = 0;  // a hash of the data file's and log's sizes and times
    int line = 0;             // the line it counts on; 0: none
    bool subject = false;     // its subject field is the ID's
  };
  std::vector<Entry> entries;  // by name
  std::string failure;         // why the data folder could not be read
};

// What stands in a start's way and the line it gets, from a census.
struct CensusOutcome {
  std::vector<int> counted;            // sessions counted on each line (index 0 is line 1)
  std::optional<std::string> taken;    // what is the subject's already (see SubjectTaken)
  std::size_t readAgain = 0;           // sessions read afresh: new or changed since the census
  std::string failure;
};

// The census of the sessions in the data folder for a start of subject `id`.
Census TakeCensus(const Study& study, const StudyFiles& files, std::u32string_view id);
// The same folder looked at again, under the lock: every data file and log
// looked at (their sizes and times), only those new or changed since
// `census` read again; gives the counts and whether the subject is taken,
// as ScanSessions and SubjectTaken would.
CensusOutcome RecheckCensus(const Study& study, const StudyFiles& files, const Census& census,
                            std::u32string_view id);
// The line with the fewest counted sessions, the lowest on a tie; 0 without lines.
int LineWithFewest(const std::vector<int>& counted);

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
