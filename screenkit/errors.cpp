/*
 * Turns an I/O failure into a numeric code with words for it, then either ends the run or keeps
 * the failure for the caller. Fail decides by the shared state `io`: with checking on, it throws a
 * ProgramEnd through EndWith; inside an UncheckedIo scope it stores the failure until LastError or
 * TakeFailure collects it. Notes for the end of the run gather in the same state, so ResetForRun
 * has to come before a run begins.
 */
#include "screenkit/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "screenkit/text.h"

namespace textio {
namespace {

struct IoState {
  bool checked = true;
  // A code of 0 means that no failure is held.
  Failure last;
  std::string endNotes;  // lines for standard error once the run has ended
};

IoState io;
BreakCheck breakCheck = nullptr;

std::string RunTimeReport(int code, Operation where) {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03d at 0001:%04X.\r\n", code,
                static_cast<unsigned>(where));
  return line;
}

// The same failure in plain words, for standard error: what was done to which file, and why.
std::string Complaint(Operation where, std::u32string_view name, std::string_view reason) {
  // Only consulted for an empty name, which stands for a standard stream.
  const bool output = where == Operation::Create || where == Operation::Write;
  std::string line;
  switch (where) {
    case Operation::Open:
      line = "cannot open ";
      break;
    case Operation::Create:
      line = "cannot create ";
      break;
    case Operation::Write:
      line = "cannot write ";
      break;
    case Operation::Close:
      line = "cannot close ";
      break;
    default:
      line = "cannot read ";
  }
  line += name.empty() ? (output ? "standard output" : "standard input") : text::ToUtf8(name);
  line += ": ";
  line += reason;
  return line;
}

[[noreturn]] void EndWith(screen::ProgramEnd end) {
  // The check comes first because it may throw an end of its own; a pending break then wins over
  // `end`.
  if (breakCheck != nullptr) breakCheck();
  throw end;
}

}  // namespace

// The errno decides first, and the operation only settles values not listed: EIO gives 161 on
// Read, 160 on Write or Close and 162 on Open.
int ErrorCodeFor(int errnoValue, Operation where) {
  switch (errnoValue) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EEXIST:
    case ENXIO:
    case EBUSY:
      return 5;
    case EBADF:
      return 6;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return 101;
    default:
      break;
  }
  switch (where) {
    case Operation::Read:
      return 161;  // device read fault
    case Operation::Write:
    case Operation::Close:
      return 160;  // device write fault
    default:
      return 162;  // hardware failure
  }
}

void Fail(int code, Operation where, std::u32string_view name, std::string_view reason,
          int errnoValue) {
  if (!io.checked) {
    // The first failure is kept and later ones are dropped until it is taken, so the caller learns
    // the cause and not its consequences.
    if (io.last.code == 0) io.last = Failure{code, ErrorText(code, errnoValue)};
    return;
  }
  EndWith(screen::ProgramEnd{code, RunTimeReport(code, where), Complaint(where, name, reason)});
}

void FailWithErrno(int errnoValue, Operation where, std::u32string_view name) {
  Fail(ErrorCodeFor(errnoValue, where), where, name, std::strerror(errnoValue), errnoValue);
}

bool Suspended() {
  return !io.checked && io.last.code != 0;
}

bool Checked() {
  return io.checked;
}

// Scopes nest: the destructor puts back the outer setting, not simply true. It leaves `last`
// alone, so take a failure before the scope ends or the next unchecked scope starts with it.
UncheckedIo::UncheckedIo() : previous_(io.checked) {
  io.checked = false;
}
UncheckedIo::~UncheckedIo() {
  io.checked = previous_;
}

int LastError() {
  return TakeFailure().code;
}

Failure TakeFailure() {
  return std::exchange(io.last, {});
}

std::string ErrorText(int code) {
  switch (code) {
    case 2:
      return "no such file";
    case 3:
      return "no such folder";
    case 4:
      return "too many open files";
    case 5:
      return "access denied";
    case 6:
      return "bad file handle";
    case 101:
      return "disk full";
    case 106:
      return "a malformed number";
    case 160:
      return "device write fault";
    case 161:
      return "device read fault";
    case 162:
      return "device failure";
    default:
      return "error " + std::to_string(code);
  }
}

std::string ErrorText(int code, int errnoValue) {
  // Some errno values say more than their code: EISDIR maps to 5, yet reads "is a folder" instead
  // of "access denied".
  switch (errnoValue) {
    case EISDIR:
      return "is a folder";
    case EFBIG:
      return "file size limit";
    default:
      return ErrorText(code);
  }
}

BreakCheckedEnds::BreakCheckedEnds(BreakCheck check) : previous_(std::exchange(breakCheck, check)) {}
BreakCheckedEnds::~BreakCheckedEnds() {
  breakCheck = previous_;
}

void EndProgram(int code) {
  EndWith(screen::ProgramEnd{code, {}});
}

void NoteAtEnd(std::string_view line) {
  const std::string noted = std::string(line) + '\n';
  for (std::size_t start = 0; start < io.endNotes.size();) {
    // `end` lies just past the line feed, so whole lines are compared and "ab" is not mistaken for
    // a repeat of "abc".
    const std::size_t end = io.endNotes.find('\n', start) + 1;
    if (std::string_view(io.endNotes).substr(start, end - start) == noted) return;
    start = end;
  }
  io.endNotes += noted;
}

std::string TakeEndNotes() {
  return std::exchange(io.endNotes, {});
}

void ResetForRun() {
  // `breakCheck` is not part of this state and stays installed.
  io = IoState{};
}

}  // namespace textio
