#include "presenter/sessionlog.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <ctime>

#include "presenter/network.h"
#include "screenkit/textio/fileops.h"
#include "screenkit/terminal/signalend.h"
#include "screenkit/text.h"

#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION names the version; the build defines it"
#endif

namespace quorvel {
namespace {

constexpr std::int64_t NsPerUs = 1'000;
constexpr std::int64_t NsPerMs = 1'000'000;
constexpr std::int64_t NsPerSecond = 1'000'000'000;
constexpr std::string_view LineEnd = "\r\n";

// ------------------------------------------------------------ time of day

// Writes `value` as exactly `digits` decimal digits.
char* PutDigits(char* out, std::int64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + digits;
}

// The civil date of a day counted from 1970-01-01 (proleptic Gregorian).
struct Date {
  std::int64_t year;
  int month;
  int day;
};

Date DateOfDay(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t FloorDivide(std::int64_t a, std::int64_t b) {
  return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

int LocalOffsetSeconds(std::int64_t wallNs) {
  const time_t seconds = static_cast<time_t>(FloorDivide(wallNs, NsPerSecond));
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

// -------------------------------------------------------- the ending signal

// What the ending-signal hook needs, set up before it is armed: it may run at
// any moment, inside a signal handler.
struct SignalRecord {
  std::atomic<int> fd{-1};
  std::atomic<int> offsetSeconds{0};
  // Claimed by whoever writes the end line first: a hang-up is seen both as
  // SIGHUP and as the terminal's end, and the run has one end.
  std::atomic<bool> endClaimed{false};
  // The trial on the screen, for a web front's lines before the end.
  std::atomic<int> trial{1};
};

SignalRecord signalRecord;

// "# end: signal 15 at <time>", appended and synced by a signal handler.
void WriteEndOnSignal(int signal) {
  const int fd = signalRecord.fd.load();
  if (fd < 0 || signalRecord.endClaimed.exchange(true)) return;
  std::array<char, network::MaxLinesBytes + 64 + IsoTimeLength> line{};
  constexpr std::string_view Start = "# end: signal ";
  char* out = line.data() + network::FormatEndLines(signalRecord.trial.load(), LineEnd, line.data());
  out = std::copy(Start.begin(), Start.end(), out);
  out = PutDigits(out, signal, signal >= 10 ? 2 : 1);
  out = std::copy_n(" at ", 4, out);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  FormatIsoTime(static_cast<std::int64_t>(now.tv_sec) * NsPerSecond + now.tv_nsec,
                signalRecord.offsetSeconds.load(), out);
  out = std::copy(LineEnd.begin(), LineEnd.end(), out + IsoTimeLength);
  // Through the file operations like every other write of the log (the
  // table's entries are plain function pointers to the system calls, which
  // a signal handler may call), and to the log the run holds open, never to
  // whatever its name leads to now.
  const fileops::Operations& files = fileops::InUse();
  // The program is ending: nothing more can be done about a failure of the
  // signal's last write or its sync, and no one is left to tell.
  static_cast<void>(files.write(fd, line.data(), static_cast<std::size_t>(out - line.data())));
  static_cast<void>(files.fsync(fd));
}

void Arm(int fd) {
  signalRecord.endClaimed = false;
  // A new log has no end yet: an earlier run's end in this process is not its.
  signalend::ClaimEndCode(signalend::NoEndCode);
  signalRecord.trial = 1;
  signalRecord.fd = fd;
  signalend::AddHook(WriteEndOnSignal);
}

void Disarm() {
  signalRecord.fd = -1;
  signalend::RemoveHook(WriteEndOnSignal);
}

// ------------------------------------------------------------ the head

std::string Line(std::string_view key, std::string_view value) {
  return "# " + std::string(key) + ": " + std::string(value) + std::string(LineEnd);
}

std::string Facts(const FileFacts& facts, std::string_view key) {
  const std::string file = std::string(key) + " file ";
  return Line(file + "size", facts.known ? std::to_string(facts.size) + " bytes" : "unknown") +
         Line(file + "sha256", facts.known ? facts.sha256 : "unknown");
}

std::string Real(double value) {
  return text::ToUtf8(textio::FormatReal(value, 0, 4));
}

std::string ResponseKind(const PresentationState& state) {
  switch (state.ResponseKind) {
    case ResponseKind::Real:
      return "real, from " + Real(state.RealLow) + " to " + Real(state.RealHigh);
    case ResponseKind::Integer:
      return "integer, from " + std::to_string(state.IntegerLow) + " to " +
             std::to_string(state.IntegerHigh);
    case ResponseKind::Key:
      return "key, keys " + text::ToUtf8(state.ResponseKeys);
    default:
      return "text, at most " + std::to_string(TextResponseLength) + " characters";
  }
}

std::string Head(const PresentationState& state, bool folderSyncUnsupported) {
  std::string head = Line("program", std::string("quorvel ") + QUORVEL_VERSION);
  head += Line("started", IsoTime(screen::Timestamp().wallNs));
  head += Line("data file", text::ToUtf8(state.DataFileName));
  if (!state.StudyFileName.empty()) {
    head += Line("study", text::ToUtf8(state.StudyFileName));
    head += Line("study sha256", state.StudySha256);
  }
  if (!state.InstructionsFileName.empty()) {
    head += Line("instructions", text::ToUtf8(state.InstructionsFileName));
    head += Line("instructions sha256", state.InstructionsSha256);
  }
  head += Line("stimulus file", text::ToUtf8(state.StimulusFileName));
  head += Facts(state.StimulusFileFacts, "stimulus");
  head += Line("square file", text::ToUtf8(state.SquareFileName));
  head += Facts(state.SquareFileFacts, "square");
  head += Line("square line",
               std::to_string(state.SquareRow) + (state.SquareRowAssigned ? " (assigned)" : ""));
  head += Line("response", ResponseKind(state));
  head += Line("subject", text::ToUtf8(state.SubjectId));
  if (!state.ExternalId.empty()) head += Line("external id", text::ToUtf8(state.ExternalId));
  head += Line("terminal", screen::Describe() + (network::Attached() ? ", a web browser" : ""));
  if (folderSyncUnsupported) head += Line("folder sync", "not supported");
  // How a held key is told from presses: the terminal's own reports, or the
  // repeats it was asked not to send, and the stream rule for those it sends.
  if (state.ResponseKind == ResponseKind::Key) {
    head += Line("key events",
                 screen::ReportsKeyPresses() ? "kitty protocol" : "repeat off requested (DECARM)");
  }
  return head + std::string(SessionLogHeader) + std::string(LineEnd);
}

// ------------------------------------------------------------ the rows

std::string Response(const PresentationState& state) {
  switch (state.ResponseKind) {
    case ResponseKind::Real:
      return Real(state.RealResponse);
    case ResponseKind::Integer:
      return std::to_string(state.IntegerResponse);
    default:
      return CsvText(state.TextResponse);
  }
}

// The time the program ran, with its screen in sight, from `from` to a key:
// a stop (Ctrl-Z) or a terminal too small in between is no part of a
// response. Empty without the key.
std::string MillisecondsTo(const std::optional<screen::Instant>& key, const screen::Instant& from) {
  return key ? Milliseconds(screen::RunningNs(*key, from)) : std::string();
}

// Where the trial ended: its answer, or else the last key taken.
std::optional<screen::Instant> EndOf(const TrialTiming& timing) {
  return timing.ended ? timing.ended : timing.keys.last;
}

std::string WholeMilliseconds(std::int64_t ns) {
  return std::to_string(FloorDivide(ns + NsPerMs / 2, NsPerMs)) + " ms";
}

std::string Row(const PresentationState& state, const TrialTiming& timing) {
  return std::to_string(state.TrialNumber) + "," + std::to_string(state.CurrentStimulus) + "," +
         CsvText(ShownStimulus(state)) + "," +
         (timing.answered ? Response(state) : std::string()) + "," + IsoTime(timing.shown.wallNs) +
         "," + MillisecondsTo(timing.keys.first, timing.shown) + "," +
         MillisecondsTo(timing.keys.last, timing.shown) + "," + std::to_string(timing.refusals) +
         "," + std::string(state.InPractice ? PracticePhase : TrialPhase) + std::string(LineEnd);
}

// The notes after a trial's row: "# stopped: trial 3, 6174 ms" after one
// during which the program was stopped, and the like; nothing for a trial
// that went as planned. A practice trial is named "practice trial 3".
std::string Notes(const PresentationState& state, const TrialTiming& timing) {
  const std::string trial = TrialName(state);
  std::string notes;
  if (!timing.answered) notes += Line("no answer", trial);
  if (timing.held) notes += Line("held key", trial);
  if (timing.earlyKeys > 0) {
    notes += Line("early keys", trial + ", " + std::to_string(timing.earlyKeys) + ", first at " +
                                    Milliseconds(timing.firstEarlyNs) + " ms");
  }
  if (timing.lateNs > 0) notes += Line("late", trial + ", " + WholeMilliseconds(timing.lateNs));
  const std::optional<screen::Instant> end = EndOf(timing);
  if (!end) return notes;
  const std::int64_t hidden = end->hiddenNs - timing.presented.hiddenNs;
  if (hidden > 0) notes += Line("hidden", trial + ", " + WholeMilliseconds(hidden));
  const std::int64_t stopped = end->stoppedNs - timing.shown.stoppedNs;
  if (stopped > 0) notes += Line("stopped", trial + ", " + WholeMilliseconds(stopped));
  return notes;
}

}  // namespace

std::string Milliseconds(std::int64_t ns) {
  const std::int64_t us = FloorDivide(ns + NsPerUs / 2, NsPerUs);
  const std::int64_t magnitude = us < 0 ? -us : us;
  std::array<char, 4> decimals{};
  PutDigits(decimals.data(), magnitude % 1000, 3);
  return (us < 0 ? "-" : "") + std::to_string(magnitude / 1000) + "." +
         std::string(decimals.data(), 3);
}

std::u32string SessionLogName(std::u32string_view dataFileName) {
  return std::u32string(dataFileName) + text::FromUtf8(SessionLogSuffix);
}

std::string CsvText(std::u32string_view text) {
  std::string out = "\"";
  for (const char32_t ch : text) {
    if (ch == U'"') out += '"';
    text::AppendUtf8(ch, out);
  }
  return out + "\"";
}

void FormatIsoTime(std::int64_t wallNs, int offsetSeconds, char* out) {
  const std::int64_t localMs = FloorDivide(wallNs, NsPerMs) + std::int64_t{offsetSeconds} * 1000;
  const std::int64_t msOfDay = localMs - FloorDivide(localMs, 86'400'000) * 86'400'000;
  const Date date = DateOfDay(FloorDivide(localMs, 86'400'000));
  out = PutDigits(out, date.year, 4);
  *out++ = '-';
  out = PutDigits(out, date.month, 2);
  *out++ = '-';
  out = PutDigits(out, date.day, 2);
  *out++ = 'T';
  out = PutDigits(out, msOfDay / 3'600'000, 2);
  *out++ = ':';
  out = PutDigits(out, msOfDay / 60'000 % 60, 2);
  *out++ = ':';
  out = PutDigits(out, msOfDay / 1000 % 60, 2);
  *out++ = '.';
  out = PutDigits(out, msOfDay % 1000, 3);
  *out++ = offsetSeconds < 0 ? '-' : '+';
  const int offsetMinutes = (offsetSeconds < 0 ? -offsetSeconds : offsetSeconds) / 60;
  out = PutDigits(out, offsetMinutes / 60, 2);
  *out++ = ':';
  PutDigits(out, offsetMinutes % 60, 2);
}

std::string IsoTime(std::int64_t wallNs) {
  std::string out(IsoTimeLength, '\0');
  FormatIsoTime(wallNs, LocalOffsetSeconds(wallNs), out.data());
  return out;
}

std::string TrialName(const PresentationState& state) {
  return (state.InPractice ? "practice trial " : "trial ") + std::to_string(state.TrialNumber);
}

std::string HowItEnded(const screen::ProgramEnd& end) {
  if (!end.report.empty()) return "error " + std::to_string(end.code);
  if (end.code == 0) return "normal end";
  if (end.code == 255) return "break";
  if (end.code > 128) return "signal " + std::to_string(end.code - 128);
  return "exit code " + std::to_string(end.code);
}

SessionLog::~SessionLog() {
  Stop();
  ReleaseDataFile();
}

bool SessionLog::Open(const PresentationState& state) {
  ReleaseDataFile();
  file_.name = SessionLogName(state.DataFileName);
  struct stat info {};
  if (fileops::Stat(text::ToUtf8(state.DataFileName), info) != 0) {
    // A data file this run has just made that cannot be looked at: its log
    // cannot be made beside it with any confidence.
    if (!state.StudyFileName.empty()) return false;
    Notice(std::strerror(errno), "not written");
    return false;
  }
  if (!S_ISREG(info.st_mode)) return false;
  file_.overwrite = textio::Overwrite::NewFile;
  // The data-file dialog warned of an older log as of the data file: the
  // operator's O answered for both. A study's data file is always new.
  file_.eraseAgreed = state.DataFile.eraseAgreed;
  study_ = !state.StudyFileName.empty();
  textio::Failure failure;
  textio::Creation created = textio::Creation::Ok;
  {
    textio::UncheckedIo unchecked;
    created = textio::CreateForWriting(file_);
    failure = unchecked.Take();
  }
  std::string_view refusal;
  if (created == textio::Creation::InUse) refusal = "in use by another run";
  if (created == textio::Creation::CannotLock) refusal = "cannot be locked";
  if (created == textio::Creation::AlreadyExists) {
    refusal = "a file of its name has appeared since the data file was named";
  }
  // A study's run refuses the subject on the screen instead, and starts again.
  if (failure.code != 0 || !refusal.empty()) {
    if (!study_) Notice(failure.code != 0 ? failure.words : std::string(refusal), "not written");
    return false;
  }
  writing_ = true;
  // Noted once, for the data file and the log share a folder.
  const bool folderUnsynced =
      textio::FolderSyncUnsupported(state.DataFile) || textio::FolderSyncUnsupported(file_);
  Write(Head(state, folderUnsynced), "not written", !study_);
  if (!writing_) {
    // What a study's run made of its log is no session's: it goes again.
    // The half-made log of a study's run goes, so that the subject can start
    // again; one that cannot be removed is told of at the end.
    if (study_ && fileops::Remove(text::ToUtf8(file_.name)) != 0) {
      Notice(std::strerror(errno), "cannot be removed");
    }
    return false;
  }
  // The hook cannot ask for the time zone: the offset is noted now, and
  // again at each row.
  signalRecord.offsetSeconds = LocalOffsetSeconds(screen::Timestamp().wallNs);
  Arm(textio::Descriptor(file_));
  // The data file stays locked past its closing, until the end line: until
  // then a look at the study sees the session as running, not as killed.
  if (const int data = textio::Descriptor(state.DataFile); data >= 0) {
    heldData_ = fileops::Control(data, F_DUPFD_CLOEXEC, 0);
    // Without the second descriptor the session shows as killed, not
    // running, once the data file is closed: worth telling, not stopping for.
    if (heldData_ < 0) {
      textio::NoteAtEnd("the data file " + text::ToUtf8(state.DataFileName) +
                        " is not held to the log's end: " + std::strerror(errno));
    }
  }
  return true;
}

void SessionLog::Append(const PresentationState& state, const TrialTiming& timing) {
  signalRecord.offsetSeconds = LocalOffsetSeconds(timing.shown.wallNs);
  const int before = state.TrialNumber - 1;
  const std::string phase = state.InPractice ? "practice " : "";
  // A failed write leaves the log as it was; a failed sync leaves the row
  // written, and the log holding it, not synced.
  std::array<char, network::MaxLinesBytes> network{};
  const std::size_t networkBytes =
      network::FormatDisconnections(state.TrialNumber, LineEnd, network.data());
  signalRecord.trial = state.TrialNumber + 1;
  Write(Row(state, timing) + Notes(state, timing) + std::string(network.data(), networkBytes),
        before == 0 ? "holds no trial" : "stops after " + phase + "trial " + std::to_string(before),
        true, "stops after " + TrialName(state) + ", whose row was written but not synced");
}

void SessionLog::Comment(std::string_view key, std::string_view value) {
  Write(Line(key, value), "has no line \"# " + std::string(key) + "\"");
}

void SessionLog::End(std::string_view how, std::optional<int> exitCode) {
  if (writing_) {
    std::array<char, network::MaxLinesBytes> network{};
    const std::size_t networkBytes =
        network::FormatEndLines(signalRecord.trial.load(), LineEnd, network.data());
    const std::string line =
        std::string(network.data(), networkBytes) +
        Line("end", std::string(how) + " at " + IsoTime(screen::Timestamp().wallNs));
    // The line and its sync are not cut apart: a signal meanwhile waits for
    // both, then ends the run as the line says it ended.
    const signalend::Hold whole;
    // A signal's hook that has written its end line already is the run's end.
    if (!signalRecord.endClaimed.exchange(true)) {
      Write(line, "has no end line");
      if (writing_ && exitCode) signalend::ClaimEndCode(*exitCode);
    }
  }
  if (writing_) {
    textio::Failure failed;
    {
      textio::UncheckedIo unchecked;
      textio::CloseFile(file_);
      failed = unchecked.Take();
    }
    if (failed.code != 0) Notice(failed.words, "was not closed cleanly");
    Stop();
  }
  ReleaseDataFile();
}

// Appends and syncs; a failure stops the log, which the end then reports
// where `noticed`.
void SessionLog::Write(std::string_view text, std::string_view failure, bool noticed,
                       std::string_view unsyncedFailure) {
  if (!writing_) return;
  textio::Failure failed;
  {
    textio::UncheckedIo unchecked;
    textio::WriteBytes(file_, text);
    textio::FlushFile(file_);
    failed = unchecked.Take();
  }
  if (failed.code == 0) return;
  if (noticed) {
    Notice(failed.words, failed.unsynced ? (unsyncedFailure.empty()
                                                ? std::string(failure) + ", written but not synced"
                                                : std::string(unsyncedFailure))
                                         : std::string(failure));
  }
  Stop();
}

void SessionLog::Notice(std::string_view reason, std::string_view failure) const {
  textio::NoteAtEnd("the session log " + text::ToUtf8(file_.name) + " " + std::string(failure) +
                    ": " + std::string(reason) + "; the run went on without it");
}

void SessionLog::Stop() {
  if (writing_) Disarm();
  writing_ = false;
}

void SessionLog::ReleaseDataFile() {
  // Only a second hold on a file closed already: its close reports nothing.
  if (heldData_ >= 0) fileops::CloseQuietly(heldData_);
  heldData_ = -1;
}

}  // namespace quorvel
