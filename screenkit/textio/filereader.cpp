#include "screenkit/textio/filereader.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "screenkit/textio/fileops.h"
#include "screenkit/textio/reader.h"
#include "screenkit/text.h"

namespace textio {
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

void FileReader::Start(int fd, std::u32string_view name, BreakCheck stop,
                       const BlockObserver* observer) {
  fd_ = fd;
  name_ = name;
  stop_ = stop;
  observer_ = observer != nullptr && *observer ? observer : nullptr;
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(ReadBlockSize);
  begin_ = end_ = 0;
  physicalEnd_ = false;
  atStart_ = true;
  decoded_ = false;
}

void FileReader::Stop() {
  fd_ = -1;
  observer_ = nullptr;
  buffer_.reset();
  begin_ = end_ = 0;
  physicalEnd_ = false;
  decoded_ = false;
}

bool FileReader::Refill() {
  if (physicalEnd_) return false;
  if (stop_ != nullptr) stop_();
  std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  for (;;) {
    const ssize_t got = fileops::Read(fd_, buffer_.get() + end_, ReadBlockSize - end_);
    if (got > 0) {
      if (observer_ != nullptr) (*observer_)({buffer_.get() + end_, static_cast<std::size_t>(got)});
      end_ += static_cast<std::size_t>(got);
      return true;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A FIFO whose writer has sent nothing yet: wait for it, looking at the
      // stop check every 100 ms.
      pollfd ready{fd_, POLLIN, 0};
      ::poll(&ready, 1, 100);
      if (stop_ != nullptr) stop_();
      continue;
    }
    physicalEnd_ = true;
    if (got < 0) FailWithErrno(errno, Operation::Read, name_);
    return false;
  }
}

void FileReader::Decode() {
  decoded_ = true;
  next_ = EndOfData;
  nextLength_ = 0;
  if (fd_ < 0 || Suspended()) return;
  // Four bytes settle any UTF-8 sequence; two settle a CR LF.
  while (end_ - begin_ < 4 && Refill()) {
  }
  if (atStart_) {
    // A byte-order mark, as some editors put before UTF-8 text, is no
    // character of the first line.
    atStart_ = false;
    if (std::string_view(buffer_.get() + begin_, end_ - begin_).substr(0, 3) == "\xEF\xBB\xBF") {
      begin_ += 3;
      while (end_ - begin_ < 4 && Refill()) {
      }
    }
  }
  if (begin_ == end_) return;
  const std::string_view window(buffer_.get() + begin_, end_ - begin_);
  const text::Decoded d = text::DecodeFront(window, true);
  next_ = d.ch;
  nextLength_ = d.length;
  if (next_ == LineFeed) {
    next_ = CarriageReturn;
  } else if (next_ == CarriageReturn && window.size() > 1 && window[1] == '\n') {
    nextLength_ = 2;
  }
}

char32_t FileReader::Peek() {
  if (!decoded_) Decode();
  return next_;
}

std::string_view FileReader::PeekBytes() {
  if (!decoded_) Decode();
  return {buffer_.get() + begin_, nextLength_};
}

void FileReader::Advance() {
  if (!decoded_) Decode();
  begin_ += nextLength_;
  decoded_ = false;
}

void FileReader::PassToLineEnd() {
  for (char32_t ch = Peek(); !IsLineStop(ch); ch = Peek()) {
    begin_ += RunOf({buffer_.get() + begin_, end_ - begin_}, InLine{});
    decoded_ = false;
  }
}

bool FileReader::AtLineStop() {
  // A byte above 32 is a character above 32, no line stop; unless reading
  // is suspended, where the data has ended.
  if (!decoded_ && fd_ >= 0 && !atStart_ && begin_ < end_ &&
      static_cast<unsigned char>(buffer_[begin_]) > 32 && !Suspended())
    return false;
  return IsLineStop(Peek());
}

bool FileReader::TakePlainInteger(std::int32_t& value) {
  // Before the first character the byte-order mark is not yet passed.
  if (fd_ < 0 || atStart_) return false;
  constexpr std::size_t MostDigits = 10;
  const char* const bytes = buffer_.get();
  std::size_t i = begin_;
  const bool negative = i < end_ && bytes[i] == '-';
  if (i < end_ && (bytes[i] == '-' || bytes[i] == '+')) ++i;
  const std::size_t digits = i;
  std::uint64_t magnitude = 0;
  for (; i < end_ && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
    if (i - digits == MostDigits) return false;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(bytes[i] - '0');
  }
  // The token must end here, on a byte up to code 32, all of them single
  // characters (a blank, a line end, a Ctrl-Z); the end of the window may be
  // the middle of the token.
  if (i == digits || i == end_ || static_cast<unsigned char>(bytes[i]) > 32) return false;
  if (magnitude > (negative ? 2147483648u : 2147483647u) || Suspended()) return false;
  value = static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                             : static_cast<std::int64_t>(magnitude));
  begin_ = i;
  decoded_ = false;
  PassBlanks();
  return true;
}

void FileReader::ReadOnToEnd() {
  if (fd_ < 0) return;
  do {
    begin_ = end_;
  } while (!Suspended() && Refill());
  begin_ = end_;
  atStart_ = false;
  decoded_ = false;
}

void FileReader::PassBlanks() {
  // Straight from the bytes at hand while they last: a byte above 32 is a
  // character above 32 (a lead byte of UTF-8 or a CP437 one alike), where the
  // blanks stop. Past the window, or once reading is suspended, the
  // characters are decoded.
  if (fd_ >= 0 && !atStart_ && begin_ < end_) {
    const unsigned char front = static_cast<unsigned char>(buffer_[begin_]);
    if (front > 32) return;
    if (Blank{}(front) && !Suspended()) {
      // Mostly one blank: a byte at a time before sixteen at a time.
      constexpr std::size_t FewBlanks = 8;
      const std::size_t stop = std::min(end_, begin_ + FewBlanks);
      std::size_t i = begin_ + 1;
      while (i < stop && Blank{}(static_cast<unsigned char>(buffer_[i])))
        ++i;
      if (i == stop) i += RunOf({buffer_.get() + i, end_ - i}, Blank{});
      begin_ = i;
      decoded_ = false;
      if (begin_ < end_ && static_cast<unsigned char>(buffer_[begin_]) > 32) return;
    }
  }
  for (char32_t ch = Peek(); ch <= 32 && ch != CarriageReturn && ch != CtrlZ; ch = Peek()) {
    begin_ += RunOf({buffer_.get() + begin_, end_ - begin_}, Blank{});
    decoded_ = false;
  }
}

}  // namespace textio
