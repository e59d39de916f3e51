/*
 * Swaps the program's file operations for wrappers that act on the real files while modelling
 * which data has reached the disk. The constructor records the folder's state and installs a table
 * of plain functions, which reach the single live disk through one shared pointer. A counted call
 * first passes the power-cut check, then possibly an injected failure, and then goes to the
 * system. Successful syncs alone move the durable state forward: a folder sync updates which names
 * exist, a file sync the bytes held under an inode. Once the power is cut that state is frozen,
 * though calls still reach the real files.
 */
#include "support/fake_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "screenkit/textio/fileops.h"

namespace fakedisk {
namespace {

FakeDisk* active = nullptr;

const fileops::Operations& Real() {
  return fileops::System();
}

// The bytes of the file that `fd` has open, whatever it was opened for.
std::string BytesOf(int fd) {
  // Opening through /proc gives a new file description, so reading starts at offset 0, works even
  // if `fd` is write-only, and leaves the offset of `fd` alone.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes;
  if (in < 0) return bytes;
  char block[65536];
  for (ssize_t got; (got = ::read(in, block, sizeof block)) > 0;)
    bytes.append(block, static_cast<std::size_t>(got));
  ::close(in);
  return bytes;
}

std::string BytesAt(const std::string& path) {
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {};
  std::string bytes = BytesOf(in);
  ::close(in);
  return bytes;
}

}  // namespace

// Throws only on the call that makes the cut. If an unlink or close had already noted it, later
// operations pass through without an exception.
void FakeDisk::Count() {
  const bool wasCut = cut_;
  CountQuietly();
  if (cut_ && !wasCut) throw PowerCut{};
}

void FakeDisk::CountQuietly() {
  // With the cut set before operation 3, two operations take place and the third trips here,
  // before its real call. A `cutBefore_` of 0 matches nothing, since the count is incremented
  // before it is compared.
  if (cut_ || ++operations_ != cutBefore_) return;
  // Set before the hook runs, so that file operations made by the hook itself are neither counted
  // nor failed.
  cut_ = true;
  if (atCut_) atCut_();
}

FakeDisk::FakeDisk(std::string folder) : folder_(std::move(folder)) {
  // The installed functions capture nothing and find their disk through `active`, so a second disk
  // would take over the calls of the first.
  if (active != nullptr) throw std::logic_error("one fake disk at a time");
  struct stat info {};
  if (::stat(folder_.c_str(), &info) != 0) throw std::runtime_error("no folder " + folder_);
  device_ = info.st_dev;
  inode_ = info.st_ino;
  SnapshotEntries();
  for (const auto& [name, inode] : durableEntries_)
    durableBytes_[inode] = BytesAt(folder_ + "/" + name);
  active = this;
  fileops::Operations table = Real();
  // These initializers are positional and must follow the order in which Operations declares its
  // fields.
  const fileops::Operations counted{
      [](const char* path, int flags, mode_t mode) {
        active->Count();
        return Real().open(path, flags, mode);
      },
      &FakeDisk::Read,
      &FakeDisk::Write,
      &FakeDisk::Sync,
      [](int fd, off_t length) {
        active->Count();
        return Real().ftruncate(fd, length);
      },
      [](const char* from, const char* to) {
        active->Count();
        return Real().rename(from, to);
      },
      // A removal and a close may come from a destructor while the program
      // unwinds: they only note the cut.
      [](const char* path) {
        active->CountQuietly();
        return Real().unlink(path);
      },
      [](int fd, int operation) {
        active->Count();
        // With `times` 2, two locks fail, the second clears the error, and the third goes through.
        // With 0 the countdown is skipped and the failure lasts.
        if (active->lockError_ != 0 && !active->cut_) {
          errno = active->lockError_;
          if (active->lockFailures_ > 0 && --active->lockFailures_ == 0) active->lockError_ = 0;
          return -1;
        }
        return Real().flock(fd, operation);
      },
      [](int fd) {
        active->CountQuietly();
        return Real().close(fd);
      },
  };
  table.open = counted.open;
  table.read = counted.read;
  table.write = counted.write;
  table.fsync = counted.fsync;
  table.ftruncate = counted.ftruncate;
  table.rename = counted.rename;
  table.unlink = counted.unlink;
  table.flock = counted.flock;
  table.close = counted.close;
  // The calls that only look, make a folder or change a mode are not
  // counted (a power cut before one is one before the next counted call),
  // but each can be made to fail.
  table.stat = [](const char* path, struct stat* info) {
    return active->Injected(Call::Stat) ? -1 : Real().stat(path, info);
  };
  table.lstat = [](const char* path, struct stat* info) {
    return active->Injected(Call::LinkStat) ? -1 : Real().lstat(path, info);
  };
  table.fstat = [](int fd, struct stat* info) {
    return active->Injected(Call::FileStat) ? -1 : Real().fstat(fd, info);
  };
  table.mkdir = [](const char* path, mode_t mode) {
    return active->Injected(Call::MakeFolder) ? -1 : Real().mkdir(path, mode);
  };
  table.link = [](const char* from, const char* to) {
    // Counted before the injection is looked at, so a cut due at this call wins over an injected
    // error.
    active->Count();
    return active->Injected(Call::Link) ? -1 : Real().link(from, to);
  };
  table.fchmod = [](int fd, mode_t mode) {
    return active->Injected(Call::ChangeMode) ? -1 : Real().fchmod(fd, mode);
  };
  table.fchown = [](int fd, uid_t owner, gid_t group) {
    return active->Injected(Call::ChangeOwner) ? -1 : Real().fchown(fd, owner, group);
  };
  table.opendir = [](const char* path) {
    return active->Injected(Call::OpenFolder) ? nullptr : Real().opendir(path);
  };
  table.readdir = [](DIR* folder) {
    return active->Injected(Call::ReadFolder) ? nullptr : Real().readdir(folder);
  };
  table.fcntl = [](int fd, int command, int argument) {
    return active->Injected(Call::Control) ? -1 : Real().fcntl(fd, command, argument);
  };
  table.lseek = [](int fd, off_t offset, int whence) {
    return active->Injected(Call::Seek) ? off_t{-1} : Real().lseek(fd, offset, whence);
  };
  fileops::Install(table);
}

bool FakeDisk::Injected(Call call) {
  if (cut_) return false;
  Injection& injection = injections_[static_cast<std::size_t>(call)];
  // Calls are numbered only while an error is set. With `nth` 2 the first passes, the second fails
  // and the third passes again.
  if (injection.error == 0) return false;
  ++injection.calls;
  if (injection.nth != 0 && injection.calls != injection.nth) return false;
  errno = injection.error;
  return true;
}

FakeDisk::~FakeDisk() {
  // The system's table goes back before `active` is cleared, because the wrappers dereference it.
  fileops::Install(fileops::System());
  active = nullptr;
}

// `n` is compared with a count that runs from the disk's construction and is not reset here.
void FakeDisk::FailWrite(int n, int error, std::size_t written) {
  failWrite_ = n;
  writeError_ = error;
  written_ = written;
}

void FakeDisk::SnapshotEntries() {
  durableEntries_.clear();
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link is left out even when it points to a regular
    // file.
    if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      durableEntries_[entry.path().filename().string()] = info.st_ino;
    }
  }
}

