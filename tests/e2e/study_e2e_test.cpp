// quorvel --study on real stations: several runs of one study, each in a
// terminal of its own, sharing one data folder, started together.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/screen_checks.h"
#include "e2e/tmux_session.h"
#include "support/temp_dir.h"

namespace {

using e2e::AppearsAt;
using e2e::ReadFile;
using e2e::SessionOptions;
using e2e::TmuxSession;
using e2e::Type;
using e2e::WriteFile;

// Four stimuli: a square of four lines, one for each of the first four subjects.
constexpr std::string_view Stimuli = "house\r\ncat\r\ntree\r\nriver\r\n";
constexpr std::string_view Square = "1 2 3 4\r\n3 1 4 2\r\n4 3 2 1\r\n2 4 1 3\r\n";
constexpr std::string_view Study =
    "stimuli = \"stimuli.txt\"\nsquare = \"square.txt\"\nresponse = \"key\"\nkeys = \"fj\"\n"
    "data = \"data/{subject}.txt\"\n";

constexpr std::string_view SubjectPrompt = "Subject ID? - 19 characters maximum";
constexpr std::string_view FirstTrial = "     Presentation 1 of 4";
constexpr std::string_view HasDataFile = "Already Has a Data File";

class StudyE2e : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    WriteFile(Path("stimuli.txt"), Stimuli);
    WriteFile(Path("square.txt"), Square);
    WriteFile(Path("study.toml"), Study);
    std::filesystem::create_directory(Path("data"));
  }

  std::string Path(std::string_view name) const { return dir.Path(name); }

  // A station: quorvel --study in a terminal of its own, in the shared
  // folder, at its subject prompt.
  std::unique_ptr<TmuxSession> Station() {
    SessionOptions options;
    options.directory = dir.path();
    auto s = std::make_unique<TmuxSession>(
        std::vector<std::string>{QUORVEL_PATH, "--study", "study.toml"}, options);
    EXPECT_TRUE(AppearsAt(*s, 52, 22, "Hit Any Key to Continue"));
    s->SendKeys({"Space"});
    EXPECT_TRUE(AppearsAt(*s, 22, 15, SubjectPrompt));
    return s;
  }

  // The square line a subject's log says it was given.
  std::string LineOf(std::string_view subject) const {
    const std::string log = ReadFile(Path("data/" + std::string(subject) + ".txt.session.csv"));
    const std::size_t at = log.find("# square line: ");
    if (at == std::string::npos) return "none";
    return log.substr(at + 15, log.find("\r\n", at) - at - 15);
  }

  // What quorvel --collect says of the study on standard error: its last
  // line, the summary.
  std::string Collected() const {
    const std::string command =
        "cd '" + dir.path() + "' && '" + QUORVEL_PATH + "' --collect study.toml 2>&1 >/dev/null";
    FILE* collect = ::popen(command.c_str(), "r");
    if (collect == nullptr) return "cannot run --collect";
    std::string out;
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, collect)) > 0;)
      out.append(block, got);
    ::pclose(collect);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out.substr(out.rfind('\n') + 1);
  }

  support::TempDir dir;
};

