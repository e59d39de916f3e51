/*
 * Passes file and folder calls through a table of function pointers, so that the same code runs on
 * the system's calls or on substitutes. The table in use is one process-wide copy, which Install
 * replaces and the thin wrappers read afresh at each call, several of them inside a loop that
 * repeats an interrupted call. Larger steps are built on these wrappers: listing and syncing
 * folders, resolving paths, advisory locks and creating files under fresh names. ListFolder,
 * SyncFolder and TakeLock hand back the error number itself, with 0 for success, where the thin
 * wrappers leave it in errno.
 */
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
#include <filesystem>
#include <memory>
#include <string_view>

namespace fileops {
namespace {

// The entries are matched to the members of Operations by position alone. Neighbours such as stat
// and lstat have the same signature, so swapping them would still compile and call the wrong one.
// The lambdas capture nothing, which lets them become plain function pointers, and they give the
// variadic open and fcntl a fixed argument list.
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
    [](const char* path, struct stat* info) { return ::stat(path, info); },
    [](const char* path, struct stat* info) { return ::lstat(path, info); },
    [](int fd, struct stat* info) { return ::fstat(fd, info); },
    [](const char* path, mode_t mode) { return ::mkdir(path, mode); },
    [](const char* from, const char* to) { return ::link(from, to); },
    [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
    [](mode_t mask) { return ::umask(mask); },
    [](const char* path) { return ::opendir(path); },
    [](DIR* folder) { return ::readdir(folder); },
    [](DIR* folder) { return ::closedir(folder); },
    [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
    [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); },
    [](int folderFd, const char* path, int mode, int flags) {
      return ::faccessat(folderFd, path, mode, flags);
    },
    [](const char* path, char* resolved) { return ::realpath(path, resolved); },
};

// Filled from a constant before any constructor of a static object runs, so the wrappers work even
// that early.
Operations inUse = SystemCalls;

// Makes a call again for as long as a signal interrupts it.
template <typename Call>
auto Retried(Call call) {
  for (;;) {
    const auto result = call();
    // errno is looked at only after a negative result, since a call that succeeds need not reset
    // it. A read or write interrupted after moving some bytes returns their count and is not
    // repeated: the caller has to go on from there.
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

// The old table is returned as a copy, so handing it to Install again restores the earlier state.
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

int Link(const std::string& from, const std::string& to) {
  return inUse.link(from.c_str(), to.c_str());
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

int Stat(const std::string& path, struct stat& info) {
  return inUse.stat(path.c_str(), &info);
}

int LinkStat(const std::string& path, struct stat& info) {
  return inUse.lstat(path.c_str(), &info);
}

int FileStat(int fd, struct stat& info) {
  return inUse.fstat(fd, &info);
}

int MakeFolder(const std::string& path, mode_t mode) {
  return inUse.mkdir(path.c_str(), mode);
}

int ChangeMode(int fd, mode_t mode) {
  return Retried([&] { return inUse.fchmod(fd, mode); });
}

int ChangeOwner(int fd, uid_t owner, gid_t group) {
  return Retried([&] { return inUse.fchown(fd, owner, group); });
}

mode_t CreationMask() {
  // umask has no form that only reads, so the mask is set to 0 to learn the old one.
  const mode_t mask = inUse.umask(0);
  // Setting the mask cannot fail: the old one is simply put back.
  static_cast<void>(inUse.umask(mask));
  return mask;
}

int Control(int fd, int command, int argument) {
  return Retried([&] { return inUse.fcntl(fd, command, argument); });
}

off_t Seek(int fd, off_t offset, int whence) {
  return inUse.lseek(fd, offset, whence);
}

int Accessible(const std::string& path, int mode) {
  return inUse.faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS);
}

namespace {

// Names are added behind whatever the vectors already hold, and those read before an error stay
// there. `types` may be null; otherwise both vectors must come in with equal lengths for their
// indexes to match.
int ListFolderInto(const std::string& folder, std::vector<std::string>& names,
                   std::vector<unsigned char>* types) {
  DIR* dir = inUse.opendir(folder.c_str());
  if (dir == nullptr) return errno;
  int error = 0;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each round because the work on the previous entry may have set it.
    errno = 0;
    const dirent* entry = inUse.readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
    if (types != nullptr) types->push_back(entry->d_type);
  }
  // A folder only read: its close can tell nothing about what was read.
  static_cast<void>(inUse.closedir(dir));
  return error;
}

}  // namespace

int ListFolder(const std::string& folder, std::vector<std::string>& names) {
  return ListFolderInto(folder, names, nullptr);
}

int ListFolder(const std::string& folder, std::vector<std::string>& names,
               std::vector<unsigned char>& types) {
  return ListFolderInto(folder, names, &types);
}

void CloseQuietly(int fd) {
  static_cast<void>(Close(fd));
}

void RemoveQuietly(const std::string& path) {
  static_cast<void>(Remove(path));
}

// Cuts at the last slash: "a/b.txt" gives "a" and "b.txt" gives ".". For "/b.txt" the slash is at
// 0 and the part before it is empty, so the root is named outright.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int SyncFolder(const std::string& folder) {
  const int fd = Open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  // errno is saved here because the close below may overwrite it.
  const int error = Sync(fd) == 0 ? 0 : errno;
  // Only read: the sync above has said all there is to say.
  CloseQuietly(fd);
  return error;
}

bool FolderSyncUnsupported(int error) {
  // POSIX lets ENOTSUP and EOPNOTSUPP be one value or two, so both are tested.
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}

bool FolderWritable(const std::string& folder) {
  struct stat info {};
  // Asked for the effective user, as the creation itself will be.
  return Stat(folder, info) == 0 && S_ISDIR(info.st_mode) && Accessible(folder, W_OK | X_OK) == 0;
}

std::string RealPath(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it must go back through
  // free. A substitute in the table has to allocate the same way.
  const std::unique_ptr<char, void (*)(void*)> real(inUse.realpath(path.c_str(), nullptr),
                                                    std::free);
  return real ? std::string(real.get()) : std::string();
}

// Moves names from the end of `head` to the front of `rest` until `head` resolves. With /tmp/link
// leading to /data and no "new" in it, "/tmp/link/new/x.txt" fails, then "/tmp/link/new" fails,
// then "/tmp/link" gives "/data", and joined with "new/x.txt" that makes "/data/new/x.txt".
std::string WeaklyCanonical(const std::string& path) {
  std::filesystem::path head = std::filesystem::path(path).lexically_normal();
  std::filesystem::path rest;
  for (;;) {
    // A relative path whose names have all been moved leaves `head` empty, which stands for the
    // current folder.
    const std::string real = RealPath(head.empty() ? std::string(".") : head.string());
    if (!real.empty()) return (std::filesystem::path(real) / rest).lexically_normal().string();
    // The root is its own parent, so without this test a root that does not resolve would keep the
    // loop running for ever.
    if (head.empty() || head == head.root_path()) return (head / rest).lexically_normal().string();
    rest = rest.empty() ? head.filename() : head.filename() / rest;
    head = head.parent_path();
  }
}

long NameLengthLimit(const std::string& folder) {
  // Asked of the system directly, so an installed table does not change the answer.
  return ::pathconf(folder.c_str(), _PC_NAME_MAX);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return LinkStat(path, info) == 0;
}

int TakeLock(int fd) {
  return Lock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

// Must not be given a descriptor that holds the lock itself: flock would convert that lock to a
// shared one, and the unlock would then drop it.
bool HeldByAnother(int fd) {
  // A shared lock: two runs that ask at the same moment do not see each other.
  if (Lock(fd, LOCK_SH | LOCK_NB) == 0) {
    // Dropped again at once; should that fail, the close that follows drops it.
    static_cast<void>(Lock(fd, LOCK_UN));
    return false;
  }
  return errno == EWOULDBLOCK;
}

int CreateUnique(const std::string& stem, std::string& path) {
  static constexpr std::string_view Letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::uint64_t state = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The state carries over from call to call and is mixed with the time and process number, so two
  // processes starting at the same instant still begin from different values.
  state ^= static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(now.tv_sec) << 20 ^
           static_cast<std::uint64_t>(::getpid()) << 40;
  constexpr int Attempts = 100;
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    path = stem;
    for (int i = 0; i < 6; ++i) {
      // One step of a 64-bit linear congruential generator per letter.
      state = state * 6364136223846793005u + 1442695040888963407u;
      // The low bits of such a generator repeat after short cycles, so the letter is drawn from
      // the upper 31.
      path += Letters[(state >> 33) % Letters.size()];
    }
    // O_EXCL makes the check for an existing name and the creation one step, so no other process
    // can slip in between.
    const int fd = Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Only a name already taken is worth another try; any other error would meet the next name
    // too. errno still holds the reason when -1 is returned.
    if (errno != EEXIST) break;
  }
  path.clear();
  return -1;
}

}  // namespace fileops
