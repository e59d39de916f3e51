// A small text file a study names, read whole before it is checked: the
// study file itself, its instruction and closing pages. Bounded, so that a
// wrong name (a device, a data file) costs no more than the limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

struct WholeFile {
  std::string bytes;
  // Why it could not be had ("no such file", "larger than 256 KiB: not a
  // study file"); empty when it was read.
  std::string failure;
};

// Reads the regular file `path`, at most `limit` bytes; `kind` names what a
// larger one is not ("a study file").
WholeFile ReadWholeFile(const std::string& path, std::size_t limit, std::string_view kind);

// A failed open or read of `path`, in the words of the findings: whether the
// file or its folder is missing, and so on.
std::string ReasonForErrno(const std::string& path, int error);

}  // namespace quorvel
