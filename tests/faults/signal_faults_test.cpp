// Whole runs of Quorvel on a pseudo-terminal of the test's own, in a child
// process, with an ending signal raised right after one sync of the run, for
// every sync in turn: between a record's sync and its session-log row's, the
// signal must wait until both are on disk. The data file and its log then
// hold as many records as rows, whichever sync the signal came at.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "presenter/presentation.h"
#include "screenkit/textio/fileops.h"
#include "screenkit/program.h"
#include "support/session_rows.h"
#include "support/temp_dir.h"

namespace {

using support::TempDir;

constexpr int Trials = 3;

// The child's fsync: the real one, then `signal` raised at the `at`th call.
int injectedSignal = 0;
int syncsUntilSignal = 0;

int SyncThenSignal(int fd) {
  const int result = ::fsync(fd);
  if (--syncsUntilSignal == 0) raise(injectedSignal);
  return result;
}

// A run of Quorvel in a child on a pty of its own, every answer typed ahead,
// killed by its pid if it has not ended in 20 s.
class InjectedRun {
 public:
  InjectedRun(const TempDir& dir, int signal, int atSync) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(master_);
      dup2(slave, STDIN_FILENO);
      dup2(slave, STDOUT_FILENO);
      close(slave);
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      injectedSignal = signal;
      syncsUntilSignal = atSync;
      fileops::Operations table = fileops::System();
      table.fsync = SyncThenSignal;
      fileops::Install(table);
      _exit(program::RunInTerminal("quorvel", quorvel::RunPresentation));
    }
    close(slave);
    std::string keys = " stimuli.txt\rsquare.txt\r1\rdata.txt\ri\r0\r9\rS1\r";
    for (int k = 1; k <= Trials; ++k)
      keys += std::to_string(k) + "\r";
    keys += " ";
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) Kill();
  }
  ~InjectedRun() {
    Kill();
    if (master_ >= 0) close(master_);
  }
  InjectedRun(const InjectedRun&) = delete;
  InjectedRun& operator=(const InjectedRun&) = delete;

  // Reads what the program writes until it ends; its wait status, or nullopt.
  std::optional<int> Step() {
    if (pid_ <= 0) return status_;
    std::array<char, 4096> sink{};
    pollfd fd{master_, POLLIN, 0};
    while (poll(&fd, 1, 0) > 0 && read(master_, sink.data(), sink.size()) > 0) {
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = status;
    }
    return status_;
  }
  bool Running() const { return pid_ > 0; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct Outcome {
  std::optional<int> status;
  std::string data;
  std::string log;
};

// The runs with the signal at each of the first `syncs` syncs, side by side.
std::vector<Outcome> RunsWithSignalAtEachSync(int signal, int syncs) {
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::unique_ptr<InjectedRun>> runs;
  for (int at = 1; at <= syncs; ++at) {
    dirs.push_back(std::make_unique<TempDir>());
    dirs.back()->Write("stimuli.txt", "one\r\ntwo\r\nthree\r\n");
    dirs.back()->Write("square.txt", "1 2 3\r\n");
    runs.push_back(std::make_unique<InjectedRun>(*dirs.back(), signal, at));
  }
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (bool any = true; any && std::chrono::steady_clock::now() < giveUp;) {
    any = false;
    for (auto& run : runs) {
      run->Step();
      any = any || run->Running();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::vector<Outcome> outcomes;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    runs[i]->Kill();
    const TempDir& dir = *dirs[i];
    outcomes.push_back(
        {runs[i]->Step(), dir.Exists("data.txt") ? dir.Read("data.txt") : "",
         dir.Exists("data.txt.session.csv") ? dir.Read("data.txt.session.csv") : ""});
  }
  return outcomes;
}

// Each trial syncs its record and its row; the log's head and the folders
// take a few more. The runs go on past the last sync: there the signal never
// comes and the run ends normally.
constexpr int MostSyncs = 2 * Trials + 8;

TEST(SignalAtEverySync, LeavesAsManyRowsAsRecords) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    const std::vector<Outcome> outcomes = RunsWithSignalAtEachSync(signal, MostSyncs);
    bool endedNormally = false;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      const Outcome& o = outcomes[i];
      SCOPED_TRACE("at sync " + std::to_string(i + 1));
      ASSERT_TRUE(o.status.has_value()) << "the run did not end";
      if (WIFEXITED(*o.status) && WEXITSTATUS(*o.status) == 0) {
        endedNormally = true;
        EXPECT_EQ(sessionrows::Lines(o.data).size(), static_cast<std::size_t>(Trials));
        continue;
      }
      EXPECT_TRUE(WIFEXITED(*o.status) && WEXITSTATUS(*o.status) == 128 + signal)
          << "status " << *o.status;
      if (!o.log.empty()) {
        EXPECT_TRUE(sessionrows::RowsMatchRecords(o.log, o.data));
      }
    }
    EXPECT_TRUE(endedNormally) << "every sync had a signal: MostSyncs is too small";
  }
}

}  // namespace
