// A text file: bound to a name, then opened for reading or created for
// writing. Creating never cuts the records of another run: a file is held
// with an advisory lock from its creation to its closing, an existing file is
// emptied only once this run holds it, and a file that replaces another in
// one piece is written beside it and renamed over it when complete (a signal
// that ends the program before then takes the half-written file with it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "screenkit/textio/errors.h"
#include "screenkit/textio/filereader.h"
#include "screenkit/textio/reader.h"

namespace textio {

// What creating a file does to an existing file of its name.
enum class Overwrite : std::uint8_t {
  // Opened, and emptied once this run holds its lock: a data file.
  InPlace,
  // Kept whole until the new file, complete and synced, is renamed over it.
  Replace,
  // Never opened: a new file, created exclusively under the name, or under a
  // temporary name beside an existing file and renamed over it at once, so
  // that neither the old file nor one a link there leads to is written or
  // emptied. A session log.
  NewFile,
};

// Whether a file can be created, or what stands in the way.
enum class Creation : std::uint8_t {
  Ok,
  // A file of that name exists, and nobody agreed to erase it.
  AlreadyExists,
  // Another run holds the file.
  InUse,
  // The file cannot be locked (a file system without locks): it is not
  // written, for another run could write it too. The error is noted for the end.
  CannotLock,
  // The folder is missing or cannot be written, the name is a folder, or the
  // existing file cannot be opened for writing. Under UncheckedIo, a creation
  // refused so also records the failure.
  Impossible,
  // Creating it failed (under UncheckedIo, which holds how).
  Failed,
};

// Lines end at CR LF, CR or LF; a Ctrl-Z ends the file. Closed when destroyed;
// a file that was to replace another and is not complete is removed.
class TextFile final : public Reader {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile() override;

  char32_t Peek() override { return reader_.Peek(); }
  void Advance() override { reader_.Advance(); }
  void PassToLineEnd() override { reader_.PassToLineEnd(); }
  void PassBlanks() override { reader_.PassBlanks(); }
  bool TakePlainInteger(std::int32_t& value) override { return reader_.TakePlainInteger(value); }
  bool AtLineStop() { return reader_.AtLineStop(); }
  std::u32string_view SourceName() const override { return name; }
  // The bytes of the character that Peek shows, exactly as they stand in the file.
  std::string_view PeekBytes() { return reader_.PeekBytes(); }

  std::u32string name;
  Overwrite overwrite = Overwrite::InPlace;
  // The operator agreed to erase an existing file of that name.
  bool eraseAgreed = false;
  // Made between the blocks of a read and while it waits for data: the
  // caller's break check. None: a read is never stopped.
  BreakCheck stop = nullptr;
  // Handed every block a read takes from the file, from its opening on.
  BlockObserver observer;
  // The files that go with this one, each named by this file's name and a
  // suffix (".session.csv"): the output dialog warns of an existing one as of
  // the file itself, and the operator's O agrees to erase them too. The
  // caller creates them.
  std::vector<std::u32string> companionSuffixes;

 private:
  friend void OpenForReading(TextFile&, std::u32string_view);
  friend bool ReadOnToEnd(TextFile&);
  friend Creation CreateForWriting(TextFile&);
  friend Creation TestCreation(TextFile&, std::u32string_view, bool);
  friend void CloseFile(TextFile&);
  friend void FlushFile(TextFile&);
  friend void WriteBytes(TextFile&, std::string_view);
  friend int Descriptor(const TextFile&);
  friend bool FolderSyncUnsupported(const TextFile&);

  enum class Mode { Closed, Reading, Writing };

  void CloseQuietly();
  void DropProbe();
  bool StartReplacing(const std::string& path, Creation& result);
  Creation CreateNew(const std::string& path);
  void FinishReplacing();
  int FolderSyncAfterCreation(const std::string& path);

  Mode mode_ = Mode::Closed;
  int fd_ = -1;
  bool ownsFd_ = false;
  bool syncs_ = false;
  FileReader reader_;
  // Writing: the bytes not yet handed to the file.
  std::string pending_;
  // Replacing: the new file being written, the file it replaces, and that
  // file held open while it is locked.
  std::string replacement_;
  std::string replaced_;
  int replacedFd_ = -1;
  // The existing file TestCreation opened, and its name: kept for the creation.
  int probeFd_ = -1;
  std::u32string probeName_;
  // The folder's file system does not sync folders (EINVAL, ENOTSUP).
  bool folderSyncUnsupported_ = false;
};

// Whether the sync of the folder after this file's creation found that its
// file system does not sync folders, which is no failure but worth a note.
bool FolderSyncUnsupported(const TextFile& file);

// Opens an existing file read-only; an empty name is standard input.
void OpenForReading(TextFile& file, std::u32string_view name);
// The first `limit` characters of the line as the bytes they were read from.
std::string ReadLineBytes(TextFile& file, std::size_t limit);
bool AtEndOfFile(TextFile& file);
bool AtEndOfLine(TextFile& file);
// Where the reading stops early (a Ctrl-Z, a line chosen), reads the rest of
// a regular file to its physical end through the same descriptor, handing
// every block to the observer, so that what the observer saw is the whole
// file as this run read it. The stop check is made between blocks. False,
// with nothing read, for a file that is not a regular one (a pipe, a device
// may never end) or not open for reading.
bool ReadOnToEnd(TextFile& file);

// Whether a file of that name could be created for `file` now, without
// creating or changing anything: as a new file, or, where the operator agreed
// to erase it, over the existing one as `file.overwrite` says. An existing
// file that is not a regular one (a FIFO, a device) stays open in `file` from
// here to its creation: closing it again would tell a FIFO's reader that the
// data has ended.
Creation TestCreation(TextFile& file, std::u32string_view name, bool eraseAgreed);
// Creates the file under its bound name and holds it with an advisory lock
// until it is closed; an empty name is standard output. Where the operator has
// not agreed to erase an existing file, the file is created only if no file
// has the name. Gives Ok, AlreadyExists, InUse, CannotLock, or Impossible
// where the folder is missing or cannot be written (it may have gone since the
// dialog); any other failure ends the program with the run-time error report,
// or under UncheckedIo gives Failed.
[[nodiscard]] Creation CreateForWriting(TextFile& file);
void WriteBytes(TextFile& file, std::string_view bytes);
// Hands everything written so far to the file and waits until it is on disk.
void FlushFile(TextFile& file);
// Closes the file; a file that replaces another takes its place now.
void CloseFile(TextFile& file);
// The descriptor of a file open for writing, for a signal handler's last
// write to it; -1 when it is not open.
int Descriptor(const TextFile& file);

}  // namespace textio
