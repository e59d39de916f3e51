// The size and SHA-256 of an input file, for the session log, taken from the
// very blocks the run's reading of it takes: they name the file the run read,
// not one changed since, and the file is read once.
#pragma once

#include <nettle/sha2.h>

#include <cstdint>

#include "presenter/state.h"
#include "screenkit/textfile.h"

namespace quorvel {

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
  sha256_ctx context_{};
  std::uint64_t size_ = 0;
};

}  // namespace quorvel
