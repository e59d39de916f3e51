// The size and SHA-256 of an input file, for the session log, taken from the
// very blocks the run's reading of it takes: they name the file the run read,
// not one changed since, and the file is read once.
#pragma once

#include <nettle/sha2.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "presenter/state.h"
#include "screenkit/textio/textfile.h"

namespace quorvel {

// SHA-256 by Nettle: bytes in, in as many pieces as convenient, then the
// digest as 64 lower-case hexadecimal digits.
class Sha256 {
 public:
  Sha256();
  void Update(std::string_view bytes);
  std::string HexDigest();

 private:
  sha256_ctx context_{};
};

std::string Sha256Hex(std::string_view bytes);

class FileWatch {
 public:
  // Watches every block read from `file` from its next opening on.
  explicit FileWatch(textio::TextFile& file);
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Once the run has read what it uses of the file: reads the rest on to its
  // end through the same descriptor (a break between blocks still ends the
  // run), and gives the facts. Not known for what is not a regular file (a
  // pipe, a device), nor for a file whose reading failed.
  FileFacts Finish();

 private:
  textio::TextFile& file_;
  Sha256 hash_;
  std::uint64_t size_ = 0;
};

}  // namespace quorvel