ssize_t FakeDisk::Read(int fd, void* buffer, std::size_t size) {
  active->Count();
  // Reads are numbered only while a hook is set, so its first call gets 1 whatever was read
  // earlier.
  if (!active->cut_ && active->onRead_) active->onRead_(++active->reads_);
  return Real().read(fd, buffer, size);
}

// Goes by the name the open file has now, so one renamed while open counts under its new name.
// Only the last path component is compared.
bool FakeDisk::Counted(int fd) const {
  if (countedFile_.empty()) return true;
  std::error_code error;
  const std::filesystem::path file =
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  return !error && file.filename() == countedFile_;
}

ssize_t FakeDisk::Write(int fd, const void* bytes, std::size_t size) {
  FakeDisk& disk = *active;
  disk.Count();
  if (disk.cut_ || !disk.Counted(fd)) return Real().write(fd, bytes, size);
  ++disk.writes_;
  if (disk.failNextWrite_) {
    disk.failNextWrite_ = false;
    errno = disk.writeError_;
    return -1;
  }
  if (disk.writes_ != disk.failWrite_) return Real().write(fd, bytes, size);
  if (disk.written_ == 0) {
    errno = disk.writeError_;
    return -1;
  }
  // For a failure at write 2 with 5 bytes, that write returns at most 5, as a full disk would, and
  // the next counted write fails. With error 0 it is just a short write.
  disk.failNextWrite_ = disk.writeError_ != 0;
  return Real().write(fd, bytes, std::min(size, disk.written_));
}

int FakeDisk::Sync(int fd) {
  FakeDisk& disk = *active;
  disk.Count();
  if (disk.cut_) return Real().fsync(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Real().fsync(fd);
  if (S_ISDIR(info.st_mode) && disk.Injected(Call::FolderSync)) return -1;
  // The sync count advances only for regular files that pass the name filter. A failed sync
  // returns before the durable state is touched, so the bytes of the last good one stand.
  if (S_ISREG(info.st_mode) && disk.Counted(fd) && ++disk.syncs_ == disk.failSync_) {
    errno = disk.syncError_;
    return -1;
  }
  const int result = Real().fsync(fd);
  if (result != 0) return result;
  if (S_ISDIR(info.st_mode) && info.st_dev == disk.device_ && info.st_ino == disk.inode_) {
    disk.SnapshotEntries();
  } else if (S_ISREG(info.st_mode)) {
    disk.durableBytes_[info.st_ino] = BytesOf(fd);
  }
  return result;
}

// Joins names to bytes by inode. After a synced temporary file is renamed over another, the old
// name still yields the old bytes until the folder is synced.
std::map<std::string, std::string> FakeDisk::AfterPowerCut() const {
  std::map<std::string, std::string> files;
  for (const auto& [name, inode] : durableEntries_) {
    // An entry whose file was never synced holds nothing.
    const auto bytes = durableBytes_.find(inode);
    files[name] = bytes == durableBytes_.end() ? std::string() : bytes->second;
  }
  return files;
}

}  // namespace fakedisk
