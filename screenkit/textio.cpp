#include "screenkit/textio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "screenkit/fileops.h"
#include "screenkit/signalend.h"
#include "screenkit/text.h"

namespace textio {
namespace {

// ------------------------------------------------------- ending signals

// The replacement being written, which a signal that ends the program at
// once (its handler exits without unwinding) must not leave beside the old
// file. One at a time: only one program writes a replacement, and only one.
struct ReplacementOnSignal {
  std::array<char, 4096> path{};
  std::atomic<bool> set{false};
};

ReplacementOnSignal replacementOnSignal;
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler reads the flag");

// A signal handler's last word: async-signal-safe calls only.
void RemoveReplacementOnSignal(int) {
  if (replacementOnSignal.set.load()) ::unlink(replacementOnSignal.path.data());
}

// `path` is removed should a signal end the program; empty: nothing is.
void RemoveOnSignalEnd(const std::string& path) {
  replacementOnSignal.set = false;
  if (path.empty() || path.size() >= replacementOnSignal.path.size()) {
    signalend::RemoveHook(RemoveReplacementOnSignal);
    return;
  }
  std::memcpy(replacementOnSignal.path.data(), path.c_str(), path.size() + 1);
  replacementOnSignal.set = true;
  signalend::AddHook(RemoveReplacementOnSignal);
}

// ---------------------------------------------------------------- failures

// Where a failed file operation happened, for the run-time error report.
enum class Operation : std::uint16_t {
  Open = 0x0010,
  Create = 0x0020,
  Read = 0x0030,
  Write = 0x0040,
  Close = 0x0050,
  Token = 0x0060,
};

struct IoState {
  bool checked = true;
  int lastError = 0;
  std::string endNotes;  // lines for standard error once the run has ended
};

IoState io;

// Under UncheckedIo, a failure that has not been read yet halts all input and output.
bool Suspended() {
  return !io.checked && io.lastError != 0;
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
  screen::CheckBreak();
  throw end;
}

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

// Ends the program with the run-time error report, followed on standard error
// by the complaint; under UncheckedIo it only records the code.
void Fail(int code, Operation where, std::u32string_view name, std::string_view reason) {
  if (!io.checked) {
    if (io.lastError == 0) io.lastError = code;
    return;
  }
  EndWith(screen::ProgramEnd{code, RunTimeReport(code, where), Complaint(where, name, reason)});
}

void FailWithErrno(int errnoValue, Operation where, std::u32string_view name) {
  Fail(ErrorCodeFor(errnoValue, where), where, name, std::strerror(errnoValue));
}

// A name whose folder is missing is a missing path, not a missing file.
void FailToOpen(const std::string& path, Operation where, std::u32string_view name) {
  const int failure = errno;
  struct stat info {};
  if (failure == ENOENT && path.find('/') != std::string::npos &&
      ::stat(fileops::FolderOf(path).c_str(), &info) != 0) {
    return Fail(3, where, name, std::strerror(failure));
  }
  FailWithErrno(failure, where, name);
}

bool IsLineStop(char32_t ch) {
  return ch == CarriageReturn || ch == CtrlZ || ch == EndOfData;
}

// --------------------------------------------------------------- keyboard

class KeyboardReader final : public Reader {
 public:
  char32_t Peek() override {
    if (!haveLine_) EditLine();
    return position_ < line_.size() ? line_[position_] : CarriageReturn;
  }

  void Advance() override {
    if (!haveLine_) EditLine();
    if (position_ < line_.size()) {
      ++position_;
    } else {
      haveLine_ = false;
    }
  }

  void Reset() {
    line_.clear();
    previous_.clear();
    position_ = 0;
    haveLine_ = false;
  }

 private:
  static bool Keeps(char32_t key) {
    return key >= 32 && key != 127 && !(key >= 0x80 && key < 0xA0);
  }

  void Append(std::u32string& line, char32_t ch) {
    if (line.size() >= KeyboardLineLimit) return;
    line += ch;
    screen::PutChar(ch);
  }

