// Runs a program the way the fault tests need it, on the terminal it was
// started on: with a limit on the size of the files it writes (a disk that
// fills up part-way), as another user (so that a file of mode 000 is really
// unreadable even when the tests run as root), on a full disk for one file
// only (every write to it fails with ENOSPC, injected by strace, so that no
// test needs a device the whole machine shares), and telling the peak memory
// the program used.
//
//   faultrun [--fsize BYTES] [--user UID] [--full FILE] [--rss FILE] -- PROGRAM [ARGUMENTS...]
//
// Exits with the program's exit code, or 128 + the signal that ended it.
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void Refuse(const std::string& why) {
  std::fprintf(stderr, "faultrun: %s\n", why.c_str());
  std::exit(125);
}

struct Options {
  long long fileSizeLimit = -1;
  long long user = -1;
  const char* rssFile = nullptr;
  const char* fullFile = nullptr;
  char** program = nullptr;
};

Options ParseArguments(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      if (i + 1 >= argc) break;
      options.program = argv + i + 1;
      return options;
    }
    if (i + 1 >= argc) Refuse("missing value after " + std::string(arg));
    if (arg == "--fsize") {
      options.fileSizeLimit = std::atoll(argv[++i]);
    } else if (arg == "--user") {
      options.user = std::atoll(argv[++i]);
    } else if (arg == "--rss") {
      options.rssFile = argv[++i];
    } else if (arg == "--full") {
      options.fullFile = argv[++i];
    } else {
      Refuse("unknown option " + std::string(arg));
    }
  }
  Refuse(
      "usage: faultrun [--fsize BYTES] [--user UID] [--full FILE] [--rss FILE] -- PROGRAM "
      "[ARGUMENTS...]");
}

// In the child, between fork and exec: only what the program must start with.
[[noreturn]] void StartProgram(const Options& options) {
  if (options.fileSizeLimit >= 0) {
    // SIGXFSZ keeps its default action, which ends a program in the middle
    // of a write: the programs must ignore it themselves.
    const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                       static_cast<rlim_t>(options.fileSizeLimit)};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
      Refuse("setrlimit: " + std::string(strerror(errno)));
  }
  if (options.user >= 0) {
    const auto id = static_cast<uid_t>(options.user);
    if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(id)) != 0 ||
        ::setuid(id) != 0) {
      Refuse("cannot become user " + std::to_string(options.user) + ": " + strerror(errno));
    }
  }
  if (options.fullFile != nullptr) {
    // strace runs the program and fails only the writes whose descriptor
    // names that file (-P), whenever it is created; the terminal's go through.
    const std::string path = options.fullFile;
    std::vector<const char*> command = {"strace", "-qq", "-f", "-o", "/dev/null", "-P",
                                        path.c_str(), "-e", "trace=write,writev,pwrite64,pwritev",
                                        "-e", "inject=write,writev,pwrite64,pwritev:error=ENOSPC",
                                        "--"};
    for (char** arg = options.program; *arg != nullptr; ++arg) command.push_back(*arg);
    command.push_back(nullptr);
    ::execvp("strace", const_cast<char* const*>(command.data()));
    std::fprintf(stderr, "faultrun: cannot run strace: %s\n", strerror(errno));
    ::_exit(127);
  }
  ::execv(options.program[0], options.program);
  std::fprintf(stderr, "faultrun: cannot run %s: %s\n", options.program[0], strerror(errno));
  ::_exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseArguments(argc, argv);
  const pid_t child = ::fork();
  if (child < 0) Refuse("fork: " + std::string(strerror(errno)));
  if (child == 0) StartProgram(options);

  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) Refuse("wait4: " + std::string(strerror(errno)));
  }
  if (options.rssFile != nullptr) {
    // ru_maxrss is in kilobytes on Linux.
    if (std::FILE* out = std::fopen(options.rssFile, "w")) {
      std::fprintf(out, "%ld\n", usage.ru_maxrss);
      std::fclose(out);
    }
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
