/*
 * Reads a regular file into memory up to a limit and puts a failure into a short phrase.
 * ReadWholeFile opens, inspects, reads and closes; when one of the first three calls fails, its
 * errno goes to ReasonForErrno. Success is an empty failure text; with any other, bytes come back
 * empty.
 */
#include "presenter/wholefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "screenkit/textio/fileops.h"

namespace quorvel {

std::string ReasonForErrno(const std::string& path, int error) {
  switch (error) {
    case ENOENT: {
      struct stat info {};
      // ENOENT fits a missing file and a missing folder alike, so the folder is looked up to tell
      // them apart.
      const std::string folder = fileops::FolderOf(path);
      return fileops::Stat(folder, info) == 0 ? "no such file" : "no such folder";
    }
    case ENOTDIR:
      return "no such folder";
    case EACCES:
    case EPERM:
      return "access denied";
    case EISDIR:
      return "is a folder, not a file";
    default:
      return std::strerror(error);
  }
}

WholeFile ReadWholeFile(const std::string& path, std::size_t limit, std::string_view kind) {
  WholeFile file;
  // Without O_NONBLOCK a FIFO would wait here for a writer.
  const int fd = fileops::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    file.failure = ReasonForErrno(path, errno);
    return file;
  }
  struct stat info {};
  if (fileops::FileStat(fd, info) != 0) {
    file.failure = ReasonForErrno(path, errno);
  } else if (S_ISDIR(info.st_mode)) {
    file.failure = "is a folder, not a file";
  } else if (!S_ISREG(info.st_mode)) {
    file.failure = "is not a regular file";
  } else {
    std::array<char, 4096> block{};
    ssize_t got = 0;
    // Contents of exactly the limit still get one more read: 0 ends them as a fit, further bytes
    // make them too large.
    while (file.bytes.size() <= limit &&
           (got = fileops::Read(fd, block.data(), block.size())) > 0)
      file.bytes.append(block.data(), static_cast<std::size_t>(got));
    if (got < 0) file.failure = ReasonForErrno(path, errno);
    if (file.bytes.size() > limit) {
      file.failure =
          "larger than " + std::to_string(limit / 1024) + " KiB: not " + std::string(kind);
    }
  }
  fileops::CloseQuietly(fd);  // only read
  if (!file.failure.empty()) file.bytes.clear();
  return file;
}

}  // namespace quorvel