  // Erases the last character typed. A combining mark took no cell of its
  // own: the character it sat on is written again without it, so that the
  // screen always shows what the line holds.
  void EraseLast(std::u32string& line) {
    if (line.empty()) return;
    const char32_t last = line.back();
    line.pop_back();
    if (screen::CellWidth(last) != 0 || line.empty()) {
      screen::PutText(U"\b \b");
      return;
    }
    // The marks still on that cell, and the character they sit on (none when
    // the line began with marks: the first then stands on a cell of its own).
    std::size_t start = line.size();
    while (start > 0 && screen::CellWidth(line[start - 1]) == 0)
      --start;
    if (start > 0) --start;
    screen::PutChar(8);
    screen::PutText(std::u32string_view(line).substr(start));
  }

  // Edits one line at the cursor, echoing through the screen, until Enter.
  void EditLine() {
    if (screen::ScanCodePending()) screen::TakeKey();
    std::u32string line;
    for (;;) {
      const char32_t key = screen::TakeKey();
      if (key == 0) {
        screen::TakeKey();  // the scan code of a function or cursor key
        continue;
      }
      // LF too: keys typed before the terminal was set up arrive with their
      // Enter turned into a line feed.
      if (key == CarriageReturn || key == LineFeed) break;
      switch (key) {
        case 8:
        case 19:
          EraseLast(line);
          break;
        case 27:
        case 1:
          while (!line.empty())
            EraseLast(line);
          break;
        case 4:
          if (line.size() < previous_.size()) Append(line, previous_[line.size()]);
          break;
        case 6:
          while (line.size() < previous_.size() && line.size() < KeyboardLineLimit) {
            Append(line, previous_[line.size()]);
          }
          break;
        default:
          if (Keeps(key)) Append(line, key);
      }
    }
    screen::PutText(U"\r\n");
    previous_ = line;
    line_ = std::move(line);
    position_ = 0;
    haveLine_ = true;
  }

  std::u32string line_;
  std::u32string previous_;
  std::size_t position_ = 0;
  bool haveLine_ = false;
};

KeyboardReader keyboard;

// ------------------------------------------------------------ integer tokens

int HexDigit(char32_t ch) {
  if (ch >= U'0' && ch <= U'9') return static_cast<int>(ch - U'0');
  if (ch >= U'a' && ch <= U'f') return static_cast<int>(ch - U'a' + 10);
  if (ch >= U'A' && ch <= U'F') return static_cast<int>(ch - U'A' + 10);
  return -1;
}

std::u32string Padded(std::u32string_view body, int width) {
  std::u32string out;
  const auto length = static_cast<long>(body.size());
  if (width > length) out.assign(static_cast<std::size_t>(width - length), U' ');
  out += body;
  return out;
}

}  // namespace

bool ParseIntegerToken(std::u32string_view token, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == U'+' || token[i] == U'-')) negative = token[i++] == U'-';
  if (i == token.size()) return false;

  std::uint64_t magnitude = 0;
  if (token[i] == U'$') {
    if (++i == token.size()) return false;
    for (; i < token.size(); ++i) {
      const int digit = HexDigit(token[i]);
      if (digit < 0) return false;
      magnitude = magnitude * 16 + static_cast<std::uint64_t>(digit);
      if (magnitude > 0xFFFFFFFFu) return false;
    }
    // Hexadecimal tokens name 32 bits, so $FFFFFFFF is -1.
    auto bits = static_cast<std::uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    value = static_cast<std::int32_t>(bits);
    return true;
  }
  for (; i < token.size(); ++i) {
    if (token[i] < U'0' || token[i] > U'9') return false;
    magnitude = magnitude * 10 + (token[i] - U'0');
    if (magnitude > 2147483648u) return false;
  }
  if (!negative && magnitude > 2147483647u) return false;
  value = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                             : static_cast<std::int64_t>(magnitude));
  return true;
}

// ----------------------------------------------------------------- readers

Reader& Keyboard() {
  return keyboard;
}

void ResetKeyboard() {
  keyboard.Reset();
}

void Reader::PassToLineEnd() {
  while (!IsLineStop(Peek()))
    Advance();
}

void Reader::PassBlanks() {
  for (char32_t ch = Peek(); ch <= 32 && ch != CarriageReturn && ch != CtrlZ; ch = Peek())
    Advance();
}

