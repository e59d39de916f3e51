// A disk for in-process tests, put in place of the kit's file operations: it
// passes every operation on to the real files, counts them, and keeps for one
// folder what a power cut would leave of it, which is only what was synced: a
// file's bytes as of its last fsync, the folder's entries as of its last one.
// It can cut the power before any operation and fail any write or sync.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

namespace fakedisk {

// Thrown out of the operation the power was cut before; from then on every
// operation passes through uncounted, so that the program can unwind.
struct PowerCut {};

// The calls besides opening, reading, writing, syncing and locking that a
// test can make fail.
enum class Call {
  Stat,
  LinkStat,
  FileStat,
  MakeFolder,
  Link,
  ChangeMode,
  ChangeOwner,
  OpenFolder,
  ReadFolder,
  Control,
  Seek,
  FolderSync,  // the fsync of a folder
  Count
};

class FakeDisk {
 public:
  // Watches `folder`, whose files as they are now count as on disk.
  explicit FakeDisk(std::string folder);
  // Puts the system's operations back.
  ~FakeDisk();
  FakeDisk(const FakeDisk&) = delete;
  FakeDisk& operator=(const FakeDisk&) = delete;

  // The power goes before operation `n` (counted from 1) takes place;
  // `atCut` is called then, to note what the program had shown by that time.
  void CutPowerBefore(int n, std::function<void()> atCut = {}) {
    cutBefore_ = n;
    atCut_ = std::move(atCut);
  }
  // Write number `n` (counted from 1) puts only `written` bytes in and then,
  // unless `error` is 0, fails with `error`: this write when it wrote
  // nothing, else the next one.
  void FailWrite(int n, int error, std::size_t written = 0);
  // Sync number `n` of a regular file fails with `error`.
  void FailSync(int n, int error) {
    failSync_ = n;
    syncError_ = error;
  }
  // Counts for FailWrite and FailSync only the writes and syncs of the file of
  // that name, so that other files written meanwhile do not shift the count.
  void CountWritesOf(std::string fileName) { countedFile_ = std::move(fileName); }
  // Every lock taken or asked about from now on fails with `error` (ENOLCK:
  // a file system without locks); 0 lets them through again. With `times`,
  // only that many fail, and the trouble passes.
  void FailLocks(int error, int times = 0) {
    lockError_ = error;
    lockFailures_ = times;
  }
  // Call `call` number `nth` (counted from 1; 0: every one) fails with `error`.
  void FailCall(Call call, int error, int nth = 0) {
    injections_[static_cast<std::size_t>(call)] = Injection{error, nth, 0};
  }
  // Called before every read with its number (from 1).
  void OnRead(std::function<void(int)> hook) { onRead_ = std::move(hook); }

  int Operations() const { return operations_; }
  int Writes() const { return writes_; }
  bool PowerWasCut() const { return cut_; }

  // The folder's regular files as a power cut now would leave them: name to bytes.
  std::map<std::string, std::string> AfterPowerCut() const;

 private:
  static ssize_t Write(int fd, const void* bytes, std::size_t size);
  static int Sync(int fd);
  bool Counted(int fd) const;
  static ssize_t Read(int fd, void* buffer, std::size_t size);
  // Counts an operation, and cuts the power before it if it is the one:
  // throws PowerCut, or only notes the cut.
  void Count();
  void CountQuietly();
  void SnapshotEntries();
  bool Injected(Call call);

  struct Injection {
    int error = 0;
    int nth = 0;
    int calls = 0;
  };
  std::array<Injection, static_cast<std::size_t>(Call::Count)> injections_{};

  std::string folder_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::map<std::string, ino_t> durableEntries_;
  std::map<ino_t, std::string> durableBytes_;
  int operations_ = 0;
  int cutBefore_ = 0;
  std::function<void()> atCut_;
  bool cut_ = false;
  std::string countedFile_;
  int writes_ = 0;
  int failWrite_ = 0;
  int writeError_ = 0;
  std::size_t written_ = 0;
  bool failNextWrite_ = false;
  int syncs_ = 0;
  int failSync_ = 0;
  int syncError_ = 0;
  int reads_ = 0;
  int lockError_ = 0;
  int lockFailures_ = 0;  // 0: every lock fails
  std::function<void(int)> onRead_;
};

}  // namespace fakedisk
