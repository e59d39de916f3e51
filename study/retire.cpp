#include "study/retire.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "presenter/sessionlog.h"
#include "screenkit/text.h"
#include "screenkit/textio/fileops.h"
#include "study/sessions.h"
#include "study/study.h"
#include "study/subjectid.h"

namespace quorvel {
namespace {

constexpr int LockRetryMilliseconds = 20;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) fileops::CloseQuietly(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The study's lock, as a station takes it, waited for a bounded time: a
// station holds it only while it starts a session. Empty when held, else why
// not.
std::string TakeStudyLock(const std::string& path, const Descriptor& lock) {
  struct stat info {};
  if (lock.fd() < 0) return path + ": cannot be opened: " + std::strerror(errno);
  if (fileops::FileStat(lock.fd(), info) != 0) return path + ": " + std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return path + ": is not a regular file";
  for (int waited = 0;; waited += LockRetryMilliseconds) {
    const int error = fileops::TakeLock(lock.fd());
    if (error == 0) return {};
    if (error != EWOULDBLOCK) return path + ": cannot be locked: " + std::strerror(error);
    if (waited >= RetireLockWaitMilliseconds) {
      return path + ": another station has held the study's lock for " +
             std::to_string(RetireLockWaitMilliseconds / 1000) + " s; try again";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(LockRetryMilliseconds));
  }
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder == "." ? name : folder + "/" + name;
}

// The name in the data folder of the subject's session: as given, or in the
// form a study takes IDs in, whichever has a data file or log.
std::optional<std::string> SessionName(const Study& study, std::u32string_view subject) {
  for (const std::u32string& id : {std::u32string(subject), subjectid::Normalized(subject)}) {
    const std::string data = DataFileName(study, id);
    if (fileops::Exists(data) || fileops::Exists(data + std::string(SessionLogSuffix))) {
      return fileops::BaseName(data);
    }
  }
  return std::nullopt;
}

// A name in `folder` for `name` retired at `when`, free now: a second
// retirement in the same second takes the next second's stamp.
std::string FreeStamp(const std::string& folder, const std::string& name, std::time_t when) {
  for (;; ++when) {
    const std::string stamp = RetiredStamp(when);
    if (!fileops::Exists(folder + "/" + name + "." + stamp) &&
        !fileops::Exists(folder + "/" + name + std::string(SessionLogSuffix) + "." + stamp)) {
      return stamp;
    }
  }
}

}  // namespace

std::string RetiredStamp(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y%m%dT%H%M%S", &local);
  return text.data();
}

RetireOutcome RetireSession(const std::string& studyPath, std::u32string_view subject,
                            bool force, std::time_t now) {
  RetireOutcome outcome;
  const auto cannot = [&](int code, std::string why) {
    outcome.code = code;
    outcome.trouble = std::move(why);
    return outcome;
  };
  const StudyReading reading = ReadStudy(studyPath);
  if (!reading.failure.empty()) return cannot(2, studyPath + ": " + reading.failure);
  if (!reading.filesKnown || !reading.responseKnown || !reading.patternKnown) {
    return cannot(2, studyPath + ": the study does not say where its sessions are and what they hold");
  }
  const Study& study = reading.study;
  // The ID names a file in the data folder and nothing beside it.
  if (subject.empty() || subject.front() == U'.' || subject.find(U'/') != subject.npos) {
    return cannot(2, "'" + text::ToUtf8(subject) + "' is no subject ID of a file name");
  }
  std::string failure;
  const std::optional<StudyFiles> files = ReadStudyFiles(study, failure);
  if (!files) return cannot(2, failure);

  const std::string lockPath = StudyLockFile(study);
  const Descriptor lock(fileops::Open(
      lockPath, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (std::string why = TakeStudyLock(lockPath, lock); !why.empty()) return cannot(2, why);

  // Under the lock no station starts this subject, and none chooses a line
  // while the session is half moved.
  const std::optional<std::string> name = SessionName(study, subject);
  if (!name) {
    return cannot(1, DataFileName(study, subject) + ": no session of subject '" +
                         text::ToUtf8(subject) + "' to retire");
  }
  const std::string folder = DataFolder(study);
  const std::string data = InFolder(folder, *name);
  const std::string log = data + std::string(SessionLogSuffix);
  const bool hasData = fileops::Exists(data);
  if (hasData) {
    const StudySession session = ReadSessionNamed(study, *files, *name);
    const SessionState state = StateOf(session);
    if (state == SessionState::Running) {
      return cannot(1, data + ": a run holds this session; retire it once that run has ended");
    }
    if (state == SessionState::Complete && !force) {
      return cannot(1, data + ": the session is complete (" +
                           std::to_string(session.records.size()) +
                           " records); --force retires it all the same");
    }
  }
  // Held while the files move: a run that opened the data file since the
  // look above holds its lock for as long as it runs.
  const Descriptor held(hasData ? fileops::Open(data, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                                : -1);
  if (hasData && held.fd() >= 0 && fileops::TakeLock(held.fd()) == EWOULDBLOCK) {
    return cannot(1, data + ": a run holds this session; retire it once that run has ended");
  }

  const std::string retired = InFolder(folder, std::string(RetiredFolderName));
  if (fileops::MakeFolder(retired, 0777) != 0 && errno != EEXIST) {
    return cannot(2, retired + ": cannot be made: " + std::strerror(errno));
  }
  std::string unsynced;
  // A folder whose entries did not reach the disk: the move may not survive
  // a power cut, which the report says.
  const auto sync = [&](const std::string& path) {
    const int error = fileops::SyncFolder(path);
    if (error != 0 && !fileops::FolderSyncUnsupported(error) && unsynced.empty()) {
      unsynced = path + ": not synced: " + std::strerror(error);
    }
  };
  sync(folder);
  const std::string stamp = FreeStamp(retired, *name, now);
  // The data file first: a stop between the two leaves the log behind,
  // which a second --retire moves after it.
  for (const std::string& from : {data, log}) {
    if (!fileops::Exists(from)) continue;
    const std::string to = retired + "/" + fileops::BaseName(from) + "." + stamp;
    if (fileops::Rename(from, to) != 0) {
      return cannot(2, from + ": cannot be moved to " + to + ": " + std::strerror(errno));
    }
    sync(retired);
    sync(folder);
    outcome.report += from + " retired as " + to + "\n";
  }
  if (!unsynced.empty()) return cannot(2, unsynced + "; the session is retired, but may not stay so after a power cut");
  return outcome;
}

}  // namespace quorvel
