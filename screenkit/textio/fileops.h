// The operations through which the programs reach the disk. Every open,
// read, write, sync, truncate, rename, link, removal, lock, close, look at a
// file or folder, change of its mode or owner, folder made or listed goes
// through one table, which the system calls fill; a test puts a table of its
// own in their place to cut the power or fail the disk at any point. Only the
// terminal layer, which may not use this one, reaches its terminal and its
// signal pipe directly: neither is on the disk.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace fileops {

struct Operations {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*write)(int fd, const void* bytes, std::size_t size);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t length);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*flock)(int fd, int operation);
  int (*close)(int fd);
  int (*stat)(const char* path, struct stat* info);
  int (*lstat)(const char* path, struct stat* info);
  int (*fstat)(int fd, struct stat* info);
  int (*mkdir)(const char* path, mode_t mode);
  int (*link)(const char* from, const char* to);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  mode_t (*umask)(mode_t mask);
  DIR* (*opendir)(const char* path);
  dirent* (*readdir)(DIR* folder);
  int (*closedir)(DIR* folder);
  int (*fcntl)(int fd, int command, int argument);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*faccessat)(int folderFd, const char* path, int mode, int flags);
  char* (*realpath)(const char* path, char* resolved);
};

// The system's own calls.
[[nodiscard]] const Operations& System();

// Puts `table` in use and returns the table it replaces.
Operations Install(const Operations& table);
// The table in use. Its entries are plain function pointers, the system calls
// themselves unless a test put others in place: a signal handler may call
// them, where the functions below, which take a std::string, may not.
const Operations& InUse();

// The operations, through the table in use. Each returns what its system call
// returns and leaves errno as it does; an interrupted call is made again.
[[nodiscard]] int Open(const std::string& path, int flags, mode_t mode = 0);
[[nodiscard]] ssize_t Read(int fd, void* buffer, std::size_t size);
[[nodiscard]] ssize_t Write(int fd, const void* bytes, std::size_t size);
[[nodiscard]] int Sync(int fd);
[[nodiscard]] int Truncate(int fd, off_t length);
[[nodiscard]] int Rename(const std::string& from, const std::string& to);
[[nodiscard]] int Link(const std::string& from, const std::string& to);
[[nodiscard]] int Remove(const std::string& path);
[[nodiscard]] int Lock(int fd, int operation);
[[nodiscard]] int Close(int fd);
// stat, lstat and fstat.
[[nodiscard]] int Stat(const std::string& path, struct stat& info);
[[nodiscard]] int LinkStat(const std::string& path, struct stat& info);
[[nodiscard]] int FileStat(int fd, struct stat& info);
[[nodiscard]] int MakeFolder(const std::string& path, mode_t mode);
[[nodiscard]] int ChangeMode(int fd, mode_t mode);
[[nodiscard]] int ChangeOwner(int fd, uid_t owner, gid_t group);
// The process's file-creation mask, which is left as it was.
[[nodiscard]] mode_t CreationMask();
// fcntl with an integer argument: F_GETFL, F_SETFL, F_DUPFD_CLOEXEC.
[[nodiscard]] int Control(int fd, int command, int argument = 0);
[[nodiscard]] off_t Seek(int fd, off_t offset, int whence);
// faccessat for the effective user.
[[nodiscard]] int Accessible(const std::string& path, int mode);
// The names in a folder, "." and ".." left out, in the order the folder
// gives them: 0, or the error of opening or reading it.
[[nodiscard]] int ListFolder(const std::string& folder, std::vector<std::string>& names);
// The same with each name's type as the folder tells it (DT_REG, DT_DIR,
// ...; DT_UNKNOWN where the file system does not say), at the same index.
[[nodiscard]] int ListFolder(const std::string& folder, std::vector<std::string>& names,
                             std::vector<unsigned char>& types);
// Closes a descriptor on the way out of something that has failed already or
// only read: its error could tell nothing more.
void CloseQuietly(int fd);
// Removes a file that is to go whatever happens (a half-made file after a
// failure): its error could change nothing.
void RemoveQuietly(const std::string& path);

// The folder that holds the file a path names: "." for a bare name.
std::string FolderOf(const std::string& path);
// The last part of a path: the file's name within its folder.
std::string BaseName(const std::string& path);
// Syncs a folder, so that the entries made or renamed in it survive a power
// cut: 0, or the error of opening or syncing it. A file system that cannot
// sync a folder answers one of those FolderSyncUnsupported tells.
[[nodiscard]] int SyncFolder(const std::string& folder);
// EINVAL and ENOTSUP from a folder's sync: the file system (some network
// ones) does not sync folders at all, which is no failure of this run.
[[nodiscard]] bool FolderSyncUnsupported(int error);
// Whether this process may make and remove entries in the folder.
[[nodiscard]] bool FolderWritable(const std::string& folder);
// The path with every symbolic link followed; empty when it names nothing.
[[nodiscard]] std::string RealPath(const std::string& path);
// The path with every symbolic link followed as far as it leads to something,
// the rest as written, with no "." or ".." left: a name that is yet to be
// made compares equal to one that reaches it another way.
[[nodiscard]] std::string WeaklyCanonical(const std::string& path);

// The longest name, in bytes, the file system of `folder` takes; -1 when
// it does not say.
[[nodiscard]] long NameLengthLimit(const std::string& folder);
// Whether the path names anything, a link itself included.
[[nodiscard]] bool Exists(const std::string& path);

// Takes the advisory lock on an open file without waiting: 0 when taken,
// EWOULDBLOCK when another open file holds it, and any other error of the lock
// as it came (ENOLCK on a file system without locks), never taken for a lock.
[[nodiscard]] int TakeLock(int fd);
// Whether another open file holds the lock on the file `fd` has open; takes nothing.
[[nodiscard]] bool HeldByAnother(int fd);

// Creates a new file, writable by its owner only, under a name no other file
// has: `stem` followed by six letters and digits. Gives the descriptor, -1 on
// failure, and the name in `path` (empty on failure).
[[nodiscard]] int CreateUnique(const std::string& stem, std::string& path);

}  // namespace fileops