namespace {

// Passes over the rest of the line and its end, handing each of its first
// `limit` characters to `keep` before it is taken. A Ctrl-Z stays unread.
template <typename Source, typename Keep>
void PassLine(Source& source, std::size_t limit, Keep keep) {
  if (Suspended()) return;
  for (std::size_t kept = 0; kept < limit && !IsLineStop(source.Peek()); ++kept) {
    keep(source.Peek());
    source.Advance();
  }
  source.PassToLineEnd();
  if (source.Peek() == CarriageReturn) source.Advance();
}

}  // namespace

std::u32string ReadLineBounded(Reader& source, std::size_t limit) {
  std::u32string line;
  PassLine(source, limit, [&](char32_t ch) { line += ch; });
  return line;
}

std::string ReadLineBytes(TextFile& file, std::size_t limit) {
  std::string bytes;
  PassLine(file, limit, [&](char32_t) { bytes += file.PeekBytes(); });
  return bytes;
}

char32_t ReadFirstChar(Reader& source) {
  if (Suspended()) return CtrlZ;
  const char32_t first = source.Peek();
  ReadLineBounded(source, 0);
  return first == EndOfData ? CtrlZ : first;
}

std::int32_t ReadIntegerToken(Reader& source) {
  if (Suspended()) return 0;
  // Everything up to code 32 but a Ctrl-Z goes before a token, line ends included.
  for (source.PassBlanks(); source.Peek() == CarriageReturn; source.PassBlanks())
    source.Advance();
  char32_t ch = source.Peek();
  if (ch == CtrlZ || ch == EndOfData) return 0;

  constexpr std::size_t TokenLimit = 32;
  std::u32string token;
  while (token.size() < TokenLimit && ch > 32 && ch != EndOfData) {
    token += ch;
    source.Advance();
    ch = source.Peek();
  }
  std::int32_t value = 0;
  if (!ParseIntegerToken(token, value)) {
    Fail(106, Operation::Token, source.SourceName(), "a number is malformed");
    return 0;
  }
  return value;
}

void SkipBlanks(Reader& source) {
  if (Suspended()) return;
  source.PassBlanks();
}

// --------------------------------------------------------------- text files

namespace {

// Sixteen bytes at a time, as the processor's vector unit takes them.
using Lanes = unsigned char __attribute__((vector_size(16)));

// How many bytes at the front of `bytes` `passes` holds for. It is asked of
// sixteen bytes at once as lanes (each lane that passes all ones), then of
// the single bytes where the run ends.
template <typename Test>
std::size_t RunOf(std::string_view bytes, Test passes) {
  std::size_t i = 0;
  for (; i + sizeof(Lanes) <= bytes.size(); i += sizeof(Lanes)) {
    Lanes lanes;
    std::memcpy(&lanes, bytes.data() + i, sizeof lanes);
    const Lanes passed = passes(lanes);
    std::uint64_t halves[2];
    std::memcpy(halves, &passed, sizeof halves);
    if ((halves[0] & halves[1]) != ~std::uint64_t{0}) break;
  }
  while (i < bytes.size() && passes(static_cast<unsigned char>(bytes[i])))
    ++i;
  return i;
}

// A byte before the next line end or Ctrl-Z. Both are single bytes that no
// longer character holds, so a run of these ends on a character's first byte.
struct InLine {
  Lanes operator()(Lanes b) const {
    return static_cast<Lanes>((b != '\r') & (b != '\n') & (b != '\x1a'));
  }
  bool operator()(unsigned char b) const { return b != '\r' && b != '\n' && b != '\x1a'; }
};

// A character up to code 32 other than the line ends and Ctrl-Z: always a
// single byte.
struct Blank {
  Lanes operator()(Lanes b) const {
    return static_cast<Lanes>((b <= ' ') & (b != '\r') & (b != '\n') & (b != '\x1a'));
  }
  bool operator()(unsigned char b) const {
    return b <= ' ' && b != '\r' && b != '\n' && b != '\x1a';
  }
};

}  // namespace

TextFile::~TextFile() {
  CloseQuietly();
  DropProbe();
}

void TextFile::DropProbe() {
  if (probeFd_ >= 0) fileops::Close(probeFd_);
  probeFd_ = -1;
  probeName_.clear();
}

