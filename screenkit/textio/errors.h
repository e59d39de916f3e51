// Run-time errors of the text I/O layer and the end of a program: the code a
// failed file operation ends the program with, the report and the line in
// plain words that go with it, the unchecked mode in which a failure is only
// noted, and the lines for standard error once the run has ended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screenkit/screen.h"

namespace textio {

// Where a failed file operation happened, for the run-time error report.
enum class Operation : std::uint16_t {
  Open = 0x0010,
  Create = 0x0020,
  Read = 0x0030,
  Write = 0x0040,
  Close = 0x0050,
  Token = 0x0060,
};

// The last failure: its code, and what it was in a few words.
struct Failure {
  int code = 0;
  std::string words;
  // The bytes were handed to the file, but its sync (or its folder's)
  // failed: what the disk holds is not known.
  bool unsynced = false;
};
// While one of these lives, a failed operation is recorded for it instead
// of ending the program, and reads and writes do nothing until it is taken.
// The failure is this scope's to take: one left untaken when the scope ends
// is a fault of the caller, which a debug build stops at and a release build
// still tells on standard error at the end, never drops.
class UncheckedIo {
 public:
  UncheckedIo();
  ~UncheckedIo();
  UncheckedIo(const UncheckedIo&) = delete;
  UncheckedIo& operator=(const UncheckedIo&) = delete;

  // Returns and clears the failure recorded (code 0: none).
  [[nodiscard]] Failure Take();
  // The same, its code only.
  [[nodiscard]] int TakeCode() { return Take().code; }

 private:
  bool previous_;
};

// Under UncheckedIo, a failure that has not been read yet halts all input and output.
bool Suspended();
// Whether a failure now ends the program: no UncheckedIo lives.
bool Checked();

// Ends the program with the run-time error report, followed on standard error
// by a line that names the file and says why; under UncheckedIo it only
// records the failure.
void Fail(int code, Operation where, std::u32string_view name, std::string_view reason,
          int errnoValue = 0);
void FailWithErrno(int errnoValue, Operation where, std::u32string_view name);
// A sync of the file or of its folder that failed, as a failed write: `what`
// says which ("written but not synced"), before the system's reason.
void FailUnsynced(int errnoValue, std::u32string_view name, std::string_view what);
// The run-time error code of a failed system call.
int ErrorCodeFor(int errnoValue, Operation where);

// What a run-time error code means, in a few words: "no such file", "disk full".
std::string ErrorText(int code);
// The same for a failed system call, where its error says more than the
// code: "is a folder" rather than "access denied".
std::string ErrorText(int code, int errnoValue);

// A check that may end the run by throwing: the screen's break check.
using BreakCheck = void (*)();

// While one of these lives, every end of the program (EndProgram, and every
// failure that ends it) makes `check` first, so that a pending break ends the
// program with its own code. A program's run holds one; a tool without a
// screen reads and writes its files through this layer without one.
class BreakCheckedEnds {
 public:
  explicit BreakCheckedEnds(BreakCheck check);
  ~BreakCheckedEnds();
  BreakCheckedEnds(const BreakCheckedEnds&) = delete;
  BreakCheckedEnds& operator=(const BreakCheckedEnds&) = delete;

 private:
  BreakCheck previous_;
};

[[noreturn]] void EndProgram(int code);

// A line for standard error once the program has ended and the screen is
// given back, whichever way it ends, without the program's name, which goes
// in front of it then; a line noted already is not noted again.
void NoteAtEnd(std::string_view line);
// The lines noted during the last run, for whoever ends it; forgets them.
std::string TakeEndNotes();

// While one of these lives, should a signal end the program at once (its
// handler exits without unwinding), the lines noted so far go to standard
// error from the handler, each after "`programName`: ", as at any other end.
class NotesOnSignalEnd {
 public:
  explicit NotesOnSignalEnd(std::string_view programName);
  ~NotesOnSignalEnd();
  NotesOnSignalEnd(const NotesOnSignalEnd&) = delete;
  NotesOnSignalEnd& operator=(const NotesOnSignalEnd&) = delete;
};

// The start of a run: no failure pending, checked I/O, no end notes.
void ResetForRun();

}  // namespace textio
