// The operations through which the kit reaches the disk. Every open, read,
// write, sync, truncate, rename, removal, lock and close of a text file goes
// through one table, which the system calls fill; a test puts a table of its
// own in their place to cut the power or fail the disk at any point.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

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
};

// The system's own calls.
const Operations& System();

// Puts `table` in use and returns the table it replaces.
Operations Install(const Operations& table);
// The table in use. Its entries are plain function pointers, the system calls
// themselves unless a test put others in place: a signal handler may call
// them, where the functions below, which take a std::string, may not.
const Operations& InUse();

// The operations, through the table in use. Each returns what its system call
// returns and leaves errno as it does; an interrupted call is made again.
int Open(const std::string& path, int flags, mode_t mode = 0);
ssize_t Read(int fd, void* buffer, std::size_t size);
ssize_t Write(int fd, const void* bytes, std::size_t size);
int Sync(int fd);
int Truncate(int fd, off_t length);
int Rename(const std::string& from, const std::string& to);
int Remove(const std::string& path);
int Lock(int fd, int operation);
int Close(int fd);

// The folder that holds the file a path names: "." for a bare name.
std::string FolderOf(const std::string& path);
// The last part of a path: the file's name within its folder.
std::string BaseName(const std::string& path);
// Syncs a folder, so that the entries made or renamed in it survive a power cut.
void SyncFolder(const std::string& folder);
// Whether this process may make and remove entries in the folder.
bool FolderWritable(const std::string& folder);
// The path with every symbolic link followed; empty when it names nothing.
std::string RealPath(const std::string& path);

// Makes a folder; 0, or -1 with errno as mkdir leaves it.
int MakeFolder(const std::string& path, mode_t mode = 0777);
// Whether the path names anything, a link itself included.
bool Exists(const std::string& path);

// Takes the advisory lock on an open file without waiting: 0 when taken,
// EWOULDBLOCK when another open file holds it, and any other error of the lock
// as it came (ENOLCK on a file system without locks), never taken for a lock.
int TakeLock(int fd);
// Whether another open file holds the lock on the file `fd` has open; takes nothing.
bool HeldByAnother(int fd);

// Creates a new file, writable by its owner only, under a name no other file
// has: `stem` followed by six letters and digits. Gives the descriptor, -1 on
// failure, and the name in `path` (empty on failure).
int CreateUnique(const std::string& stem, std::string& path);

}  // namespace fileops