// Five stations start at once while another holds the study's lock: none
// makes a file until it is free, then each takes its turn. The four subjects
// get the four lines, one each, and the subject typed at two stations gets
// one session. Each run holds its data file until it has ended.
TEST_F(StudyE2e, StationsStartingTogetherNeverShareALineOrASubject) {
  const std::vector<std::string> subjects = {"S1", "S2", "S3", "S4", "S4"};
  std::vector<std::unique_ptr<TmuxSession>> stations;
  for (std::size_t k = 0; k < subjects.size(); ++k)
    stations.push_back(Station());

  const int lock = ::open(Path("data/.quorvel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  for (std::size_t k = 0; k < subjects.size(); ++k)
    Type(*stations[k], subjects[k]);
  ::usleep(500'000);
  const auto waiting = support::FolderContents(Path("data"));
  ::close(lock);
  EXPECT_EQ(waiting.size(), 1u) << "only the lock file while the lock is held";

  int refused = 0;
  for (auto& s : stations) {
    ASSERT_TRUE(s->WaitUntil([](const std::vector<std::string>& screen) {
      for (const std::string& row : screen) {
        if (row.find(FirstTrial) != row.npos || row.find(HasDataFile) != row.npos) return true;
      }
      return false;
    })) << s->ScreenText();
    if (s->ScreenText().find(HasDataFile) != std::string::npos) ++refused;
  }
  EXPECT_EQ(refused, 1);
  const std::set<std::string> lines = {LineOf("S1"), LineOf("S2"), LineOf("S3"), LineOf("S4")};
  EXPECT_EQ(lines, (std::set<std::string>{"1 (assigned)", "2 (assigned)", "3 (assigned)",
                                          "4 (assigned)"}));
  EXPECT_EQ(Collected(),
            "4 sessions: 0 complete, 0 broken, 4 running; lines: 1×0 2×0 3×0 4×0; "
            "balanced; 0 trials without an answer");

  // S1 through its trials to the exit prompt: its run holds the session
  // until it has ended.
  TmuxSession& first = *stations[0];
  for (int trial = 1; trial <= 4; ++trial) {
    ASSERT_TRUE(AppearsAt(first, 26, 15, "     Presentation " + std::to_string(trial) + " of 4"));
    // Later than the study's anticipation bound, or the key is refused.
    ::usleep(200'000);
    first.SendBytes("f");
  }
  ASSERT_TRUE(AppearsAt(first, 56, 22, "Hit Any Key to Exit"));
  EXPECT_EQ(Collected(),
            "4 sessions: 0 complete, 0 broken, 4 running; lines: 1×0 2×0 3×0 4×0; "
            "balanced; 0 trials without an answer");
  // The end of a key study takes a press half a second after it appears.
  ::usleep(600'000);
  first.SendBytes("q");
  ASSERT_EQ(first.WaitForExit(), std::optional<int>(0));
  const std::string after = Collected();
  EXPECT_TRUE(after.starts_with("4 sessions: 1 complete, 0 broken, 3 running;")) << after;
}

// A station killed at its second trial leaves a session that a run no longer
// holds: --retire refuses it while the run lives and moves it once it is
// killed, and the same ID then starts again.
TEST_F(StudyE2e, AKilledSubjectIsRetiredAndRunsAgain) {
  const auto retire = [&] {
    const std::string command = "cd '" + dir.path() + "' && '" + QUORVEL_PATH +
                                "' --retire study.toml S04 2>&1";
    FILE* run = ::popen(command.c_str(), "r");
    std::string out;
    char block[4096];
    for (std::size_t got; run != nullptr && (got = std::fread(block, 1, sizeof block, run)) > 0;)
      out.append(block, got);
    const int status = run == nullptr ? -1 : ::pclose(run);
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
  };
  std::unique_ptr<TmuxSession> station = Station();
  Type(*station, "S04");
  ASSERT_TRUE(AppearsAt(*station, 26, 15, FirstTrial));
  ::usleep(200'000);  // later than the anticipation bound
  station->SendBytes("f");
  ASSERT_TRUE(AppearsAt(*station, 26, 15, "     Presentation 2 of 4"));
  EXPECT_EQ(retire(), std::make_pair(1, std::string("quorvel: data/S04.txt: a run holds this "
                                                    "session; retire it once that run has "
                                                    "ended\n")));
  station->Signal(SIGKILL);
  station->WaitForExit();
  station.reset();

  const auto [code, out] = retire();
  EXPECT_EQ(code, 0) << out;
  EXPECT_FALSE(std::filesystem::exists(Path("data/S04.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("data/S04.txt.session.csv")));
  EXPECT_EQ(support::FolderContents(Path("data/retired")).size(), 2u);

  std::unique_ptr<TmuxSession> again = Station();
  Type(*again, "S04");
  EXPECT_TRUE(AppearsAt(*again, 26, 15, FirstTrial)) << again->ScreenText();
  EXPECT_EQ(LineOf("S04"), "1 (assigned)") << "the retired session took no line";
}

// A subject given on the command line starts without the prompt; one the
// study cannot take ends the run with its own exit code and line, so that
// whoever started it can tell the subject which it was.
TEST_F(StudyE2e, GivenSubjectStartsWithoutThePromptAndEachRefusalHasItsCode) {
  const auto run = [&](const std::string& subject) {
    SessionOptions options;
    options.directory = dir.path();
    return std::make_unique<TmuxSession>(
        std::vector<std::string>{QUORVEL_PATH, "--study", "study.toml", "--subject=" + subject},
        options);
  };
  {
    const auto s = run("S1");
    ASSERT_TRUE(AppearsAt(*s, 52, 22, "Hit Any Key to Continue"));
    s->SendKeys({"Space"});
    ASSERT_TRUE(AppearsAt(*s, 26, 15, FirstTrial)) << s->ScreenText();
    for (int trial = 1; trial <= 4; ++trial) {
      ASSERT_TRUE(AppearsAt(*s, 26, 15, "     Presentation " + std::to_string(trial) + " of 4"));
      ::usleep(200'000);  // later than the anticipation bound
      s->SendBytes("j");
    }
    ASSERT_TRUE(AppearsAt(*s, 56, 22, "Hit Any Key to Exit"));
    ::usleep(600'000);
    s->SendBytes("q");
    ASSERT_EQ(s->WaitForExit(), std::optional<int>(0));
  }
  EXPECT_NE(ReadFile(Path("data/S1.txt.session.csv")).find("# subject: S1\r\n"),
            std::string::npos);

  struct Refused {
    std::string subject;
    bool titleFirst;  // refused only once the run has looked at the data folder
    int code;
    std::string line;
  };
  const std::vector<Refused> refusals = {
      {"S1", true, 22, "quorvel: subject S1: data/S1.txt: Already Has a Data File"},
      {".hidden", true, 21, "quorvel: subject .hidden: .hidden: Cannot Be Used in a File Name"},
      {"ABCDEFGHIJKLMNOPQRST", false, 20,
       "quorvel: subject ABCDEFGHIJKLMNOPQRST: is longer than 19 characters"},
  };
  for (const Refused& r : refusals) {
    const auto s = run(r.subject);
    if (r.titleFirst) {
      ASSERT_TRUE(AppearsAt(*s, 52, 22, "Hit Any Key to Continue")) << r.subject;
      s->SendKeys({"Space"});
    }
    EXPECT_EQ(s->WaitForExit(), std::optional<int>(r.code)) << r.subject;
    EXPECT_TRUE(s->WaitForText(r.line)) << s->ScreenText();
    EXPECT_EQ(s->ScreenText().find(SubjectPrompt), std::string::npos) << r.subject;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("data/.hidden.txt")));
}

}  // namespace
