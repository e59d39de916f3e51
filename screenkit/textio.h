// Keyboard lines, text files, field output and the end of a program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "screenkit/screen.h"

namespace textio {

inline constexpr char32_t CarriageReturn = 13;
inline constexpr char32_t LineFeed = 10;
inline constexpr char32_t CtrlZ = 26;
// What a reader sees past the physical end of its data.
inline constexpr char32_t EndOfData = 0x110000;

// The longest line the keyboard editor keeps.
inline constexpr std::size_t KeyboardLineLimit = 126;

// A source of characters: the keyboard, or a text file opened for reading.
class Reader {
 public:
  virtual ~Reader() = default;
  // The next character, not taken; a line end reads as CarriageReturn.
  virtual char32_t Peek() = 0;
  // Takes the character that Peek shows; a line end is taken whole.
  virtual void Advance() = 0;
  // Passes over the rest of the line up to its end, a Ctrl-Z or the end of
  // the data, none of which it takes.
  virtual void PassToLineEnd();
  // Passes over characters up to code 32 within the line: it stops before the
  // line end, a Ctrl-Z, the end of the data and any character above 32.
  virtual void PassBlanks();
  // The name of the file read, for the report of a failure; empty for the keyboard.
  virtual std::u32string_view SourceName() const { return {}; }
};

// The keyboard as a source: a line is edited at the cursor when a read needs one.
Reader& Keyboard();

// Forgets any partly read keyboard line and the line kept for recall.
void ResetKeyboard();
// The start of a run: the keyboard reset, no failure pending, checked I/O.
void ResetForRun();

// What creating a file does to an existing file of its name.
enum class Overwrite : std::uint8_t {
  // Opened, and emptied once this run holds its lock: a data file.
  InPlace,
  // Kept whole until the new file, complete and synced, is renamed over it.
  Replace,
};

// Whether a file can be created, or what stands in the way.
enum class Creation : std::uint8_t {
  Ok,
  // A file of that name exists, and nobody agreed to erase it.
  AlreadyExists,
  // Another run holds the file.
  InUse,
  // The folder is missing or cannot be written, the name is a folder, or the
  // existing file cannot be opened for writing.
  Impossible,
  // Creating it failed (under UncheckedIo; LastError tells how).
  Failed,
};

// The bytes a text file is read by at a time.
inline constexpr std::size_t ReadBlockSize = 65536;

// A text file: bound to a name, then opened for reading or created for writing.
// Lines end at CR LF, CR or LF; a Ctrl-Z ends the file. Closed when destroyed;
// a file that was to replace another and is not complete is removed.
class TextFile final : public Reader {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile() override;

  char32_t Peek() override;
  void Advance() override;
  void PassToLineEnd() override;
  void PassBlanks() override;
  std::u32string_view SourceName() const override { return name; }
  // The bytes of the character that Peek shows, exactly as they stand in the file.
  std::string_view PeekBytes();

  std::u32string name;
  Overwrite overwrite = Overwrite::InPlace;
  // The operator agreed to erase an existing file of that name.
  bool eraseAgreed = false;

 private:
  friend void OpenForReading(TextFile&, std::u32string_view);
  friend Creation CreateForWriting(TextFile&);
  friend Creation TestCreation(TextFile&, std::u32string_view, bool);
  friend void CloseFile(TextFile&);
  friend void FlushFile(TextFile&);
  friend void WriteBytes(TextFile&, std::string_view);
  friend int Descriptor(const TextFile&);

  enum class Mode { Closed, Reading, Writing };

  void Decode();
  bool Refill();
  void CloseQuietly();
  void DropProbe();
  bool StartReplacing(const std::string& path, Creation& result);
  void FinishReplacing();

  Mode mode_ = Mode::Closed;
  int fd_ = -1;
  bool ownsFd_ = false;
  bool syncs_ = false;
  // Reading: a window of the file, and the character decoded at its front.
  std::array<char, ReadBlockSize> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool physicalEnd_ = false;
  bool atStart_ = false;
  bool decoded_ = false;
  char32_t next_ = EndOfData;
  std::size_t nextLength_ = 0;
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
};

std::u32string ReadLineBounded(Reader& source, std::size_t limit);
// The first `limit` characters of the line as the bytes they were read from.
std::string ReadLineBytes(TextFile& file, std::size_t limit);
char32_t ReadFirstChar(Reader& source);
// An integer token; a bad token is consumed and is error 106.
std::int32_t ReadIntegerToken(Reader& source);
// The token rules: optional sign, then decimal digits (32-bit range) or "$"
// and hexadecimal digits (32 bits).
bool ParseIntegerToken(std::u32string_view token, std::int32_t& value);
// Passes over blanks and other characters up to code 32 within the line.
void SkipBlanks(Reader& source);

// Opens an existing file read-only; an empty name is standard input.
void OpenForReading(TextFile& file, std::u32string_view name);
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
// has the name. Gives Ok, AlreadyExists or InUse; any other failure ends the
// program with the run-time error report, or under UncheckedIo gives Failed.
[[nodiscard]] Creation CreateForWriting(TextFile& file);
// Closes the file; a file that replaces another takes its place now.
void CloseFile(TextFile& file);
// The descriptor of a file open for writing; -1 when it is not open.
int Descriptor(const TextFile& file);
bool AtEndOfFile(TextFile& file);
bool AtEndOfLine(TextFile& file);
// Hands everything written so far to the file and waits until it is on disk.
void FlushFile(TextFile& file);

// The screen as a target of the field writers.
struct ConsoleTarget {};
inline constexpr ConsoleTarget Console{};

void WriteText(TextFile& file, std::u32string_view text, int width);
void WriteInteger(TextFile& file, long value, int width);
void WriteInteger(ConsoleTarget, long value, int width);
void WriteReal(TextFile& file, double value, int width, int decimals);
void WriteLineEnd(TextFile& file);
void WriteLineEnd(ConsoleTarget);
void WriteBytes(TextFile& file, std::string_view bytes);

std::u32string FormatInteger(long value, int width);
std::u32string FormatReal(double value, int width, int decimals);

// While one of these lives, a failed operation sets LastError instead of
// ending the program, and reads and writes do nothing until it is read.
class UncheckedIo {
 public:
  UncheckedIo();
  ~UncheckedIo();
  UncheckedIo(const UncheckedIo&) = delete;
  UncheckedIo& operator=(const UncheckedIo&) = delete;

 private:
  bool previous_;
};

// Returns and clears the code of the last failure (0: none).
int LastError();

[[noreturn]] void EndProgram(int code);
// What a run-time error code means, in a few words: "no such file", "disk full".
std::string ErrorText(int code);

// A line for standard error once the program has ended and the screen is
// given back, whichever way it ends.
void NoteAtEnd(std::string_view line);
// The lines noted during the last run, for whoever ends it; forgets them.
std::string TakeEndNotes();

}  // namespace textio
