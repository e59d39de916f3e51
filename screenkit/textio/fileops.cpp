#include "screenkit/textio/fileops.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace fileops {
namespace {

constexpr Operations SystemCalls{
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); },
    [](int fd, const void* bytes, std::size_t size) { return ::write(fd, bytes, size); },
    [](int fd) { return ::fsync(fd); },
    [](int fd, off_t length) { return ::ftruncate(fd, length); },
    [](const char* from, const char* to) { return std::rename(from, to); },
    [](const char* path) { return ::unlink(path); },
    [](int fd, int operation) { return ::flock(fd, operation); },
    [](int fd) { return ::close(fd); },
};

Operations inUse = SystemCalls;

// Makes a call again for as long as a signal interrupts it.
template <typename Call>
auto Retried(Call call) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

}  // namespace

const Operations& System() {
  return SystemCalls;
}

const Operations& InUse() {
  return inUse;
}

Operations Install(const Operations& table) {
  const Operations previous = inUse;
  inUse = table;
  return previous;
}

int Open(const std::string& path, int flags, mode_t mode) {
  return Retried([&] { return inUse.open(path.c_str(), flags, mode); });
}

ssize_t Read(int fd, void* buffer, std::size_t size) {
  return Retried([&] { return inUse.read(fd, buffer, size); });
}

ssize_t Write(int fd, const void* bytes, std::size_t size) {
  return Retried([&] { return inUse.write(fd, bytes, size); });
}

int Sync(int fd) {
  return Retried([&] { return inUse.fsync(fd); });
}

int Truncate(int fd, off_t length) {
  return Retried([&] { return inUse.ftruncate(fd, length); });
}

int Rename(const std::string& from, const std::string& to) {
  return inUse.rename(from.c_str(), to.c_str());
}

int Remove(const std::string& path) {
  return inUse.unlink(path.c_str());
}

int Lock(int fd, int operation) {
  return Retried([&] { return inUse.flock(fd, operation); });
}

int Close(int fd) {
  // A close that a signal interrupts has closed the descriptor all the same:
  // it is not made again.
  return inUse.close(fd);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void SyncFolder(const std::string& folder) {
  const int fd = Open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  Sync(fd);
  Close(fd);
}

bool FolderWritable(const std::string& folder) {
  struct stat info {};
  // Asked for the effective user, as the creation itself will be.
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string RealPath(const std::string& path) {
  const std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
  return real ? std::string(real.get()) : std::string();
}

int MakeFolder(const std::string& path, mode_t mode) {
  return ::mkdir(path.c_str(), mode);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

int TakeLock(int fd) {
  return Lock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

bool HeldByAnother(int fd) {
  // A shared lock: two runs that ask at the same moment do not see each other.
  if (Lock(fd, LOCK_SH | LOCK_NB) == 0) {
    Lock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

int CreateUnique(const std::string& stem, std::string& path) {
  static constexpr std::string_view Letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::uint64_t state = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  state ^= static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(now.tv_sec) << 20 ^
           static_cast<std::uint64_t>(::getpid()) << 40;
  constexpr int Attempts = 100;
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    path = stem;
    for (int i = 0; i < 6; ++i) {
      // One step of a 64-bit linear congruential generator per letter.
      state = state * 6364136223846793005u + 1442695040888963407u;
      path += Letters[(state >> 33) % Letters.size()];
    }
    const int fd = Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  path.clear();
  return -1;
}

}  // namespace fileops
