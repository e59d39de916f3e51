// The session log beside a data file: NAME.session.csv, which records what
// the fixed-width data file cannot hold (when each stimulus was shown, how
// long each response took, which files and settings the run used) without
// changing the data file itself.
//
//   # key: value            the run's provenance, one line each
//   trial,stimulus_number,stimulus,response,shown_at,first_key_ms,response_ms,refusals,phase
//   1,2,"dog",4,2024-03-01T10:30:00.100+01:00,610.220,1302.001,0,practice
//   1,3,"cat",-3.1416,2024-03-01T10:30:01.200+01:00,532.104,1210.377,0,trial
//   # stopped: trial 2, 6174 ms   after a trial during which the program was stopped
//   # no answer: trial 3           a key trial whose time ran out (empty fields)
//   # held key: trial 4            a held key's repeats came, and answered nothing
//   # early keys: trial 4, 2, first at 61.250 ms   refused as anticipations
//   # late: trial 5, 3 ms          the gap before it ran over, its syncs took longer
//   # hidden: trial 5, 2412 ms     the terminal was too small for the screen
//   ...
//   # end: normal end at 2024-03-01T10:31:07.815+01:00
//
// Each row is written and synced right after its data record, before the
// next trial's screen. A log that cannot be written never stops the run: it
// stops the log, and one line on standard error says so at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "presenter/state.h"
#include "screenkit/screen.h"
#include "screenkit/textio/textio.h"

namespace quorvel {

// NAME.session.csv beside the data file NAME: part of the data file's name,
// which the data-file dialog's existence check covers.
inline constexpr std::string_view SessionLogSuffix = ".session.csv";
// The log's header row, before the rows of the trials. The last column tells
// a practice trial's row from a real one's; trials are numbered within their
// phase.
inline constexpr std::string_view SessionLogHeader =
    "trial,stimulus_number,stimulus,response,shown_at,first_key_ms,response_ms,refusals,phase";
// The header of the logs written before the phase column: all their rows
// are real trials'.
inline constexpr std::string_view SessionLogHeaderWithoutPhase =
    "trial,stimulus_number,stimulus,response,shown_at,first_key_ms,response_ms,refusals";
inline constexpr std::string_view PracticePhase = "practice";
inline constexpr std::string_view TrialPhase = "trial";
std::u32string SessionLogName(std::u32string_view dataFileName);

// A text field by the CSV rules (RFC 4180): in double quotes, a quote doubled.
std::string CsvText(std::u32string_view text);

// ISO 8601 to the millisecond with the UTC offset, 2024-03-01T10:30:01.200+01:00,
// in the local time zone.
std::string IsoTime(std::int64_t wallNs);

// The same for a given offset from UTC, into `out` (at least IsoTimeLength
// bytes), without allocating or locking: a signal handler may call it.
inline constexpr std::size_t IsoTimeLength = 29;
void FormatIsoTime(std::int64_t wallNs, int offsetSeconds, char* out);

// A span of nanoseconds as milliseconds with three decimals, rounded half up
// to the microsecond: 812'347'500 ns is "812.348".
std::string Milliseconds(std::int64_t ns);

// The trial under way as the log's comment lines name it: "trial 3", or in
// the practice "practice trial 3".
std::string TrialName(const PresentationState& state);

// How a run ended, from the end it carried up: "normal end", "break",
// "error 101", "signal 1".
std::string HowItEnded(const screen::ProgramEnd& end);

// What a trial's row records besides the data record: when the stimulus was
// first seen in full, the keys of the response, the entries refused; and
// what the notes after the row tell.
struct TrialTiming {
  screen::Instant shown;
  screen::KeyTimes keys;
  int refusals = 0;
  // When the stimulus's frame was first handed over, seen or not, and when
  // the trial's answer was final (or its time ran out).
  screen::Instant presented;
  std::optional<screen::Instant> ended;
  bool answered = true;
  bool held = false;  // a held key's repeats came
  int earlyKeys = 0;  // keys refused as sooner than the least response time
  std::int64_t firstEarlyNs = 0;
  // How much later than its deadline the gap before this trial ended.
  std::int64_t lateNs = 0;
};

class SessionLog {
 public:
  SessionLog() = default;
  ~SessionLog();
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // Creates the log beside the data file just created, a new file never
  // opened through a link (an older log of that name, which the operator
  // agreed to erase with the data file, is replaced by rename), and writes
  // its head and header row. A data file that is not a regular file (a
  // device, a pipe) gets no log. In a study, where nothing is erased, a log
  // that cannot be made or written is the caller's to tell of, and one whose
  // head failed is removed again. Whether the head stands written and
  // synced; from then until End the data file stays locked, even once it is
  // closed.
  bool Open(const PresentationState& state);
  // The row of the trial whose record the data file has just received; its
  // times leave out the time the program was stopped (Ctrl-Z), which a
  // "# stopped" line after it tells.
  void Append(const PresentationState& state, const TrialTiming& timing);
  // A comment line among the rows, "# key: value", written and synced at once.
  void Comment(std::string_view key, std::string_view value);
  // The last line, how the run ended and when, unless a signal's hook has
  // written the end already (the first to write it claims it); closes the log.
  // Once the line is on disk, an ending signal ends the program with
  // `exitCode` (none: 128 + the signal), the code the line stands for.
  void End(std::string_view how, std::optional<int> exitCode = std::nullopt);

 private:
  // `unsyncedFailure`: what the end says where the text was written but its
  // sync failed; empty: `failure`, written but not synced.
  void Write(std::string_view text, std::string_view failure, bool noticed = true,
             std::string_view unsyncedFailure = {});
  void Notice(std::string_view reason, std::string_view failure) const;
  void Stop();
  void ReleaseDataFile();

  textio::TextFile file_;
  bool writing_ = false;
  bool study_ = false;
  // A second descriptor of the data file, which keeps its lock.
  int heldData_ = -1;
};

}  // namespace quorvel
