#include "study/studyrun.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "presenter/filecheck.h"
#include "presenter/pages.h"
#include "presenter/presentation.h"
#include "presenter/responses.h"
#include "presenter/sessionlog.h"
#include "study/sessions.h"
#include "presenter/state.h"
#include "presenter/stimuli.h"
#include "presenter/trials.h"
#include "screenkit/boxes.h"
#include "screenkit/colours.h"
#include "screenkit/dialogs.h"
#include "screenkit/textio/fileops.h"
#include "screenkit/program.h"
#include "screenkit/screen.h"
#include "screenkit/terminal/signalend.h"
#include "screenkit/text.h"
#include "screenkit/textio/textio.h"

namespace quorvel {
namespace {

using findings::Finding;
using findings::Severity;

// The columns of the red box's name row, less one at each side.
constexpr int NameColumns = 57;

// ------------------------------------------------------------ set-up

// The answers the study gives to the set-up dialogs.
void TakeStudy(PresentationState& state, const Study& study) {
  // As the data folder reaches it: the same on every station of a share.
  state.StudyFileName = text::FromUtf8(StudyFromDataFolder(study));
  state.StudySha256 = study.sha256;
  state.StimulusFileName = text::FromUtf8(study.stimuli);
  state.SquareFileName = text::FromUtf8(study.square);
  state.ResponseKind = study.response;
  switch (study.response) {
    case ResponseKind::Real:
      state.RealLow = study.realLow;
      state.RealHigh = study.realHigh;
      break;
    case ResponseKind::Integer:
      state.IntegerLow = study.integerLow;
      state.IntegerHigh = study.integerHigh;
      break;
    case ResponseKind::Text:
      break;
    case ResponseKind::Key:
      state.ResponseKeys = study.keys;
      state.MinResponseMilliseconds = study.minResponseMs;
      state.TimeLimitMilliseconds = study.timeLimitMs;
      state.RepeatMilliseconds = study.repeatMs;
  }
  state.FixationMilliseconds = study.fixationMs;
  state.GapMilliseconds = study.gapMs;
  // What the subject is told.
  state.Texts = study.texts;
  state.Scale = study.scale;
  state.RestEvery = study.restEvery;
  state.PracticeCount = 0;
  for (const std::u32string& stimulus : study.practiceStimuli)
    state.PracticeList[static_cast<std::size_t>(++state.PracticeCount)] = stimulus;
  state.InstructionsFileName = text::FromUtf8(study.instructions.named);
  state.InstructionsSha256 = study.instructions.sha256;
}

// ------------------------------------------------------------ the subject's files

// Why a file the study names for the subject no longer is what the check
// read, or nothing: each is read again, since the title may have stood for
// hours.
std::optional<std::string> ChangedSinceTheCheck(const Study& study) {
  const auto changed = [](const std::string& path, const std::string& failure,
                          const std::string& now, const std::string& checked) {
    if (!failure.empty()) return std::optional(path + ": " + failure + " since the study was checked");
    if (now != checked) return std::optional(path + ": changed since the study was checked");
    return std::optional<std::string>();
  };
  for (const Study::Pages* pages : {&study.instructions, &study.closing}) {
    if (pages->path.empty()) continue;
    const PageFile file = ReadPageFile(pages->path);
    if (auto why = changed(pages->path, file.failure, file.sha256, pages->sha256)) return why;
  }
  if (!study.practice.empty()) {
    const StimulusFileCheck check = CheckStimulusFile(study.practice);
    if (auto why = changed(study.practice, check.failure.value_or(""), check.sha256,
                           study.practiceSha256)) {
      return why;
    }
  }
  return std::nullopt;
}

// A study whose files changed after its check does not start: the red box,
// and on standard error what changed and what the check before a run says.
void RefuseChangedFiles(const Study& study, const PresentationState& state) {
  const std::optional<std::string> why = ChangedSinceTheCheck(study);
  if (!why) return;
  constexpr boxes::Rect ErrorBox{5, 5, 75, 9};
  boxes::ClearScreen(colours::Blue);
  boxes::DrawBox(ErrorBox, colours::Red, boxes::DoubleLine, colours::Red, colours::LightGrey);
  boxes::CenterInBox(ErrorBox, ChangedFilesText);
  screen::PutChar(7);
  screen::Pause(4000);
  boxes::RestoreScreen(state.SavedAttribute);
  screen::Present();
  textio::NoteAtEnd(*why);
  textio::NoteAtEnd(study.file + ": errors stand in the way of a run; quorvel --check " +
                    study.file + " shows every finding");
  textio::EndProgram(1);
}

// The stimuli as the check before the run kept them.
void TakeStimuli(PresentationState& state, const PreparedStudy& prepared) {
  state.NextStimulusSlot = 1;
  for (const std::u32string& stimulus : prepared.files.stimuli)
    state.StimulusList[state.NextStimulusSlot++] = stimulus;
  state.StimulusFileFacts = prepared.stimulusFacts;
}

// The chosen line's stimulus numbers, as the check before the run kept them;
// a usable line holds one for every stimulus.
void TakeSquareLine(PresentationState& state, const PreparedStudy& prepared) {
  const std::vector<int>& numbers =
      prepared.files.lines[static_cast<std::size_t>(state.SquareRow - 1)];
  state.NextConditionSlot = 1;
  for (const int number : numbers)
    state.ConditionOrder[state.NextConditionSlot++] = static_cast<std::int16_t>(number);
  state.SquareFileFacts = prepared.squareFacts;
}

// ------------------------------------------------------------ the lock

// The study's lock, held from Take to the end of this object's life.
class StudyLock {
 public:
  enum class Outcome { Held, NotAFile, CannotOpen, CannotLock };