void TextFile::CloseQuietly() {
  // Text not yet flushed is dropped on purpose: a record that was never
  // completed must not reach the file half-written.
  pending_.clear();
  if (fd_ >= 0 && ownsFd_) fileops::Close(fd_);
  // A replacement that did not take the old file's place never stays.
  if (!replacement_.empty()) {
    RemoveOnSignalEnd({});
    fileops::Remove(replacement_);
  }
  if (replacedFd_ >= 0) fileops::Close(replacedFd_);
  replacement_.clear();
  replaced_.clear();
  replacedFd_ = -1;
  fd_ = -1;
  ownsFd_ = false;
  syncs_ = false;
  mode_ = Mode::Closed;
  begin_ = end_ = 0;
  physicalEnd_ = false;
  decoded_ = false;
}

bool TextFile::Refill() {
  if (physicalEnd_) return false;
  // Between blocks the break key is looked at, so that it ends the reading of
  // a file that has no end, such as a device.
  screen::CheckBreak();
  std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  for (;;) {
    const ssize_t got = fileops::Read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A FIFO whose writer has sent nothing yet: wait for it, but let the
      // break key end the wait.
      pollfd ready{fd_, POLLIN, 0};
      ::poll(&ready, 1, 100);
      screen::CheckBreak();
      continue;
    }
    physicalEnd_ = true;
    if (got < 0) FailWithErrno(errno, Operation::Read, name);
    return false;
  }
}

void TextFile::Decode() {
  decoded_ = true;
  next_ = EndOfData;
  nextLength_ = 0;
  if (mode_ != Mode::Reading || Suspended()) return;
  // Four bytes settle any UTF-8 sequence; two settle a CR LF.
  while (end_ - begin_ < 4 && Refill()) {
  }
  if (atStart_) {
    // A byte-order mark, as some editors put before UTF-8 text, is no
    // character of the first line.
    atStart_ = false;
    if (std::string_view(buffer_.data() + begin_, end_ - begin_).substr(0, 3) == "\xEF\xBB\xBF") {
      begin_ += 3;
      while (end_ - begin_ < 4 && Refill()) {
      }
    }
  }
  if (begin_ == end_) return;
  const std::string_view window(buffer_.data() + begin_, end_ - begin_);
  const text::Decoded d = text::DecodeFront(window, true);
  next_ = d.ch;
  nextLength_ = d.length;
  if (next_ == LineFeed) {
    next_ = CarriageReturn;
  } else if (next_ == CarriageReturn && window.size() > 1 && window[1] == '\n') {
    nextLength_ = 2;
  }
}

char32_t TextFile::Peek() {
  if (!decoded_) Decode();
  return next_;
}

std::string_view TextFile::PeekBytes() {
  if (!decoded_) Decode();
  return {buffer_.data() + begin_, nextLength_};
}

void TextFile::Advance() {
  if (!decoded_) Decode();
  begin_ += nextLength_;
  decoded_ = false;
}

// The characters passed over are never decoded: the window is searched a
// block at a time for the line end, and a new block read where it holds none.
void TextFile::PassToLineEnd() {
  for (char32_t ch = Peek(); !IsLineStop(ch); ch = Peek()) {
    begin_ += RunOf({buffer_.data() + begin_, end_ - begin_}, InLine{});
    decoded_ = false;
  }
}

void TextFile::PassBlanks() {
  for (char32_t ch = Peek(); ch <= 32 && ch != CarriageReturn && ch != CtrlZ; ch = Peek()) {
    begin_ += RunOf({buffer_.data() + begin_, end_ - begin_}, Blank{});
    decoded_ = false;
  }
}

void OpenForReading(TextFile& file, std::u32string_view name) {
  if (Suspended()) return;
  file.CloseQuietly();
  file.name = name;
  if (name.empty()) {
    file.fd_ = STDIN_FILENO;
  } else {
    // Opened and read without blocking, so that a FIFO nobody writes to reads
    // as empty instead of hanging, and one whose writer is silent waits in a
    // way the break key can end.
    const std::string path = text::ToUtf8(name);
    const int fd = fileops::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FailToOpen(path, Operation::Open, name);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      fileops::Close(fd);
      return FailWithErrno(EISDIR, Operation::Open, name);
    }
    file.fd_ = fd;
    file.ownsFd_ = true;
  }
  file.mode_ = TextFile::Mode::Reading;
  file.atStart_ = true;
}

