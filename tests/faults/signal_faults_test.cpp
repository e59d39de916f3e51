// Whole runs of Quorvel on a pseudo-terminal of the test's own, in a child
// process, with an ending signal raised right after one sync of the run, for
// every sync in turn, as a plain run and as a study's session: between a
// record's sync and its session-log row's, the signal must wait until both
// are on disk, and then end the run. The data file and its log then hold as
// many records as rows, whichever sync the signal came at.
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
#include "study/studyrun.h"
#include "support/session_rows.h"
#include "support/temp_dir.h"

namespace {

using support::TempDir;

constexpr int Trials = 3;

// The child's fsync: the real one, then `signal` raised at the `at`th call;
// every call counted.
int injectedSignal = 0;
int syncsUntilSignal = 0;
int syncsMade = 0;

int SyncThenSignal(int fd) {
  const int result = ::fsync(fd);
  ++syncsMade;
  if (--syncsUntilSignal == 0) raise(injectedSignal);
  return result;
}

// The two ways of a run: the set-up dialogs answered by hand, or by a study.
enum class Way { Dialogs, Study };

// The study the child runs, for the entry that takes no argument.
const quorvel::PreparedStudy* childStudy = nullptr;

// The file in the run's folder that a run without a signal leaves its count
// of syncs in.
constexpr const char* SyncCountFile = "syncs";

int RunInChild(Way way) {
  if (way == Way::Dialogs) return program::RunInTerminal("quorvel", quorvel::RunPresentation);
  const quorvel::StudyStart start = quorvel::PrepareStudyRun("study.toml");
  if (!start.prepared) return 125;
  childStudy = &*start.prepared;
  return program::RunInTerminal("quorvel", [] { quorvel::RunStudy(*childStudy); });
}

// A run of Quorvel in a child on a pty of its own, every answer typed ahead,
// killed by its pid if it has not ended in 20 s.
class InjectedRun {
 public:
  // A signal of 0 is none: the run counts its syncs into SyncCountFile.
  InjectedRun(const TempDir& dir, Way way, int signal, int atSync) {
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
      const int code = RunInChild(way);
      if (signal == 0) {
        const std::string count = std::to_string(syncsMade);
        const int out = ::open(SyncCountFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || ::write(out, count.data(), count.size()) < 0) _exit(126);
        ::close(out);
      }
      _exit(code);
    }
    close(slave);
    std::string keys =
        way == Way::Dialogs ? " stimuli.txt\rsquare.txt\r1\rdata.txt\ri\r0\r9\rS1\r" : " S1\r";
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
  bool dataMade = false;
  std::string data;
  std::string log;
};

// A fresh folder for one run: the stimulus and square files, and for a
// study its file; the run writes `data` and its log.
struct RunFolder {
  explicit RunFolder(Way way) {
    dir.Write("stimuli.txt", "one\r\ntwo\r\nthree\r\n");
    // Digram-balanced, as a study's square must be; both ways take line 1.
    dir.Write("square.txt", "1 2 3\r\n2 3 1\r\n3 1 2\r\n3 2 1\r\n1 3 2\r\n2 1 3\r\n");
    if (way == Way::Study) {
      dir.Write("study.toml",
                "stimuli = \"stimuli.txt\"\nsquare = \"square.txt\"\nresponse = \"integer\"\n"
                "lowest = 0\nhighest = 9\ndata = \"data/{subject}.txt\"\n");
    }
  }
  TempDir dir;
};

std::string DataPath(Way way) {
  return way == Way::Dialogs ? "data.txt" : "data/S1.txt";
}

// Runs side by side to their ends (killed by their pids after 20 s), and
// what each left.
std::vector<Outcome> RunToTheEnd(Way way, std::vector<std::unique_ptr<RunFolder>>& folders,
                                 std::vector<std::unique_ptr<InjectedRun>>& runs) {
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
  const std::string data = DataPath(way);
  const std::string log = data + ".session.csv";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    runs[i]->Kill();
    const TempDir& dir = folders[i]->dir;
    outcomes.push_back({runs[i]->Step(), dir.Exists(data), dir.Exists(data) ? dir.Read(data) : "",
                        dir.Exists(log) ? dir.Read(log) : ""});
  }
  return outcomes;
}

