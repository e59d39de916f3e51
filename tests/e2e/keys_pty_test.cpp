// quorvel --study on a pseudo-terminal of the test's own, with the bytes of a
// subject's keys written at set moments, as a terminal that repeats a held
// key sends them: one press is one answer, on the real binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/records.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view Study =
    "stimuli = \"stimuli.txt\"\nsquare = \"square.txt\"\nresponse = \"key\"\nkeys = \"fj\"\n"
    "data = \"data/{subject}.txt\"\n";

// The program on the slave side of a pseudo-terminal; everything it writes
// is read as it comes, so that it never blocks on a full terminal.
class PtyRun {
 public:
  explicit PtyRun(const std::string& folder) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (::chdir(folder.c_str()) != 0) _exit(126);
      ::setenv("TERM", "xterm-256color", 1);
      ::setenv("LANG", "C.UTF-8", 1);
      ::unsetenv("LC_ALL");
      ::execl(QUORVEL_PATH, "quorvel", "--study", "study.toml", static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  ~PtyRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  bool Started() const { return pid_ > 0 && master_ >= 0; }

  // Reads until the output so far holds `text`, for at most `timeout`.
  bool Shows(std::string_view text, milliseconds timeout = milliseconds(10000)) {
    const auto until = Clock::now() + timeout;
    while (output_.find(text, seen_) == std::string::npos) {
      if (Clock::now() >= until) return false;
      ReadFor(milliseconds(20));
    }
    seen_ = output_.find(text, seen_) + text.size();
    return true;
  }

  // Writes `bytes` once the run has been going `at` since `start`, reading
  // meanwhile.
  void TypeAt(Clock::time_point start, milliseconds at, std::string_view bytes) {
    while (Clock::now() < start + at)
      ReadFor(std::chrono::duration_cast<milliseconds>(start + at - Clock::now()));
    (void)!::write(master_, bytes.data(), bytes.size());
  }

  std::optional<int> Exit(milliseconds timeout = milliseconds(10000)) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      ReadFor(milliseconds(20));
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
      }
    }
    return std::nullopt;
  }

 private:
  void ReadFor(milliseconds ms) {
    pollfd fd{master_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(std::max<long>(ms.count(), 0))) <= 0) return;
    char block[4096];
    const ssize_t got = ::read(master_, block, sizeof block);
    if (got > 0) output_.append(block, static_cast<std::size_t>(got));
  }

  pid_t pid_ = -1;
  int master_ = -1;
  std::optional<int> status_;
  std::string output_;
  std::size_t seen_ = 0;
};

// A key held for 1.2 s answers one trial: the repeats that follow it after
// the terminal's half-second delay, 20 ms apart, answer nothing, and the
// next trial waits for a fresh press; the end screen waits for one too.
TEST(KeysOnAPty, AHeldKeyAnswersOneTrial) {
  support::TempDir dir;
  dir.Write("stimuli.txt", "house\r\ncat\r\n");
  dir.Write("square.txt", "1 2\r\n2 1\r\n");
  dir.Write("study.toml", Study);
  std::filesystem::create_directory(dir.Path("data"));

  PtyRun run(dir.path());
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.Shows("Hit Any Key to Continue"));
  run.TypeAt(Clock::now(), milliseconds(0), " ");
  ASSERT_TRUE(run.Shows("Subject ID?"));
  run.TypeAt(Clock::now(), milliseconds(0), "S1\r");
  ASSERT_TRUE(run.Shows("f or j"));

  const auto start = Clock::now();
  run.TypeAt(start, milliseconds(300), "f");
  for (int at = 800; at <= 1500; at += 20)
    run.TypeAt(start, milliseconds(at), "f");
  run.TypeAt(start, milliseconds(2200), "j");
  ASSERT_TRUE(run.Shows("Hit Any Key to Exit"));
  const auto end = Clock::now();
  // Too soon after the end screen appeared, then a held key's stream.
  run.TypeAt(end, milliseconds(100), "q");
  for (int at = 300; at <= 900; at += 20)
    run.TypeAt(end, milliseconds(at), "q");
  EXPECT_EQ(run.Exit(milliseconds(500)), std::nullopt) << "the end screen waits for a fresh press";
  run.TypeAt(Clock::now(), milliseconds(0), "x");
  EXPECT_EQ(run.Exit(), std::optional<int>(0));

  EXPECT_EQ(dir.Read("data/S1.txt"), support::Record("S1", 1, "house", "f", support::TextWidth) +
                                         support::Record("S1", 2, "cat", "j", support::TextWidth));
  const std::string log = dir.Read("data/S1.txt.session.csv");
  EXPECT_NE(log.find("\r\n# held key: trial 2\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("# held key: trial 1"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\n# key events: "), std::string::npos) << log;
}

}  // namespace