Creation TestCreation(TextFile& file, std::u32string_view name, bool eraseAgreed) {
  // Asked again about the same FIFO, the one already open is asked: closing
  // it and opening it anew could leave its reader a moment with no writer.
  if (file.probeName_ != name) file.DropProbe();
  if (name.empty()) return Creation::Ok;
  const std::string path = text::ToUtf8(name);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // A loop of links, a file where a folder should be, a folder that
    // cannot be searched: nothing can be made there.
    if (errno != ENOENT) return Creation::Impossible;
    // A link that leads nowhere: creating a file exclusively refuses it.
    if (::lstat(path.c_str(), &info) == 0) return Creation::Impossible;
    return fileops::FolderWritable(fileops::FolderOf(path)) ? Creation::Ok : Creation::Impossible;
  }
  if (S_ISDIR(info.st_mode)) return Creation::Impossible;
  // Opened without creating or emptying anything, and without waiting: a
  // FIFO nobody reads fails here as it would when created.
  const int fd = file.probeFd_ >= 0
                     ? file.probeFd_
                     : fileops::Open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Creation::Impossible;
  const bool held = fileops::HeldByAnother(fd);
  if (fd == file.probeFd_) {
    if (S_ISREG(info.st_mode)) file.DropProbe();
  } else if (S_ISREG(info.st_mode)) {
    fileops::Close(fd);
  } else {
    file.probeFd_ = fd;
    file.probeName_ = name;
  }
  if (!eraseAgreed) return Creation::AlreadyExists;
  if (held) return Creation::InUse;
  if (file.overwrite == Overwrite::Replace && S_ISREG(info.st_mode) &&
      !fileops::FolderWritable(fileops::FolderOf(fileops::RealPath(path)))) {
    return Creation::Impossible;
  }
  return Creation::Ok;
}