// How many syncs a run without a signal makes; 0 when it did not end.
int SyncsOfACleanRun(Way way) {
  std::vector<std::unique_ptr<RunFolder>> folders;
  std::vector<std::unique_ptr<InjectedRun>> runs;
  folders.push_back(std::make_unique<RunFolder>(way));
  runs.push_back(std::make_unique<InjectedRun>(folders.back()->dir, way, 0, 0));
  const std::vector<Outcome> outcome = RunToTheEnd(way, folders, runs);
  const TempDir& dir = folders.back()->dir;
  if (!outcome[0].status || !WIFEXITED(*outcome[0].status) || WEXITSTATUS(*outcome[0].status) != 0 ||
      !dir.Exists(SyncCountFile)) {
    return 0;
  }
  return std::stoi(dir.Read(SyncCountFile));
}

// The runs with the signal at each of the first `syncs` syncs, side by side.
std::vector<Outcome> RunsWithSignalAtEachSync(Way way, int signal, int syncs) {
  std::vector<std::unique_ptr<RunFolder>> folders;
  std::vector<std::unique_ptr<InjectedRun>> runs;
  for (int at = 1; at <= syncs; ++at) {
    folders.push_back(std::make_unique<RunFolder>(way));
    runs.push_back(std::make_unique<InjectedRun>(folders.back()->dir, way, signal, at));
  }
  return RunToTheEnd(way, folders, runs);
}

// A run whose log has claimed the normal end has ended normally, whatever
// comes after: its exit code says so as its log does.
bool ClaimsTheNormalEnd(const std::string& log) {
  return log.find("# end: normal end") != std::string::npos;
}

// The signal came at every sync a clean run makes, and at one past them,
// where it never comes.
void ExpectEverySignalToEndTheRunWithRowsAsRecords(Way way) {
  const int clean = SyncsOfACleanRun(way);
  ASSERT_GT(clean, 2 * Trials) << "a run without a signal must end, syncing each record and row";
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    const std::vector<Outcome> outcomes = RunsWithSignalAtEachSync(way, signal, clean + 1);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      const Outcome& o = outcomes[i];
      const int at = static_cast<int>(i) + 1;
      SCOPED_TRACE("at sync " + std::to_string(at) + " of " + std::to_string(clean));
      ASSERT_TRUE(o.status.has_value()) << "the run did not end";
      ASSERT_TRUE(WIFEXITED(*o.status)) << "status " << *o.status;
      const int code = WEXITSTATUS(*o.status);
      if (at > clean || ClaimsTheNormalEnd(o.log)) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(sessionrows::Lines(o.data).size(), static_cast<std::size_t>(Trials));
      } else {
        EXPECT_EQ(code, 128 + signal) << "the signal was held back and never acted on";
      }
      if (!o.log.empty()) {
        EXPECT_TRUE(sessionrows::RowsMatchRecords(o.log, o.data));
      }
      // A study's data file and its log's head come into being together.
      if (way == Way::Study && o.dataMade) {
        EXPECT_NE(o.log.find("\r\ntrial,stimulus_number,"), std::string::npos)
            << "a data file without its log's head";
      }
    }
  }
}

TEST(SignalAtEverySync, LeavesAsManyRowsAsRecordsAndEndsTheRun) {
  ExpectEverySignalToEndTheRunWithRowsAsRecords(Way::Dialogs);
}

TEST(SignalAtEverySync, InAStudysSessionLeavesAsManyRowsAsRecordsAndEndsTheRun) {
  ExpectEverySignalToEndTheRunWithRowsAsRecords(Way::Study);
}

}  // namespace
