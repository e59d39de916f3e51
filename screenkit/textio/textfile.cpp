#include "screenkit/textio/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "screenkit/textio/fileops.h"
#include "screenkit/terminal/signalend.h"
#include "screenkit/text.h"

namespace textio {
namespace {

// The replacement being written, which a signal that ends the program at
// once (its handler exits without unwinding) must not leave beside the old
// file. One at a time: only one program writes a replacement, and only one.
struct ReplacementOnSignal {
  std::array<char, 4096> path{};
  std::atomic<bool> set{false};
};

ReplacementOnSignal replacementOnSignal;
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler reads the flag");

// A signal handler's last word: async-signal-safe calls only.
void RemoveReplacementOnSignal(int) {
  // Through the table's plain function pointer, which a handler may call; the
  // program is ending, and nothing could be done about a failure.
  if (replacementOnSignal.set.load()) {
    static_cast<void>(fileops::InUse().unlink(replacementOnSignal.path.data()));
  }
}

// `path` is removed should a signal end the program; empty: nothing is.
void RemoveOnSignalEnd(const std::string& path) {
  replacementOnSignal.set = false;
  if (path.empty() || path.size() >= replacementOnSignal.path.size()) {
    signalend::RemoveHook(RemoveReplacementOnSignal);
    return;
  }
  std::memcpy(replacementOnSignal.path.data(), path.c_str(), path.size() + 1);
  replacementOnSignal.set = true;
  signalend::AddHook(RemoveReplacementOnSignal);
}

// A name whose folder is missing is a missing path, not a missing file.
void FailToOpen(const std::string& path, Operation where, std::u32string_view name) {
  const int failure = errno;
  struct stat info {};
  if (failure == ENOENT && path.find('/') != std::string::npos &&
      fileops::Stat(fileops::FolderOf(path), info) != 0) {
    return Fail(3, where, name, std::strerror(failure), failure);
  }
  FailWithErrno(failure, where, name);
}

// A folder that is missing or cannot be written, which may have happened since
// the dialog took the name: the dialog can answer it by asking for another.
bool FolderInTheWay(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM ||
         error == EROFS;
}

// A creation refused for a folder in the way; under UncheckedIo the failure
// is recorded too, so that the UncheckedIo tells how.
Creation Refused(const std::string& path, std::u32string_view name) {
  if (!Checked()) FailToOpen(path, Operation::Create, name);
  return Creation::Impossible;
}

// How long a file just made waits for a look from outside to let go of it.
constexpr int FreshLockWaitMilliseconds = 200;
constexpr int FreshLockRetryMilliseconds = 5;

// Takes the lock on a file this run is to write; the lock's error, if any, is
// noted for the end of the program.
Creation Locked(int fd, std::u32string_view name, bool justMade) {
  int error = fileops::TakeLock(fd);
  // A file this run has just made can be held only by a look from outside
  // (quorvel --collect probing whether a run holds it), which lets go at
  // once: it is waited for a moment rather than taken for another run.
  for (int waited = 0; error == EWOULDBLOCK && justMade && waited < FreshLockWaitMilliseconds;
       waited += FreshLockRetryMilliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(FreshLockRetryMilliseconds));
    error = fileops::TakeLock(fd);
  }
  if (error == 0) return Creation::Ok;
  if (error == EWOULDBLOCK) return Creation::InUse;
  NoteAtEnd("cannot lock " + text::ToUtf8(name) + ": " + std::strerror(error));
  return Creation::CannotLock;
}

}  // namespace

TextFile::~TextFile() {
  CloseQuietly();
  DropProbe();
}

void TextFile::DropProbe() {
  // Only probed, never written: its close has nothing to report.
  if (probeFd_ >= 0) fileops::CloseQuietly(probeFd_);
  probeFd_ = -1;
  probeName_.clear();
}

void TextFile::CloseQuietly() {
  // Text not yet flushed is dropped on purpose: a record that was never
  // completed must not reach the file half-written.
  pending_.clear();
  // A close on the way out: whatever it reports, what it held is dropped
  // already, and CloseFile is the close whose error counts.
  if (fd_ >= 0 && ownsFd_) fileops::CloseQuietly(fd_);
  // A replacement that did not take the old file's place never stays.
  if (!replacement_.empty()) {
    RemoveOnSignalEnd({});
    fileops::RemoveQuietly(replacement_);
  }
  if (replacedFd_ >= 0) fileops::CloseQuietly(replacedFd_);
  replacement_.clear();
  replaced_.clear();
  replacedFd_ = -1;
  fd_ = -1;
  ownsFd_ = false;
  syncs_ = false;
  mode_ = Mode::Closed;
  reader_.Stop();
}