// Where an existing regular file is to be replaced, starts its replacement:
// a new file beside it, which CloseFile renames over it. False where there is
// no such file to replace, so that the file is written in place.
bool TextFile::StartReplacing(const std::string& path, Creation& result) {
  // Through a symbolic link, the file linked to is the one replaced.
  const std::string target = fileops::RealPath(path);
  struct stat info {};
  if (target.empty() || ::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  result = Creation::Ok;
  // The old file is held while its replacement is written, so that no other
  // run starts writing to it in the meantime.
  replacedFd_ = fileops::Open(target, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (replacedFd_ >= 0 && !fileops::TakeLock(replacedFd_)) {
    CloseQuietly();
    result = Creation::InUse;
    return true;
  }
  replaced_ = target;
  const std::string stem = fileops::FolderOf(target) + "/." + fileops::BaseName(target) + ".";
  fd_ = fileops::CreateUnique(stem, replacement_);
  if (fd_ < 0) {
    const int failure = errno;
    CloseQuietly();
    FailWithErrno(failure, Operation::Create, name);
    result = Creation::Failed;
    return true;
  }
  RemoveOnSignalEnd(replacement_);
  ownsFd_ = true;
  syncs_ = true;
  mode_ = Mode::Writing;
  // The new file takes the old one's owner where it may, and its permissions.
  const int ignored = ::fchown(fd_, info.st_uid, info.st_gid);
  (void)ignored;
  if (::fchmod(fd_, info.st_mode & 07777) != 0) {
    FailWithErrno(errno, Operation::Create, name);
    result = Creation::Failed;
  }
  return true;
}

Creation CreateForWriting(TextFile& file) {
  if (Suspended()) return Creation::Failed;
  file.CloseQuietly();
  if (file.name.empty()) {
    file.fd_ = STDOUT_FILENO;
    file.mode_ = TextFile::Mode::Writing;
    return Creation::Ok;
  }
  const std::string path = text::ToUtf8(file.name);
  Creation result = Creation::Ok;
  if (file.eraseAgreed && file.overwrite == Overwrite::Replace &&
      file.StartReplacing(path, result)) {
    return result;
  }
  // Opened without waiting, so that a FIFO nobody reads is refused instead
  // of hanging; then writes wait as usual. Never emptied here: an existing
  // file is emptied only once this run holds it, so that the records of
  // another run that holds it are never cut.
  const int flags =
      O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (file.eraseAgreed ? 0 : O_EXCL);
  // The FIFO or device the dialog opened is the one written to.
  const bool probed = file.eraseAgreed && file.probeFd_ >= 0 && file.probeName_ == file.name;
  const int fd = probed ? std::exchange(file.probeFd_, -1) : fileops::Open(path, flags, 0666);
  file.DropProbe();
  if (fd < 0) {
    if (errno == EEXIST && !file.eraseAgreed) return Creation::AlreadyExists;
    FailToOpen(path, Operation::Create, file.name);
    return Creation::Failed;
  }
  if (!fileops::TakeLock(fd)) {
    fileops::Close(fd);
    return Creation::InUse;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.fd_ = fd;
  file.ownsFd_ = true;
  file.mode_ = TextFile::Mode::Writing;
  struct stat info {};
  file.syncs_ = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (file.syncs_) {
    if (file.eraseAgreed && fileops::Truncate(fd, 0) != 0) {
      FailWithErrno(errno, Operation::Create, file.name);
      return Creation::Failed;
    }
    // The new directory entry must survive a power cut as well as the records.
    fileops::SyncFolder(fileops::FolderOf(path));
  }
  return Creation::Ok;
}

void FlushFile(TextFile& file) {
  if (Suspended() || file.mode_ != TextFile::Mode::Writing) return;
  // A flush reaches a file whole or not at all: when the disk fills up part
  // of the way through, the part that went in is cut off again, so that the
  // file ends with the last complete record instead of a piece of the next.
  const off_t start = ::lseek(file.fd_, 0, SEEK_CUR);
  std::size_t done = 0;
  while (done < file.pending_.size()) {
    const ssize_t put =
        fileops::Write(file.fd_, file.pending_.data() + done, file.pending_.size() - done);
    if (put <= 0) {
      const int failure = put == 0 ? ENOSPC : errno;
      if (done > 0 && start >= 0 && fileops::Truncate(file.fd_, start) == 0 &&
          ::lseek(file.fd_, start, SEEK_SET) == start) {
        done = 0;
      }
      file.pending_.erase(0, done);
      return FailWithErrno(failure, Operation::Write, file.name);
    }
    done += static_cast<std::size_t>(put);
  }
  file.pending_.clear();
  if (file.syncs_ && fileops::Sync(file.fd_) != 0 && errno != EINVAL) {
    FailWithErrno(errno, Operation::Write, file.name);
  }
}

// The replacement, complete and synced, takes the old file's place.
void TextFile::FinishReplacing() {
  if (fileops::Rename(replacement_, replaced_) != 0) {
    const int failure = errno;
    CloseQuietly();
    return FailWithErrno(failure, Operation::Close, name);
  }
  replacement_.clear();
  RemoveOnSignalEnd({});
  fileops::SyncFolder(fileops::FolderOf(replaced_));
}

void CloseFile(TextFile& file) {
  if (Suspended()) return;
  if (file.mode_ == TextFile::Mode::Writing) {
    FlushFile(file);
    if (Suspended()) return;
  }
  if (file.fd_ >= 0 && file.ownsFd_) {
    file.ownsFd_ = false;
    if (fileops::Close(file.fd_) != 0 && errno != EINTR) {
      const int failure = errno;
      file.CloseQuietly();
      return FailWithErrno(failure, Operation::Close, file.name);
    }
  }
  if (!file.replacement_.empty()) {
    file.FinishReplacing();
    if (Suspended()) return;
  }
  file.CloseQuietly();
}

int Descriptor(const TextFile& file) {
  return file.mode_ == TextFile::Mode::Writing ? file.fd_ : -1;
}

bool AtEndOfFile(TextFile& file) {
  const char32_t ch = file.Peek();
  return ch == EndOfData || ch == CtrlZ;
}

bool AtEndOfLine(TextFile& file) {
  return IsLineStop(file.Peek());
}

// ------------------------------------------------------------------ writers

std::u32string FormatInteger(long value, int width) {
  return Padded(text::FromUtf8(std::to_string(value)), width);
}

namespace {

// Adds one to the last digit of a string of decimal digits; a carry out of the
// first makes the string one digit longer.
void IncrementDigits(std::string& digits) {
  std::size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9')
    digits[--i] = '0';
  if (i > 0) {
    ++digits[i - 1];
  } else {
    digits.insert(digits.begin(), '1');
  }
}

}  // namespace

std::u32string FormatReal(double value, int width, int decimals) {
  if (!std::isfinite(value))
    return Padded(value != value ? U"NAN" : (value < 0 ? U"-INF" : U"INF"), width);
  decimals = std::clamp(decimals, 0, 64);
  constexpr std::size_t SignificantDigits = 11;

  // The shortest decimal that reads back as the value, which is the number as
  // typed rather than the binary fraction nearest to it: 0.00015 is stored a
  // little below, yet it is 0.00015 that is rounded.
  char shortest[32];
  const auto printed = std::to_chars(shortest, shortest + sizeof shortest, std::fabs(value),
                                     std::chars_format::scientific);
  const std::string_view decimal(shortest, static_cast<std::size_t>(printed.ptr - shortest));
  const std::size_t e = decimal.find('e');
  std::string digits;
  for (char c : decimal.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;  // of the first digit
  const std::string_view power = decimal.substr(e + 1);
  std::from_chars(power.data() + (power[0] == '+' ? 1 : 0), power.data() + power.size(), exponent);

  // At most 11 significant digits, rounded half up at the first one dropped.
  if (digits.size() > SignificantDigits) {
    const bool up = digits[SignificantDigits] >= '5';
    digits.resize(SignificantDigits);
    if (up) {
      IncrementDigits(digits);
      if (digits.size() > SignificantDigits) ++exponent;
    }
  }

  // Then laid out in fixed point to one digit beyond the last decimal, which
  // rounds half up in its turn.
  const int integerDigits = std::max(exponent + 1, 1);
  std::string fixed(static_cast<std::size_t>(integerDigits + decimals + 1), '0');
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const auto at = static_cast<std::size_t>(integerDigits - 1 - exponent) + i;
    if (at < fixed.size()) fixed[at] = digits[i];
  }
  const bool up = fixed.back() >= '5';
  fixed.pop_back();
  if (up) IncrementDigits(fixed);
  const std::size_t point = fixed.size() - static_cast<std::size_t>(decimals);
  const std::size_t leadingZeros = std::min(fixed.find_first_not_of('0'), point - 1);

  std::string body = value < 0 ? "-" : "";
  body += fixed.substr(leadingZeros, point - leadingZeros);
  if (decimals > 0) body += "." + fixed.substr(point);
  return Padded(text::FromUtf8(body), width);
}

void WriteBytes(TextFile& file, std::string_view bytes) {
  if (Suspended() || file.mode_ != TextFile::Mode::Writing) return;
  file.pending_ += bytes;
}

void WriteText(TextFile& file, std::u32string_view value, int width) {
  WriteBytes(file, text::ToUtf8(Padded(value, width)));
}
void WriteInteger(TextFile& file, long value, int width) {
  WriteBytes(file, text::ToUtf8(FormatInteger(value, width)));
}
void WriteInteger(ConsoleTarget, long value, int width) {
  screen::PutText(FormatInteger(value, width));
}
void WriteReal(TextFile& file, double value, int width, int decimals) {
  WriteBytes(file, text::ToUtf8(FormatReal(value, width, decimals)));
}
void WriteLineEnd(TextFile& file) {
  WriteBytes(file, "\r\n");
}
void WriteLineEnd(ConsoleTarget) {
  screen::PutText(U"\r\n");
}

// ------------------------------------------------------- errors and the end

UncheckedIo::UncheckedIo() : previous_(io.checked) {
  io.checked = false;
}
UncheckedIo::~UncheckedIo() {
  io.checked = previous_;
}

int LastError() {
  const int code = io.lastError;
  io.lastError = 0;
  return code;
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

void EndProgram(int code) {
  EndWith(screen::ProgramEnd{code, {}});
}

void NoteAtEnd(std::string_view line) {
  io.endNotes += line;
  io.endNotes += '\n';
}

std::string TakeEndNotes() {
  return std::exchange(io.endNotes, {});
}

void ResetForRun() {
  io = IoState{};
  ResetKeyboard();
}

}  // namespace textio