  StudyLock() = default;
  ~StudyLock() {
    // Closing drops the lock; a lock file is never written, so its close
    // has nothing to report.
    if (fd_ >= 0) fileops::CloseQuietly(fd_);
  }
  StudyLock(const StudyLock&) = delete;
  StudyLock& operator=(const StudyLock&) = delete;

  // Opens the lock file, made where it is missing, for writing (a network
  // file system locks only such a file) and waits for its lock; the break
  // key ends the wait and the run. Past `patience` of waiting, `waiting` is
  // called once, so that the station can say why it stands still.
  Outcome Take(const std::string& path, const std::function<void()>& waiting) {
    fd_ = fileops::Open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC,
                        0666);
    struct stat info {};
    if (fd_ < 0) {
      error_ = errno;
      // What stands under the name, as it is (a link is not followed), when
      // that is why it would not open.
      const bool seen = fileops::LinkStat(path, info) == 0;
      return seen && !S_ISREG(info.st_mode) ? NotAFile(info) : Outcome::CannotOpen;
    }
    if (fileops::FileStat(fd_, info) != 0) {
      error_ = errno;
      return Outcome::CannotOpen;
    }
    if (!S_ISREG(info.st_mode)) return NotAFile(info);
    int waited = 0;
    while ((error_ = fileops::TakeLock(fd_)) != 0) {
      // A lock that fails for any other reason is no lock: nothing would
      // keep two stations apart.
      if (error_ != EWOULDBLOCK) return Outcome::CannotLock;
      screen::Pause(StudyLockRetryMilliseconds);
      screen::CheckBreak();
      waited += StudyLockRetryMilliseconds;
      if (waited >= StudyLockPatienceMilliseconds && waited - StudyLockRetryMilliseconds <
                                                         StudyLockPatienceMilliseconds) {
        waiting();
      }
    }
    return Outcome::Held;
  }

  Outcome NotAFile(const struct stat& info) {
    kind_ = S_ISLNK(info.st_mode)    ? "a symbolic link"
            : S_ISDIR(info.st_mode)  ? "a folder"
            : S_ISFIFO(info.st_mode) ? "a FIFO"
                                     : "a device";
    return Outcome::NotAFile;
  }

