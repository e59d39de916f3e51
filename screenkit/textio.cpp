#include "screenkit/textio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "screenkit/text.h"

namespace textio {
namespace {

// ---------------------------------------------------------------- failures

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

[[noreturn]] void EndWith(screen::ProgramEnd end) {
  screen::CheckBreak();
  throw end;
}

void FailFromErrno(Operation where) {
  Fail(ErrorCodeFor(errno, where), where);
}

// A name whose folder is missing is a missing path, not a missing file.
void FailToOpen(const std::string& path, Operation where) {
  if (errno == ENOENT) {
    const std::size_t slash = path.rfind('/');
    struct stat info {};
    if (slash != std::string::npos && slash > 0 &&
        ::stat(path.substr(0, slash).c_str(), &info) != 0) {
      return Fail(3, where);
    }
  }
  FailFromErrno(where);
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

  void EraseLast(std::u32string& line) {
    if (line.empty()) return;
    line.pop_back();
    screen::PutText(U"\b \b");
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
      if (key == CarriageReturn) break;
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

namespace {

// Passes over the rest of the line and its end, handing each of its first
// `limit` characters to `keep` before it is taken. A Ctrl-Z stays unread.
template <typename Source, typename Keep>
void PassLine(Source& source, std::size_t limit, Keep keep) {
  if (Suspended()) return;
  std::size_t kept = 0;
  char32_t ch = source.Peek();
  while (ch != CarriageReturn && ch != CtrlZ && ch != EndOfData) {
    if (kept++ < limit) keep(ch);
    source.Advance();
    ch = source.Peek();
  }
  if (ch == CarriageReturn) source.Advance();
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
  char32_t ch = source.Peek();
  while (ch <= 32 && ch != CtrlZ) {
    source.Advance();
    ch = source.Peek();
  }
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
    Fail(106, Operation::Token);
    return 0;
  }
  return value;
}

void SkipBlanks(Reader& source) {
  if (Suspended()) return;
  char32_t ch = source.Peek();
  while (ch <= 32 && ch != CarriageReturn && ch != CtrlZ) {
    source.Advance();
    ch = source.Peek();
  }
}

// --------------------------------------------------------------- text files

TextFile::~TextFile() {
  CloseQuietly();
}

void TextFile::CloseQuietly() {
  // Text not yet flushed is dropped on purpose: a record that was never
  // completed must not reach the file half-written.
  pending_.clear();
  if (fd_ >= 0 && ownsFd_) ::close(fd_);
  fd_ = -1;
  ownsFd_ = false;
  mode_ = Mode::Closed;
  begin_ = end_ = 0;
  physicalEnd_ = false;
  decoded_ = false;
}

bool TextFile::Refill() {
  if (physicalEnd_) return false;
  std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (got > 0) {
      end_ += static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A FIFO whose writer has sent nothing yet: wait for it, but let the
      // break key end the wait.
      pollfd ready{fd_, POLLIN, 0};
      ::poll(&ready, 1, 100);
      screen::CheckBreak();
      continue;
    }
    physicalEnd_ = true;
    if (got < 0) FailFromErrno(Operation::Read);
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FailToOpen(path, Operation::Open);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(fd);
      return Fail(5, Operation::Open);
    }
    file.fd_ = fd;
    file.ownsFd_ = true;
  }
  file.mode_ = TextFile::Mode::Reading;
  file.atStart_ = true;
}

void CreateForWriting(TextFile& file) {
  if (Suspended()) return;
  const std::u32string name = file.name;
  file.CloseQuietly();
  if (name.empty()) {
    file.fd_ = STDOUT_FILENO;
  } else {
    const std::string path = text::ToUtf8(name);
    // Opened without waiting, so that a FIFO nobody reads is refused instead
    // of hanging; then writes wait as usual.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return FailToOpen(path, Operation::Create);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.fd_ = fd;
    file.ownsFd_ = true;
    struct stat info {};
    file.syncs_ = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (file.syncs_) {
      // The new directory entry must survive a power cut as well as the records.
      const std::size_t slash = path.rfind('/');
      const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
      const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
      }
    }
  }
  file.mode_ = TextFile::Mode::Writing;
}

void FlushFile(TextFile& file) {
  if (Suspended() || file.mode_ != TextFile::Mode::Writing) return;
  // A flush reaches a file whole or not at all: when the disk fills up part
  // of the way through, the part that went in is cut off again, so that the
  // file ends with the last complete record instead of a piece of the next.
  const off_t start = ::lseek(file.fd_, 0, SEEK_CUR);
  std::size_t done = 0;
  while (done < file.pending_.size()) {
    const ssize_t put = ::write(file.fd_, file.pending_.data() + done, file.pending_.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const int failure = put == 0 ? ENOSPC : errno;
      if (done > 0 && start >= 0 && ::ftruncate(file.fd_, start) == 0 &&
          ::lseek(file.fd_, start, SEEK_SET) == start) {
        done = 0;
      }
      file.pending_.erase(0, done);
      errno = failure;
      return FailFromErrno(Operation::Write);
    }
    done += static_cast<std::size_t>(put);
  }
  file.pending_.clear();
  if (file.syncs_ && ::fsync(file.fd_) != 0 && errno != EINVAL) FailFromErrno(Operation::Write);
}

void CloseFile(TextFile& file) {
  if (Suspended()) return;
  if (file.mode_ == TextFile::Mode::Writing) {
    FlushFile(file);
    if (Suspended()) return;
  }
  const bool owned = file.fd_ >= 0 && file.ownsFd_;
  const int fd = file.fd_;
  file.ownsFd_ = false;
  file.CloseQuietly();
  if (owned && ::close(fd) != 0 && errno != EINTR) FailFromErrno(Operation::Close);
}

bool AtEndOfFile(TextFile& file) {
  const char32_t ch = file.Peek();
  return ch == EndOfData || ch == CtrlZ;
}

bool AtEndOfLine(TextFile& file) {
  const char32_t ch = file.Peek();
  return ch == EndOfData || ch == CtrlZ || ch == CarriageReturn;
}

// ------------------------------------------------------------------ writers

std::u32string FormatInteger(long value, int width) {
  return Padded(text::FromUtf8(std::to_string(value)), width);
}

std::u32string FormatReal(double value, int width, int decimals) {
  if (!std::isfinite(value))
    return Padded(value != value ? U"NAN" : (value < 0 ? U"-INF" : U"INF"), width);
  decimals = std::clamp(decimals, 0, 64);
  constexpr int SignificantDigits = 11;

  // A double's exact decimal expansion ends within 1074 decimals, so this
  // prints the value itself, unrounded, and the digit after the last one kept
  // is exact.
  std::string exact(1500, '\0');
  const int written = std::snprintf(exact.data(), exact.size(), "%.1074f", std::fabs(value));
  exact.resize(static_cast<std::size_t>(written));
  const std::size_t point = exact.find('.');
  std::string digits = exact.substr(0, point) + exact.substr(point + 1);
  int integerDigits = static_cast<int>(point);

  const std::size_t firstSignificant = digits.find_first_not_of('0');
  int lastKept = integerDigits + decimals - 1;
  if (firstSignificant != std::string::npos) {
    lastKept = std::min(lastKept, static_cast<int>(firstSignificant) + SignificantDigits - 1);
  }
  const bool roundUp = digits[static_cast<std::size_t>(lastKept) + 1] >= '5';
  digits.resize(static_cast<std::size_t>(lastKept) + 1);
  digits.resize(static_cast<std::size_t>(integerDigits + decimals), '0');
  if (roundUp) {
    int i = lastKept;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9')
      digits[static_cast<std::size_t>(i--)] = '0';
    if (i >= 0) {
      ++digits[static_cast<std::size_t>(i)];
    } else {
      digits.insert(digits.begin(), '1');
      ++integerDigits;
    }
  }
  std::string integerPart = digits.substr(0, static_cast<std::size_t>(integerDigits));
  integerPart.erase(0, std::min(integerPart.find_first_not_of('0'), integerPart.size() - 1));

  std::string body = value < 0 ? "-" : "";
  body += integerPart;
  if (decimals > 0) body += "." + digits.substr(static_cast<std::size_t>(integerDigits));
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

void Fail(int code, Operation where) {
  if (!io.checked) {
    if (io.lastError == 0) io.lastError = code;
    return;
  }
  EndWith(screen::ProgramEnd{code, RunTimeReport(code, where)});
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
