/*
 * Runs a program on a pseudo-terminal and measures what it writes back. The constructor forks the
 * program onto the terminal, Type writes to the master side, and all output comes in through
 * ReadSome, which stamps the time, counts the bytes and feeds the screen. The other reading
 * methods are built on it with differing end conditions, so the screen and the counters move on
 * only while one of them runs. Wait reaps the program; the destructor kills it if Wait has not.
 */
#include "bench/driven_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "bench/processes.h"

namespace driven {

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

Program::Program(const std::vector<std::string>& argv, const std::string& directory) {
  winsize size{};
  size.ws_col = Columns;
  size.ws_row = Rows;
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    // _exit leaves the stdio buffers copied from the parent unflushed. The parent learns of a
    // failure here only by the exit code: 126 for the directory, 127 for the program.
    if (chdir(directory.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  processes::Track(pid_);
  // The programs started later must not hold this one's terminal open.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
}

Program::~Program() {
  // Once Wait has reaped the program, its pid may belong to another process and must not be
  // signalled.
  if (!ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  processes::Forget(pid_);
  close(master_);
}

Clock::time_point Program::Type(std::string_view bytes) const {
  const Clock::time_point sent = Clock::now();
  const ssize_t n = write(master_, bytes.data(), bytes.size());
  (void)n;
  return sent;
}

bool Program::ReadUntil(const std::function<bool()>& done, Clock::duration limit) {
  const Clock::time_point giveUp = Clock::now() + limit;
  if (done()) return true;
  while (Clock::now() < giveUp) {
    if (ReadSome(giveUp) && done()) return true;
  }
  return false;
}

void Program::ReadUntilQuiet(Clock::duration quiet, Clock::duration limit) {
  const Clock::time_point giveUp = Clock::now() + limit;
  Clock::time_point lastOutput = Clock::now();
  while (Clock::now() < giveUp && Clock::now() - lastOutput < quiet) {
    // Each output restarts the window: with quiet at 20 ms and output after 15 ms, reading goes on
    // to 35 ms, unless limit comes first.
    if (ReadSome(std::min(giveUp, lastOutput + quiet))) lastOutput = Clock::now();
  }
}

void Program::ReadReply(Clock::duration quiet, Clock::duration limit) {
  const std::size_t before = bytesRead_;
  // The limit holds for each of the two phases, so the call can last twice as long.
  if (ReadUntil([&] { return bytesRead_ > before; }, limit)) ReadUntilQuiet(quiet, limit);
}

void Program::ReadFor(Clock::duration span) {
  const Clock::time_point end = Clock::now() + span;
  while (Clock::now() < end)
    ReadSome(end);
}

bool Program::WaitForText(int x, int y, std::string_view text, Clock::duration limit) {
  const bool shown = ReadUntil([&] { return screen_.Shows(x, y, text); }, limit);
  if (!shown)
    std::fprintf(stderr, "bench: \"%.*s\" never showed\n", static_cast<int>(text.size()),
                 text.data());
  return shown;
}

bool Program::ReadNow() {
  return ReadSome(Clock::now());
}

Program::End Program::Wait() {
  End end;
  const Clock::time_point giveUp = Clock::now() + 10s;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
    if (done == pid_) break;
    // On giving up, end keeps its -1 values and ended_ stays false, so the destructor still kills
    // the program.
    if (Clock::now() > giveUp) return end;
    // Keeps the terminal drained, since a program blocked on a full one would not end.
    ReadSome(Clock::now() + 10ms);
  }
  ended_ = true;
  // A signal becomes 128 plus its number, as in a shell: SIGKILL gives 137.
  end.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  end.maxRssKib = usage.ru_maxrss;
  return end;
}

// One read, waiting until `until` at most; whether anything came.
bool Program::ReadSome(Clock::time_point until) {
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  pollfd fd{master_, POLLIN, 0};
  // A moment already past is clamped to 0, because poll takes a negative timeout as no limit at
  // all.
  if (poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0))) <= 0) return false;
  std::array<char, 65536> buffer{};
  const ssize_t n = read(master_, buffer.data(), buffer.size());
  if (n <= 0) {
    // The program has gone; do not spin on the dead terminal.
    std::this_thread::sleep_for(1ms);
    return false;
  }
  // Stamped before Feed, so that interpreting the bytes does not count as latency.
  lastRead_ = Clock::now();
  bytesRead_ += static_cast<std::size_t>(n);
  screen_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  return true;
}

void ReadAllFor(const std::vector<Program*>& programs, Clock::duration span) {
  std::vector<pollfd> fds;
  for (const Program* p : programs)
    fds.push_back({p->Terminal(), POLLIN, 0});
  const Clock::time_point end = Clock::now() + span;
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    // The cast drops fractions: 0.4 ms left would poll with 0 and spin, so 1 ms is added.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now) + 1ms;
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // A terminal whose program has gone is left alone from then on.
      if (!programs[i]->ReadNow()) fds[i].fd = -1;
    }
  }
}

Echo MeasureEcho(Program& program, int keys) {
  Echo echo;
  for (int i = 0; i < keys; ++i) {
    for (const bool erase : {false, true}) {
      program.ReadUntilQuiet(20ms, 1s);
      const std::size_t before = program.BytesRead();
      const Clock::time_point sent = program.Type(erase ? "\x7f" : "a");
      // A key without an answer within 1 s adds no figures, so the lists can be shorter than keys.
      if (!program.ReadUntil([&] { return program.BytesRead() > before; }, 1s)) continue;
      // ReadUntil stops at the first output, so LastRead still holds its time; the quiet read
      // below may move it on.
      if (!erase) echo.latencyMs.push_back(Ms(program.LastRead() - sent));
      program.ReadUntilQuiet(20ms, 1s);
      (erase ? echo.backspaceBytes : echo.characterBytes)
          .push_back(static_cast<double>(program.BytesRead() - before));
    }
  }
  return echo;
}

}  // namespace driven