  // Why it was not held: the system's words for the failure.
  std::string Reason() const { return std::strerror(error_); }
  // What stands under its name, for NotAFile.
  const std::string& Kind() const { return kind_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::string kind_;
};

// ------------------------------------------------------------ the session

// The lock file as the study file would name it: beside the data files.
std::string LockFileInStudy(const Study& study) {
  const std::size_t slash = study.dataPattern.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "" : study.dataPattern.substr(0, slash + 1);
  return folder + std::string(StudyLockName);
}

enum class Presence { Absent, Present, Unknown };

// Whether anything stands at the path, a link included.
Presence Look(const std::string& path) {
  struct stat info {};
  if (fileops::LinkStat(path, info) == 0) return Presence::Present;
  return errno == ENOENT ? Presence::Absent : Presence::Unknown;
}

// Makes the folder and those above it that are missing, each synced into its
// parent so that it survives a power cut with the data file; whether it stands.
bool MakeFolders(const std::string& folder) {
  struct stat info {};
  if (fileops::Stat(folder, info) == 0) return S_ISDIR(info.st_mode);
  if (errno != ENOENT) return false;
  const std::string parent = fileops::FolderOf(folder);
  if (parent != folder && !MakeFolders(parent)) return false;
  if (fileops::MakeFolder(folder, 0777) != 0 && errno != EEXIST) return false;
  const int error = fileops::SyncFolder(parent);
  return error == 0 || fileops::FolderSyncUnsupported(error);
}

// "a symbolic link" as the red box words it: "a Symbolic Link".
std::string TitleCase(std::string words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool starts = i == 0 || words[i - 1] == ' ';
    if (starts && words.compare(i, 2, "a ") != 0 && words[i] >= 'a' && words[i] <= 'z') {
      words[i] = static_cast<char>(words[i] - 'a' + 'A');
    }
  }
  return words;
}

// Why a subject cannot start: the name the red box shows and what stands in
// its way.
struct Refusal {
  std::u32string name;
  std::u32string problem;
  // Whether the same subject may try again (the study's lock), rather than
  // another subject be named.
  bool retry = false;
};

// Closes and removes a data file this run has just made for a session that
// cannot start: it holds nothing, and its name is free again.
void DropDataFile(PresentationState& state) {
  {
    textio::UncheckedIo unchecked;
    textio::CloseFile(state.DataFile);
    // A close on the way out of a file that holds nothing and is removed
    // next: its failure can cost no record.
    static_cast<void>(unchecked.Take());
  }
  if (fileops::Remove(text::ToUtf8(state.DataFileName)) != 0) {
    // Left behind, it keeps the subject's name taken: the operator is told.
    textio::NoteAtEnd("cannot remove the empty data file " + text::ToUtf8(state.DataFileName) +
                      ": " + std::strerror(errno));
  }
}

// Starts the session of the subject typed: under the study's lock the square
// line is chosen, the data file created and the log's head written and
// synced. Nothing, or why the subject cannot start.
std::optional<Refusal> StartSession(const PreparedStudy& prepared, PresentationState& state,
                                    SessionLog& log) {
  const Study& study = prepared.study;
  const std::optional<std::u32string> taken = subjectid::TakeId(state.SubjectId);
  if (!taken) return Refusal{state.SubjectId, std::u32string(NotInFileNameText)};
  // The records and the file's name hold the ID in the one form it is taken in.
  state.SubjectId = *taken;
  const std::u32string& id = state.SubjectId;
  const std::string dataPath = DataFileName(study, id);
  const std::u32string dataName = text::FromUtf8(DataFileNameInStudy(study, id));
  // A name that ends as a log's is read as a log, never as a data file.
  if (dataPath.ends_with(SessionLogSuffix)) return Refusal{id, std::u32string(NotInFileNameText)};
  if (!MakeFolders(DataFolder(study))) return Refusal{dataName, std::u32string(CannotBeCreatedText)};
  // The sessions read before the lock, which stations take in turn: under
  // it only what changed since is read again.
  const Census census = TakeCensus(study, prepared.files, id);
  if (!census.failure.empty()) return Refusal{dataName, std::u32string(CannotBeCreatedText)};

  StudyLock lock;
  const std::string lockFile = LockFileInStudy(study);
  // The lock file by its name and why it failed, in the box and, once the
  // run has ended, on standard error.
  const auto lockRefused = [&](const std::string& told, std::u32string problem) {
    textio::NoteAtEnd(lockFile + ": " + told);
    return Refusal{text::FromUtf8(lockFile), std::move(problem), true};
  };
  switch (lock.Take(StudyLockFile(study), [] { ShowSubjectNotice(WaitingForStationText); })) {
    case StudyLock::Outcome::NotAFile:
      return lockRefused("is " + lock.Kind() + ", not a regular file",
                         U"Is " + text::FromUtf8(TitleCase(lock.Kind())) +
                             U", Not a Regular File");
    case StudyLock::Outcome::CannotOpen:
      return lockRefused("cannot be opened: " + lock.Reason(),
                         std::u32string(CannotBeOpenedText) + U" (" +
                             text::FromUtf8(lock.Reason()) + U")");
    case StudyLock::Outcome::CannotLock:
      // The box as for any lock the file system refuses; the system's words
      // for why go to standard error.
      return lockRefused("cannot be locked: " + lock.Reason(), std::u32string(CannotBeLockedText));
    case StudyLock::Outcome::Held:
      break;
  }
  const Presence data = Look(dataPath);
  const Presence logged = Look(dataPath + std::string(SessionLogSuffix));
  // What cannot be looked at might be there: nothing is made over it.
  if (data == Presence::Unknown || logged == Presence::Unknown) {
    return Refusal{dataName, std::u32string(CannotBeCreatedText)};
  }
  if (data == Presence::Present || logged == Presence::Present) {
    return Refusal{dataName, std::u32string(HasDataFileText)};
  }
  const CensusOutcome now = RecheckCensus(study, prepared.files, census, id);
  if (!now.failure.empty()) return Refusal{dataName, std::u32string(CannotBeCreatedText)};
  if (now.taken) return Refusal{dataName, std::u32string(HasDataFileText)};
  const int line = LineWithFewest(now.counted);
  if (line == 0) return Refusal{dataName, std::u32string(CannotBeCreatedText)};
  state.SquareRow = static_cast<std::int16_t>(line);
  state.SquareRowAssigned = true;
  TakeSquareLine(state, prepared);

  // The data file and its log's head come into being together: an ending
  // signal waits until both are synced.
  const signalend::Hold together;
  state.DataFileName = text::FromUtf8(dataPath);
  state.DataFile.name = state.DataFileName;
  state.DataFile.eraseAgreed = false;
  textio::Creation created = textio::Creation::Ok;
  int code = 0;
  {
    textio::UncheckedIo unchecked;
    created = textio::CreateForWriting(state.DataFile);
    code = unchecked.TakeCode();
  }
  if (code != 0) return Refusal{dataName, std::u32string(CannotBeCreatedText)};
  if (created == textio::Creation::CannotLock) return Refusal{dataName, std::u32string(CannotBeLockedText)};
  // Made since the look above, by a run that is not the study's.
  if (created != textio::Creation::Ok) return Refusal{dataName, std::u32string(HasDataFileText)};
  if (!log.Open(state)) {
    DropDataFile(state);
    return Refusal{dataName + text::FromUtf8(SessionLogSuffix), std::u32string(CannotBeCreatedText)};
  }
  return std::nullopt;
}

// A name as the red box's row holds it: a longer one keeps its end, where
// the subject stands.
std::u32string Shown(const std::u32string& name) {
  if (screen::TextColumns(name) <= NameColumns) return name;
  std::u32string end;
  int columns = 1;  // the ellipsis
  for (auto ch = name.rbegin(); ch != name.rend(); ++ch) {
    columns += screen::CellWidth(*ch);
    if (columns > NameColumns) break;
    end.insert(end.begin(), *ch);
  }
  return U"…" + end;
}

}  // namespace

