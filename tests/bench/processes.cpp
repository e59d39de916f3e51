/*
 * Starts helper programs and waits for them, and reads from /proc what a process has used. Run and
 * RunTimed enter each child in a fixed table through Track and take it out through Forget once it
 * has been waited for. The handler set by EndChildrenOnSignal goes through that table, so that
 * stopping the benchmark also ends the children listed there.
 */
#include "bench/processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

// POSIX leaves it to the program to declare this; the children are given the benchmark's own
// environment through it.
extern char** environ;

namespace processes {
namespace {

// A fixed table, because a signal handler must not allocate memory or take a lock.
constexpr std::size_t MaxChildren = 64;
// Zero marks a free slot. The slots are atomic because the handler can interrupt Track or Forget
// at any point.
std::array<std::atomic<pid_t>, MaxChildren> children{};

// Takes each pid out of its slot, kills the child and reaps it. The default action is then
// restored and the signal raised again, so that the benchmark ends by that signal and its parent
// sees so.
extern "C" void OnEndingSignal(int sig) {
  for (std::atomic<pid_t>& child : children) {
    const pid_t pid = child.exchange(0);
    if (pid <= 0) continue;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void EndChildrenOnSignal() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    signal(sig, OnEndingSignal);
}

// Puts the pid in the first free slot. With all 64 taken it is not recorded, and the handler will
// not end that child.
void Track(pid_t pid) {
  for (std::atomic<pid_t>& child : children) {
    // Set anew for each slot, as a failed exchange overwrites it with the pid found there.
    pid_t none = 0;
    if (child.compare_exchange_strong(none, pid)) return;
  }
}

// Frees the slot of a child that has been reaped, as the system may give its number to another
// process, which the handler would then kill.
void Forget(pid_t pid) {
  for (std::atomic<pid_t>& child : children) {
    pid_t same = pid;
    if (child.compare_exchange_strong(same, 0)) return;
  }
}

// Waits for the program to end and returns its exit code, or -1 when it could not be started or
// was ended by a signal. `argv` needs at least the program's name.
int Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers lead into the strings of `argv`, which outlive the call; the cast only meets the
  // signature of posix_spawnp.
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return -1;
  Track(pid);
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so it is taken up again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Forget(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Like Run, but standard output goes to the file `output`, emptied first, and errors stay visible.
// A program that cannot be started gives back an untouched Finished.
Finished RunTimed(const std::vector<std::string>& argv, const std::string& output) {
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Finished finished;
  // Taken before the spawn, so the seconds include starting the program.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return finished;
  Track(pid);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Forget(pid);
  finished.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  finished.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return finished;
}

bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // An unset PATH counts as empty, and nothing is found.
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty entry, as in "/bin::/usr/bin", leaves the bare name, which is looked up in the
    // current directory.
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Totals since the process started, so a rate needs two readings. A line that is absent leaves its
// counter at the default.
Counters Read(pid_t pid) {
  Counters counters;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    // Matched at the start of the line only, since "nonvoluntary_ctxt_switches:" contains the same
    // words.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
      counters.voluntarySwitches = std::atol(line.c_str() + line.find(':') + 1);
    // 6 is the length of the label; atol skips the blanks after it and stops before the unit.
    if (line.rfind("VmRSS:", 0) == 0) counters.residentKib = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) counters.peakKib = std::atol(line.c_str() + 6);
  }
  // Nanoseconds on the processor; the clock ticks of /proc/PID/stat are too
  // coarse for a program that is meant to use next to nothing.
  std::ifstream schedstat(proc + "/schedstat");
  double ns = 0;
  // The first number in the file is the time spent running.
  if (schedstat >> ns) {
    counters.cpuSeconds = ns / 1e9;
    return counters;
  }
  // Without it: utime and stime, fields 14 and 15 after the name.
  std::ifstream stat(proc + "/stat");
  // The name stands in parentheses and may itself hold blanks or parentheses, so the fields are
  // counted from the last one; 2 more characters lead to field 3.
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  // At 100 ticks a second, 5 ticks are 0.05 s.
  counters.cpuSeconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  return counters;
}

}  // namespace processes