std::string ReadLineBytes(TextFile& file, std::size_t limit) {
  std::string bytes;
  PassLine(file, limit, [&](char32_t) { bytes += file.PeekBytes(); });
  return bytes;
}

void OpenForReading(TextFile& file, std::u32string_view name) {
  if (Suspended()) return;
  file.CloseQuietly();
  file.name = name;
  if (name.empty()) {
    file.fd_ = STDIN_FILENO;
  } else {
    // Opened and read without blocking, so that a FIFO nobody writes to reads
    // as empty instead of hanging, and one whose writer is silent waits in a
    // way the break key can end.
    const std::string path = text::ToUtf8(name);
    const int fd = fileops::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FailToOpen(path, Operation::Open, name);
    struct stat info {};
    if (fileops::FileStat(fd, info) == 0 && S_ISDIR(info.st_mode)) {
      fileops::CloseQuietly(fd);
      return FailWithErrno(EISDIR, Operation::Open, name);
    }
    file.fd_ = fd;
    file.ownsFd_ = true;
  }
  file.mode_ = TextFile::Mode::Reading;
  file.reader_.Start(file.fd_, file.name, file.stop, &file.observer);
}

Creation TestCreation(TextFile& file, std::u32string_view name, bool eraseAgreed) {
  // Asked again about the same FIFO, the one already open is asked: closing
  // it and opening it anew could leave its reader a moment with no writer.
  if (file.probeName_ != name) file.DropProbe();
  if (name.empty()) return Creation::Ok;
  const std::string path = text::ToUtf8(name);
  struct stat info {};
  if (fileops::Stat(path, info) != 0) {
    // A loop of links, a file where a folder should be, a folder that
    // cannot be searched: nothing can be made there.
    if (errno != ENOENT) return Creation::Impossible;
    // A link that leads nowhere: creating a file exclusively refuses it.
    if (fileops::LinkStat(path, info) == 0) return Creation::Impossible;
    return fileops::FolderWritable(fileops::FolderOf(path)) ? Creation::Ok : Creation::Impossible;
  }
  if (S_ISDIR(info.st_mode)) return Creation::Impossible;
  // Opened without creating or emptying anything, and without waiting: a
  // FIFO nobody reads fails here as it would when created.
  const int fd = file.probeFd_ >= 0
                     ? file.probeFd_
                     : fileops::Open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Creation::Impossible;
  const bool held = fileops::HeldByAnother(fd);
  if (fd == file.probeFd_) {
    if (S_ISREG(info.st_mode)) file.DropProbe();
  } else if (S_ISREG(info.st_mode)) {
    fileops::CloseQuietly(fd);  // only probed
  } else {
    file.probeFd_ = fd;
    file.probeName_ = name;
  }
  if (!eraseAgreed) return Creation::AlreadyExists;
  if (held) return Creation::InUse;
  if (file.overwrite == Overwrite::Replace && S_ISREG(info.st_mode) &&
      !fileops::FolderWritable(fileops::FolderOf(fileops::RealPath(path)))) {
    return Creation::Impossible;
  }
  return Creation::Ok;
}

