// What the fuzz targets share: a private folder to work in, a model of the
// text-file reading rules written apart from the kit, the key streams typed
// into the scripted backend, and the checks every data file must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/scripted_backend.h"

namespace fuzzsupport {

// A violated invariant: says what and where on standard error, then aborts so
// that libFuzzer keeps the input.
[[noreturn]] void Violation(std::string_view what, std::string_view detail = {});
inline void Require(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) Violation(what, detail);
}

// ------------------------------------------------------------ the work folder

// A fresh folder for this process, removed at exit: under FUZZ_WORK_ROOT,
// else /dev/shm or /tmp.
const std::string& WorkDir();
// Makes the work folder the current directory: the names the fuzzer types are
// then relative, and land there.
void EnterWorkDir();
// Removes everything in the work folder.
void ClearWorkDir();
void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
// The regular files in the work folder, by name.
std::vector<std::string> FilesInWorkDir();

// ------------------------------------------------------------ reading model

// One character as the reading rules see it: its code point, and the bytes it
// was read from.
struct Char {
  char32_t ch;
  std::string_view bytes;
};

// Decodes bytes the way files and the keyboard are read: a well-formed UTF-8
// sequence is one character, any other byte is its code-page-437 character.
// Stops after `limit` characters.
std::vector<Char> DecodeModel(std::string_view bytes, std::size_t limit = SIZE_MAX);

// The lines of a text file as their bytes, line ends removed: a line ends at
// CR LF, CR or LF, and a Ctrl-Z or the physical end ends the file. A last
// line without a line end counts; a line end at the very end adds no line. A
// UTF-8 byte-order mark at the very start belongs to no line.
std::vector<std::string_view> LinesModel(std::string_view bytes);

// The first `limit` characters of `bytes`, as code points / as the bytes they came from.
std::u32string FirstChars(std::string_view bytes, std::size_t limit);
std::string FirstCharBytes(std::string_view bytes, std::size_t limit);

// ------------------------------------------------------------ fuzz inputs

// Splits a fuzz input into `count` sections at the first count - 1 "|||"
// separators; missing sections are empty and the last one takes the rest.
std::vector<std::string_view> Sections(const std::uint8_t* data, std::size_t size,
                                       std::size_t count);

// Types a key section for a whole-program run: the bytes read as UTF-8 (other
// bytes as code page 437), each character one key; LF is Enter, like CR; 0
// and the next character are a key without a character and its scan code; 3
// is Ctrl-C. '/' is never typed, so every file name typed stays a name inside
// the work folder.
void TypeKeys(scripted::ScriptedBackend& backend, std::string_view keys);

// ------------------------------------------------------------ reading output

// Reads a line the programs wrote piece by piece, for the checks of its form.
// The targets use this rather than std::regex, whose code, instrumented like
// the rest, would be taken for coverage of the programs.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}
  // Takes `piece` when the rest starts with it.
  bool Take(std::string_view piece);
  // Takes the digits the rest starts with (at most 9): nothing without one.
  std::optional<long> Number();
  bool AtEnd() const { return rest_.empty(); }
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// ------------------------------------------------------------ checks

// With FUZZ_VERBOSE set, the whole-run targets say how each run ended and
// what it left, for looking at what a seed reaches.
void Note(std::string_view what, std::string_view detail = {});

// Runs a whole program against the backend. A script that runs dry is a
// normal end of a fuzz case; any other end must carry a code the programs
// use, with the run-time error report exactly when it is a file failure.
// Returns the exit code, or nothing when the script ran dry.
std::optional<int> RunToAnEnd(scripted::ScriptedBackend& backend, void (*entry)());

// While one lives, files written may grow only to `section` bytes (its
// leading digits; no digits: no limit), so that a disk filling up at any
// point of a run is fuzzed too. A write past it fails as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::string_view section);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  bool set_ = false;
  unsigned long long previous_ = 0;
};

// Every record of a data file ends in CR LF and has the fixed width of its
// kind (58, 53 or 66 characters, UTF-8), the same kind throughout; its trial
// numbers run 1, 2, 3 ...; its gaps are blank; its response field reads as
// its kind.
void CheckDataFile(std::string_view name, std::string_view bytes);

}  // namespace fuzzsupport