StudyStart PrepareStudyRun(const std::string& path) {
  StudyStart start;
  StudyReading reading = ReadStudy(path);
  if (!reading.failure.empty()) {
    start.code = 2;
    start.trouble = path + ": " + reading.failure;
    return start;
  }
  for (const Finding& f : reading.findings) {
    if (f.severity == Severity::Error) start.errors += findings::FormatFinding(path, f) + "\n";
  }
  start.errors += FormatSubjectFileFindings(reading, true);
  CheckedFiles kept;
  if (reading.filesKnown) {
    // A study's names are never typed: no warning of their length.
    CheckContext context;
    context.typedNames = false;
    context.errorsOnly = true;
    const CheckOutcome files =
        CheckFiles(reading.study.stimuli, reading.study.square, context, &kept);
    if (files.code == 2) {
      start.code = 2;
      start.trouble = files.trouble;
      return start;
    }
    start.errors += files.report;
  }
  // A data folder another study's sessions stand in: the two would count
  // each other's sessions when lines are chosen.
  if (reading.patternKnown) {
    if (const std::optional<std::string> other = SessionOfAnotherStudy(reading.study)) {
      const std::size_t colon = other->find(": ");
      start.errors += other->substr(0, colon) + ": error: " + other->substr(colon + 2) + "\n";
    }
  }
  if (reading.HasErrors() || !start.errors.empty()) {
    start.code = 1;
    start.trouble = path + ": errors stand in the way of a run; quorvel --check " + path +
                    " shows every finding";
    return start;
  }
  // The log names the files by their digests: a file read to no end (a
  // pipe, a device) has none.
  for (const auto& [path, facts] : {std::pair{&reading.study.stimuli, &kept.stimulusFacts},
                                    std::pair{&reading.study.square, &kept.squareFacts}}) {
    if (facts->known) continue;
    start.code = 2;
    start.trouble = *path + ": cannot be read to its end";
    return start;
  }
  StudyFiles files{std::move(kept.stimuli), std::move(kept.lines), kept.stimulusFacts.sha256,
                   kept.squareFacts.sha256};
  start.prepared = PreparedStudy{std::move(reading.study), std::move(files), kept.stimulusFacts,
                                 kept.squareFacts};
  return start;
}

