// The reading of a text file: a window of its bytes, refilled from the file a
// block at a time, and the character decoded at the window's front. Lines end
// at CR LF, CR or LF (all read as CarriageReturn); a byte-order mark at the
// start is no character. Characters passed over are found a block at a time,
// never decoded one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "screenkit/textio/errors.h"

namespace textio {

// The bytes a text file is read by at a time.
inline constexpr std::size_t ReadBlockSize = 65536;

// Sees every block that the reading of a file takes from it, in order, as the
// bytes stand in the file: whoever hashes the file hashes what was read.
using BlockObserver = std::function<void(std::string_view block)>;

class FileReader {
 public:
  // Reads `fd` from where it stands; `name` names the file in the report of a
  // failed read. `stop` (none: nothing is checked) is made between blocks and
  // while a read waits for data, so that the caller's break check can end the
  // reading of a file that has no end, such as a device or a silent FIFO.
  // `observer` (none: empty), which must outlive the reading, is handed every
  // block read.
  void Start(int fd, std::u32string_view name, BreakCheck stop, const BlockObserver* observer);
  // Reads nothing more: from here on the data has ended, and the window's
  // memory is given back.
  void Stop();

  // The next character, not taken; EndOfData past the physical end.
  char32_t Peek();
  // The bytes of the character that Peek shows, exactly as they stand in the file.
  std::string_view PeekBytes();
  void Advance();
  void PassToLineEnd();
  void PassBlanks();
  // A square of a million lines is a token at a time: a plain one, and the
  // blanks after it, are read from their bytes, not decoded character by
  // character (Reader's).
  bool TakePlainInteger(std::int32_t& value);
  // Whether Peek shows a line end, a Ctrl-Z or the end of the data; the
  // character is decoded only when it may be one of them.
  bool AtLineStop();
  // Reads the rest of the file, past a Ctrl-Z, to its physical end, each
  // block handed to the observer and the stop check made between blocks;
  // from here on the data has ended.
  void ReadOnToEnd();

 private:
  void Decode();
  bool Refill();

  int fd_ = -1;
  std::u32string name_;
  BreakCheck stop_ = nullptr;
  const BlockObserver* observer_ = nullptr;
  // ReadBlockSize bytes, taken when a file is opened for reading: a file
  // that is only written never has them, and none is touched before a read.
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool physicalEnd_ = false;
  bool atStart_ = false;
  bool decoded_ = false;
  char32_t next_ = 0;
  std::size_t nextLength_ = 0;
};

}  // namespace textio
