// The Debian package's quorvel as a lab gets it: the package extracted into a
// temporary root (nothing is installed on the machine), and one whole run of
// the extracted program on the extracted examples, in tmux.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/screen_checks.h"
#include "e2e/tmux_session.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace {

using e2e::AppearsAt;
using e2e::ReadFile;
using e2e::SessionOptions;
using e2e::TmuxSession;
using e2e::Type;
using support::IntegerWidth;
using support::Record;

// Runs dpkg-deb -x and waits for it: it ends before this returns, whatever
// its outcome.
bool Extract(const std::string& deb, const std::string& root) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::execlp("dpkg-deb", "dpkg-deb", "-x", deb.c_str(), root.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class PackageRun : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(std::filesystem::exists(QUORVEL_DEB)) << QUORVEL_DEB << ": make package makes it";
    ASSERT_TRUE(Extract(QUORVEL_DEB, root_.path())) << "dpkg-deb -x " << QUORVEL_DEB;
  }

  std::string Installed(std::string_view path) const { return root_.path() + "/usr/" + std::string(path); }

  support::TempDir root_;
};

// From the title to the exit, in the installed examples' folder: the records
// of square line 2, and the session log naming this version.
TEST_F(PackageRun, RunsTheInstalledExamplesFromTitleToExit) {
  const std::string examples = Installed("share/doc/quorvel/examples");
  SessionOptions options;
  options.directory = examples;
  TmuxSession s({Installed("bin/quorvel")}, options);

  ASSERT_TRUE(AppearsAt(s, 52, 22, "Hit Any Key to Continue"));
  s.SendKeys({"Space"});
  ASSERT_TRUE(AppearsAt(s, 13, 5, "Name (and Path) of the File containing Stimuli Names?"));
  Type(s, "stimuli.txt");
  ASSERT_TRUE(AppearsAt(s, 13, 5, "Name (and Path) of the File containing Digram Square?"));
  Type(s, "square.txt");
  ASSERT_TRUE(AppearsAt(s, 16, 7, "  What line of the Digram Square is to be used? "));
  Type(s, "2");
  ASSERT_TRUE(AppearsAt(s, 16, 5, "Name of Output File for Data (Include Path)?"));
  Type(s, "data.txt");
  ASSERT_TRUE(AppearsAt(s, 11, 6, "Do you want your Data to be Type Real, Integer or String?"));
  Type(s, "i");
  ASSERT_TRUE(AppearsAt(s, 15, 14, "What is Lowest Integer allowed? [-32768...32766]"));
  Type(s, "1");
  ASSERT_TRUE(AppearsAt(s, 13, 16, "What is the Highest Integer allowed? -32767...32767]"));
  Type(s, "9");
  ASSERT_TRUE(AppearsAt(s, 22, 15, "Subject ID? - 19 characters maximum"));
  Type(s, "S01");
  const char* const responses[] = {"1", "2", "3", "4", "5", "6"};
  for (int trial = 1; trial <= 6; ++trial) {
    ASSERT_TRUE(AppearsAt(s, 26, 15, "     Presentation " + std::to_string(trial) + " of 6"));
    Type(s, responses[trial - 1]);
  }
  ASSERT_TRUE(AppearsAt(s, 56, 22, "Hit Any Key to Exit"));
  s.SendKeys({"Space"});
  const std::optional<int> exit = s.WaitForExit();
  ASSERT_TRUE(exit.has_value()) << s.ScreenText();
  EXPECT_EQ(*exit, 0);
  EXPECT_EQ(s.ModesAfter(), s.ModesBefore());

  EXPECT_EQ(ReadFile(examples + "/data.txt"),
            Record("S01", 1, "café", "1", IntegerWidth) + Record("S01", 2, "house", "2", IntegerWidth) +
                Record("S01", 3, "apple", "3", IntegerWidth) +
                Record("S01", 4, "river", "4", IntegerWidth) +
                Record("S01", 5, "garden", "5", IntegerWidth) +
                Record("S01", 6, "candle", "6", IntegerWidth));
  const std::string log = ReadFile(examples + "/data.txt.session.csv");
  EXPECT_EQ(log.substr(0, log.find("\r\n")), "# program: quorvel " QUORVEL_VERSION);
}

}  // namespace