namespace {

int RefusalCode(const Refusal& refusal) {
  if (refusal.problem == NotInFileNameText) return SubjectNotInFileNameCode;
  if (refusal.problem == HasDataFileText) return SubjectHasDataFileCode;
  // The study's lock file, whatever is wrong with it, or a data file's lock.
  if (refusal.retry || refusal.problem == CannotBeLockedText) return SubjectCannotBeLockedCode;
  return SubjectCannotBeCreatedCode;
}

// The session's run for the subject typed at the prompt, or the one given.
void RunStudySession(const PreparedStudy& prepared, const std::u32string* given,
                     const std::u32string& externalId = {}) {
  const auto owned = std::make_unique<PresentationState>();
  PresentationState& state = *owned;
  TakeStudy(state, prepared.study);
  state.ExternalId = externalId;
  state.SavedAttribute = program::StartUp();
  ShowTitleScreen();
  TakeStimuli(state, prepared);
  RefuseChangedFiles(prepared.study, state);
  screen::SetSizeNotice(state.Texts.tooSmall);
  SessionLog log;
  try {
    for (bool askId = true;;) {
      boxes::ClearScreen(colours::Blue);
      if (given != nullptr) {
        state.SubjectId = *given;
      } else if (askId) {
        AskSubjectId(state);
      }
      const std::optional<Refusal> refusal = StartSession(prepared, state, log);
      if (!refusal) break;
      if (given != nullptr) {
        throw screen::ProgramEnd{RefusalCode(*refusal), {},
                                 "subject " + text::ToUtf8(*given) + ": " +
                                     text::ToUtf8(refusal->name) + ": " +
                                     text::ToUtf8(refusal->problem)};
      }
      askId = !refusal->retry;
      if (refusal->retry) {
        dialogs::AskAboutNameOrExit(Shown(refusal->name), refusal->problem, TryAgainQuestion,
                                    state.SavedAttribute, U'R');
      } else {
        dialogs::AskAboutNameOrExit(Shown(refusal->name), refusal->problem,
                                    AnotherSubjectQuestion, state.SavedAttribute);
      }
    }
    const Study& study = prepared.study;
    if (!study.instructions.pages.empty()) {
      const screen::Instant from = screen::Timestamp();
      TurnPages(study.instructions.pages, state);
      const std::int64_t ns = screen::RunningNs(screen::Timestamp(), from);
      log.Comment("instructions read", std::to_string((ns + 500'000) / 1'000'000) + " ms");
    }
    PresentTrials(state, log, !study.instructions.pages.empty());
    if (!study.closing.pages.empty()) TurnPages(study.closing.pages, state);
    if (state.ResponseKind == ResponseKind::Key) EndAfterKeyTrials(state);
    program::NormalEnd(state.SavedAttribute, state.Texts.end);
  } catch (const screen::ProgramEnd& end) {
    log.End(HowItEnded(end), end.code);
    throw;
  }
}

}  // namespace

void RunStudy(const PreparedStudy& prepared) {
  RunStudySession(prepared, nullptr);
}

void RunStudyForSubject(const PreparedStudy& prepared, const std::u32string& subject,
                        const std::u32string& externalId) {
  RunStudySession(prepared, &subject, externalId);
}

std::optional<std::u32string> GivenSubjectId(std::string_view utf8) {
  std::u32string id = text::FromUtf8(utf8);
  if (id.size() > SubjectIdLength) return std::nullopt;
  return id;
}

}  // namespace quorvel
