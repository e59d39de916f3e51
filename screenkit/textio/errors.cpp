#include "screenkit/textio/errors.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "screenkit/terminal/signalend.h"
#include "screenkit/text.h"

namespace textio {
namespace {

struct IoState {
  bool checked = true;
  Failure last;
  std::string endNotes;  // lines for standard error once the run has ended
};

IoState io;
BreakCheck breakCheck = nullptr;

// The end notes as a signal handler writes them, made ready whenever a note is
// added: two buffers, so that the one the handler may read is never the one
// being written. A note that does not fit is left out of them.
struct SignalNotes {
  std::string programName;
  std::array<std::array<char, 4096>, 2> text{};
  std::array<std::atomic<std::size_t>, 2> length{};
  std::atomic<int> ready{0};
  std::atomic<bool> armed{false};
};

SignalNotes signalNotes;
static_assert(std::atomic<std::size_t>::is_always_lock_free, "a signal handler reads the lengths");

// A signal handler's last word: async-signal-safe calls only.
void WriteNotesOnSignal(int) {
  if (!signalNotes.armed.load()) return;
  const int ready = signalNotes.ready.load();
  const char* text = signalNotes.text[static_cast<std::size_t>(ready)].data();
  std::size_t left = signalNotes.length[static_cast<std::size_t>(ready)].load();
  // On a line of their own, as at the ends that return: never glued to the
  // screen left standing.
  if (left > 0) signalend::StartLine();
  while (left > 0) {
    const ssize_t put = ::write(STDERR_FILENO, text, left);
    if (put <= 0) return;
    text += put;
    left -= static_cast<std::size_t>(put);
  }
}

// Lays the notes out for the handler in the buffer it is not reading.
void PrepareSignalNotes() {
  if (!signalNotes.armed.load()) return;
  std::string lines;
  for (std::size_t start = 0; start < io.endNotes.size();) {
    const std::size_t end = io.endNotes.find('\n', start) + 1;
    const std::string line =
        signalNotes.programName + ": " + io.endNotes.substr(start, end - start);
    if (lines.size() + line.size() <= signalNotes.text[0].size()) lines += line;
    start = end;
  }
  const int next = 1 - signalNotes.ready.load();
  std::memcpy(signalNotes.text[static_cast<std::size_t>(next)].data(), lines.data(), lines.size());
  signalNotes.length[static_cast<std::size_t>(next)] = lines.size();
  signalNotes.ready = next;
}

std::string RunTimeReport(int code, Operation where) {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03d at 0001:%04X.\r\n", code,
                static_cast<unsigned>(where));
  return line;
}

// The same failure in plain words, for standard error: what was done to which file, and why.
std::string Complaint(Operation where, std::u32string_view name, std::string_view reason) {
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
  if (breakCheck != nullptr) breakCheck();
  throw end;
}

}  // namespace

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
    if (io.last.code == 0) io.last = Failure{code, ErrorText(code, errnoValue)};
    return;
  }
  EndWith(screen::ProgramEnd{code, RunTimeReport(code, where), Complaint(where, name, reason)});
}

void FailWithErrno(int errnoValue, Operation where, std::u32string_view name) {
  Fail(ErrorCodeFor(errnoValue, where), where, name, std::strerror(errnoValue), errnoValue);
}

void FailUnsynced(int errnoValue, std::u32string_view name, std::string_view what) {
  const int code = ErrorCodeFor(errnoValue, Operation::Write);
  if (!io.checked) {
    if (io.last.code == 0) io.last = Failure{code, ErrorText(code, errnoValue), true};
    return;
  }
  EndWith(screen::ProgramEnd{
      code, RunTimeReport(code, Operation::Write),
      Complaint(Operation::Write, name, std::string(what) + ": " + std::strerror(errnoValue))});
}

bool Suspended() {
  return !io.checked && io.last.code != 0;
}

bool Checked() {
  return io.checked;
}

UncheckedIo::UncheckedIo() : previous_(io.checked) {
  io.checked = false;
}

UncheckedIo::~UncheckedIo() {
  io.checked = previous_;
  // An enclosing scope takes what this one left; the outermost never loses it.
  if (!previous_ || io.last.code == 0) return;
  const Failure forgotten = std::exchange(io.last, {});
  assert(!"a failure under UncheckedIo was never taken");
  NoteAtEnd("internal error: a failure went unread: " + forgotten.words);
}

Failure UncheckedIo::Take() {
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
    const std::size_t end = io.endNotes.find('\n', start) + 1;
    if (std::string_view(io.endNotes).substr(start, end - start) == noted) return;
    start = end;
  }
  io.endNotes += noted;
  PrepareSignalNotes();
}

std::string TakeEndNotes() {
  std::string notes = std::exchange(io.endNotes, {});
  PrepareSignalNotes();
  return notes;
}

NotesOnSignalEnd::NotesOnSignalEnd(std::string_view programName) {
  signalNotes.programName = programName;
  signalNotes.armed = true;
  PrepareSignalNotes();
  signalend::AddHook(WriteNotesOnSignal);
}

NotesOnSignalEnd::~NotesOnSignalEnd() {
  signalend::RemoveHook(WriteNotesOnSignal);
  signalNotes.armed = false;
}

void ResetForRun() {
  io = IoState{};
  PrepareSignalNotes();
}

}  // namespace textio