// Where an existing regular file is to be replaced, starts its replacement:
// a new file beside it, which CloseFile renames over it. False where there is
// no such file to replace, so that the file is written in place.
bool TextFile::StartReplacing(const std::string& path, Creation& result) {
  // Through a symbolic link, the file linked to is the one replaced.
  const std::string target = fileops::RealPath(path);
  struct stat info {};
  if (target.empty() || fileops::Stat(target, info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  result = Creation::Ok;
  // The old file is held while its replacement is written, so that no other
  // run starts writing to it in the meantime.
  replacedFd_ = fileops::Open(target, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (replacedFd_ >= 0) {
    result = Locked(replacedFd_, name, false);
    if (result != Creation::Ok) {
      CloseQuietly();
      return true;
    }
  }
  replaced_ = target;
  const std::string stem = fileops::FolderOf(target) + "/." + fileops::BaseName(target) + ".";
  fd_ = fileops::CreateUnique(stem, replacement_);
  if (fd_ < 0) {
    const int failure = errno;
    CloseQuietly();
    if (FolderInTheWay(failure)) {
      errno = failure;
      result = Refused(stem, name);
    } else {
      FailWithErrno(failure, Operation::Create, name);
      result = Creation::Failed;
    }
    return true;
  }
  RemoveOnSignalEnd(replacement_);
  ownsFd_ = true;
  syncs_ = true;
  mode_ = Mode::Writing;
  // The new file takes the old one's owner where it may (only a privileged
  // process may give a file away, and a file of its own owner is no fault),
  // and its permissions, which must hold.
  static_cast<void>(fileops::ChangeOwner(fd_, info.st_uid, info.st_gid));
  if (fileops::ChangeMode(fd_, info.st_mode & 07777) != 0) {
    FailWithErrno(errno, Operation::Create, name);
    result = Creation::Failed;
  }
  return true;
}

Creation TextFile::CreateNew(const std::string& path) {
  int fd = fileops::Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  std::string temporary;
  if (fd < 0 && errno == EEXIST) {
    if (!eraseAgreed) return Creation::AlreadyExists;
    fd = fileops::CreateUnique(fileops::FolderOf(path) + "/." + fileops::BaseName(path) + ".",
                               temporary);
    if (fd >= 0) {
      // Made writable by its owner only; it gets the permissions a new file
      // of the name would have.
      if (fileops::ChangeMode(fd, 0666 & ~fileops::CreationMask()) != 0) {
        const int failure = errno;
        fileops::CloseQuietly(fd);
        fileops::RemoveQuietly(temporary);
        FailWithErrno(failure, Operation::Create, name);
        return Creation::Failed;
      }
    }
  }
  if (fd < 0) {
    if (FolderInTheWay(errno)) return Refused(path, name);
    FailToOpen(path, Operation::Create, name);
    return Creation::Failed;
  }
  const std::string& made = temporary.empty() ? path : temporary;
  if (const Creation locked = Locked(fd, name, false); locked != Creation::Ok) {
    fileops::CloseQuietly(fd);
    fileops::RemoveQuietly(made);
    return locked;
  }
  if (!temporary.empty() && fileops::Rename(temporary, path) != 0) {
    const int failure = errno;
    fileops::CloseQuietly(fd);
    fileops::RemoveQuietly(temporary);
    FailWithErrno(failure, Operation::Create, name);
    return Creation::Failed;
  }
  fd_ = fd;
  ownsFd_ = true;
  syncs_ = true;
  mode_ = Mode::Writing;
  if (const int error = FolderSyncAfterCreation(path); error != 0) {
    CloseQuietly();
    fileops::RemoveQuietly(path);
    FailUnsynced(error, name, "its folder was not synced");
    return Creation::Failed;
  }
  return Creation::Ok;
}

// The file's entry may not survive a power cut, and its records with it,
// unless its folder is synced: a failure there is the creation's, before
// anything is written to it.
int TextFile::FolderSyncAfterCreation(const std::string& path) {
  const int error = fileops::SyncFolder(fileops::FolderOf(path));
  if (!fileops::FolderSyncUnsupported(error)) return error;
  folderSyncUnsupported_ = true;
  return 0;
}

Creation CreateForWriting(TextFile& file) {
  if (Suspended()) return Creation::Failed;
  file.CloseQuietly();
  file.folderSyncUnsupported_ = false;
  if (file.name.empty()) {
    file.fd_ = STDOUT_FILENO;
    file.mode_ = TextFile::Mode::Writing;
    return Creation::Ok;
  }
  const std::string path = text::ToUtf8(file.name);
  if (file.overwrite == Overwrite::NewFile) return file.CreateNew(path);
  Creation result = Creation::Ok;
  if (file.eraseAgreed && file.overwrite == Overwrite::Replace &&
      file.StartReplacing(path, result)) {
    return result;
  }
  // Opened without waiting, so that a FIFO nobody reads is refused instead
  // of hanging; then writes wait as usual. Never emptied here: an existing
  // file is emptied only once this run holds it, so that the records of
  // another run that holds it are never cut.
  const int flags =
      O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (file.eraseAgreed ? 0 : O_EXCL);
  // The FIFO or device the dialog opened is the one written to.
  const bool probed = file.eraseAgreed && file.probeFd_ >= 0 && file.probeName_ == file.name;
  const int fd = probed ? std::exchange(file.probeFd_, -1) : fileops::Open(path, flags, 0666);
  file.DropProbe();
  if (fd < 0) {
    if (errno == EEXIST && !file.eraseAgreed) return Creation::AlreadyExists;
    if (FolderInTheWay(errno)) return Refused(path, file.name);
    FailToOpen(path, Operation::Create, file.name);
    return Creation::Failed;
  }
  if (const Creation locked = Locked(fd, file.name, !file.eraseAgreed); locked != Creation::Ok) {
    fileops::CloseQuietly(fd);
    // A new file that cannot be locked is not left behind: it was never written.
    if (!file.eraseAgreed) fileops::RemoveQuietly(path);
    return locked;
  }
  // Writes wait as usual from here; a file whose flags cannot be read or set
  // fails as a creation, or a write to a slow reader would fail instead of waiting.
  const int status = fileops::Control(fd, F_GETFL);
  if (status < 0 || fileops::Control(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int failure = errno;
    fileops::CloseQuietly(fd);
    if (!file.eraseAgreed) fileops::RemoveQuietly(path);
    FailWithErrno(failure, Operation::Create, file.name);
    return Creation::Failed;
  }
  file.fd_ = fd;
  file.ownsFd_ = true;
  file.mode_ = TextFile::Mode::Writing;
  struct stat info {};
  if (fileops::FileStat(fd, info) != 0) {
    const int failure = errno;
    file.CloseQuietly();
    if (!file.eraseAgreed) fileops::RemoveQuietly(path);
    FailWithErrno(failure, Operation::Create, file.name);
    return Creation::Failed;
  }
  file.syncs_ = S_ISREG(info.st_mode);
  if (file.syncs_) {
    if (file.eraseAgreed && fileops::Truncate(fd, 0) != 0) {
      FailWithErrno(errno, Operation::Create, file.name);
      return Creation::Failed;
    }
    // The new directory entry must survive a power cut as well as the records.
    if (const int error = file.FolderSyncAfterCreation(path); error != 0) {
      file.CloseQuietly();
      if (!file.eraseAgreed) fileops::RemoveQuietly(path);
      FailUnsynced(error, file.name, "its folder was not synced");
      return Creation::Failed;
    }
  }
  return Creation::Ok;
}

void FlushFile(TextFile& file) {
  if (Suspended() || file.mode_ != TextFile::Mode::Writing) return;
  // A flush reaches a file whole or not at all: when the disk fills up part
  // of the way through, the part that went in is cut off again, so that the
  // file ends with the last complete record instead of a piece of the next.
  const off_t start = fileops::Seek(file.fd_, 0, SEEK_CUR);
  std::size_t done = 0;
  while (done < file.pending_.size()) {
    const ssize_t put =
        fileops::Write(file.fd_, file.pending_.data() + done, file.pending_.size() - done);
    if (put <= 0) {
      const int failure = put == 0 ? ENOSPC : errno;
      if (done > 0 && start >= 0 && fileops::Truncate(file.fd_, start) == 0 &&
          fileops::Seek(file.fd_, start, SEEK_SET) == start) {
        done = 0;
      }
      file.pending_.erase(0, done);
      return FailWithErrno(failure, Operation::Write, file.name);
    }
    done += static_cast<std::size_t>(put);
  }
  file.pending_.clear();
  if (file.syncs_ && fileops::Sync(file.fd_) != 0 && errno != EINVAL) {
    // What the disk holds now is not known: only that it was handed over.
    const int failure = errno;
    FailUnsynced(failure, file.name, "written but not synced");
  }
}

// The replacement, complete and synced, takes the old file's place.
void TextFile::FinishReplacing() {
  if (fileops::Rename(replacement_, replaced_) != 0) {
    const int failure = errno;
    CloseQuietly();
    return FailWithErrno(failure, Operation::Close, name);
  }
  replacement_.clear();
  RemoveOnSignalEnd({});
  const int error = fileops::SyncFolder(fileops::FolderOf(replaced_));
  if (error == 0 || fileops::FolderSyncUnsupported(error)) return;
  // The file is complete and in its place; only the new entry may not
  // survive a power cut, which is a failure all the same.
  const std::u32string failed = name;
  CloseQuietly();
  FailUnsynced(error, failed, "its folder was not synced");
}

void CloseFile(TextFile& file) {
  if (Suspended()) return;
  if (file.mode_ == TextFile::Mode::Writing) {
    FlushFile(file);
    if (Suspended()) return;
  }
  if (file.fd_ >= 0 && file.ownsFd_) {
    file.ownsFd_ = false;
    if (fileops::Close(file.fd_) != 0 && errno != EINTR) {
      const int failure = errno;
      file.CloseQuietly();
      return FailWithErrno(failure, Operation::Close, file.name);
    }
  }
  if (!file.replacement_.empty()) {
    file.FinishReplacing();
    if (Suspended()) return;
  }
  file.CloseQuietly();
}

bool ReadOnToEnd(TextFile& file) {
  struct stat info {};
  if (Suspended() || file.mode_ != TextFile::Mode::Reading ||
      fileops::FileStat(file.fd_, info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  file.reader_.ReadOnToEnd();
  return !Suspended();
}

bool FolderSyncUnsupported(const TextFile& file) {
  return file.folderSyncUnsupported_;
}

int Descriptor(const TextFile& file) {
  return file.mode_ == TextFile::Mode::Writing ? file.fd_ : -1;
}

bool AtEndOfFile(TextFile& file) {
  const char32_t ch = file.Peek();
  return ch == EndOfData || ch == CtrlZ;
}

bool AtEndOfLine(TextFile& file) {
  return file.AtLineStop();
}

void WriteBytes(TextFile& file, std::string_view bytes) {
  if (Suspended() || file.mode_ != TextFile::Mode::Writing) return;
  file.pending_ += bytes;
}

}  // namespace textio
