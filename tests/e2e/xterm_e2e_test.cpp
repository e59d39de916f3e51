// quorvel --study with key responses in a real xterm on a virtual display,
// the keys pressed and released through the X server as a subject presses
// them: a key held past the X auto-repeat delay, two keys a few milliseconds
// apart, a key held across the end, keys typed with the last one. And the
// colours xterm paints with its own default terminal name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/screen_checks.h"
#include "e2e/xterm_session.h"
#include "support/temp_dir.h"

namespace {

using e2e::ReadFile;
using e2e::WriteFile;
using namespace std::chrono_literals;

constexpr std::string_view Stimuli = "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\n";
// Six lines, digram-balanced.
constexpr std::string_view Square =
    "1 2 6 3 5 4\r\n2 3 1 4 6 5\r\n3 4 2 5 1 6\r\n4 5 3 6 2 1\r\n5 6 4 1 3 2\r\n6 1 5 2 4 3\r\n";
constexpr std::string_view Study =
    "stimuli = \"stimuli.txt\"\nsquare = \"square.txt\"\nresponse = \"key\"\nkeys = \"fj\"\n"
    "data = \"data/{subject}.txt\"\n";

// Where the trial screen says which trial it is, and where the end screen's
// prompt stands.
constexpr int ProgressX = 26, ProgressY = 15;
constexpr int EndX = 56, EndY = 22;
// A cell inside the stimulus box that no text covers.
constexpr int BoxX = 30, BoxY = 4;

std::string Progress(int trial) {
  return "     Presentation " + std::to_string(trial) + " of 6";
}

// Skips where X cannot be had; fails instead in CI, which must run these.
#define REQUIRE_X()                                                 \
  do {                                                              \
    const std::vector<std::string> missing = xterm::MissingTools(); \
    if (!missing.empty()) {                                         \
      std::string names;                                            \
      for (const std::string& m : missing)                          \
        names += " " + m;                                           \
      const char* ci = std::getenv("CI");                           \
      if (ci != nullptr && std::string_view(ci) == "true") {        \
        FAIL() << "CI=true, but these are not installed:" << names; \
      }                                                             \
      GTEST_SKIP() << "no X here: not installed:" << names;         \
    }                                                               \
  } while (false)

class XtermStudy : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X();
    WriteFile(dir.Path("stimuli.txt"), Stimuli);
    WriteFile(dir.Path("square.txt"), Square);
    WriteFile(dir.Path("study.toml"), Study);
    std::filesystem::create_directory(dir.Path("data"));
  }

  // The study's run in xterm, at its first trial for subject S1.
  void Start(const std::string& term) {
    xterm::XtermOptions options;
    options.term = term;
    options.directory = dir.path();
    session = std::make_unique<xterm::XtermSession>(
        std::vector<std::string>{QUORVEL_PATH, "--study", "study.toml"}, options);
    ASSERT_TRUE(session->WaitForText(52, 22, "Hit Any Key to Continue")) << session->ScreenText();
    ASSERT_TRUE(session->Xdotool({"type", " S1"}));
    ASSERT_TRUE(session->Xdotool({"key", "Return"}));
    ShowsTrial(1);
  }

  void ShowsTrial(int trial) {
    ASSERT_TRUE(session->WaitForText(ProgressX, ProgressY, Progress(trial)))
        << session->ScreenText();
    // Later than the study's anticipation bound, or the key is refused.
    std::this_thread::sleep_for(300ms);
  }

  int Records() const {
    const std::string data = ReadFile(dir.Path("data/S1.txt"));
    int lines = 0;
    for (char c : data)
      lines += c == '\n' ? 1 : 0;
    return lines;
  }

  std::string Log() const { return ReadFile(dir.Path("data/S1.txt.session.csv")); }

  // The records stay at `count` while the program waits for a key.
  void StaysAt(int count) {
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(Records(), count);
    EXPECT_TRUE(session->ProgramRunning());
  }

  support::TempDir dir;
  std::unique_ptr<xterm::XtermSession> session;
};

// The key tests run under both names xterm is commonly given.
class XtermKeys : public XtermStudy, public testing::WithParamInterface<const char*> {};

// Held for 1.2 s, past the X server's auto-repeat delay, a key answers one
// trial; f and j pressed 3 ms apart answer one trial, with f.
TEST_P(XtermKeys, AHeldKeyAndAChordEachAnswerOneTrial) {
  Start(GetParam());
  ASSERT_TRUE(session->Xdotool({"keydown", "f", "sleep", "1.2", "keyup", "f"}));
  ASSERT_TRUE(session->WaitForText(ProgressX, ProgressY, Progress(2))) << session->ScreenText();
  StaysAt(1);
  EXPECT_TRUE(session->Screen().Shows(ProgressX, ProgressY, Progress(2))) << session->ScreenText();

  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(session->Xdotool({"keydown", "f", "sleep", "0.003", "keydown", "j", "sleep", "0.2",
                                "keyup", "j", "keyup", "f"}));
  ASSERT_TRUE(session->WaitForText(ProgressX, ProgressY, Progress(3))) << session->ScreenText();
  StaysAt(2);
  EXPECT_TRUE(session->Screen().Shows(ProgressX, ProgressY, Progress(3))) << session->ScreenText();

  const std::string data = ReadFile(dir.Path("data/S1.txt"));
  std::istringstream rows(data);
  for (std::string row; std::getline(rows, row);) {
    EXPECT_TRUE(row.ends_with("f\r")) << "every answer is f: " << row;
  }
  EXPECT_NE(Log().find("# key events: "), std::string::npos) << Log();
}

// A key held across the last trial's answer does not end "Hit Any Key to
// Exit"; a press after it does, and the keys typed with that press never
// reach the shell.
TEST_P(XtermKeys, TheEndWaitsThroughAHeldKeyAndNothingReachesTheShell) {
  Start(GetParam());
  for (int trial = 1; trial <= 5; ++trial) {
    ASSERT_TRUE(session->Xdotool({"key", "j"}));
    ShowsTrial(trial + 1);
  }
  ASSERT_TRUE(session->Xdotool({"keydown", "f", "sleep", "1.2", "keyup", "f"}));
  ASSERT_TRUE(session->WaitForText(EndX, EndY, "Hit Any Key to Exit")) << session->ScreenText();
  StaysAt(6);
  EXPECT_TRUE(session->Screen().Shows(EndX, EndY, "Hit Any Key to Exit"));

  // The key that ends it, and three more as a hand still on the keyboard types them.
  ASSERT_TRUE(session->Xdotool({"type", "--delay", "5", "qxyz"}));
  ASSERT_EQ(session->WaitForExit(), std::optional<int>(0)) << session->ScreenText();
  EXPECT_EQ(session->Leftover(), "");
  EXPECT_EQ(Records(), 6);
}

INSTANTIATE_TEST_SUITE_P(Terminals, XtermKeys, testing::Values("xterm", "xterm-256color"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

// With TERM=xterm, whose terminfo names 8 colours, the stimulus box is the
// PC's brown, not the terminal's yellow.
TEST_F(XtermStudy, TheStimulusBoxIsBrownWithXtermsDefaultName) {
  Start("xterm");
  const std::optional<xterm::Image> shot = session->Screenshot();
  ASSERT_TRUE(shot.has_value());
  const auto [x, y] = session->CellCentre(BoxX, BoxY);
  const xterm::Rgb brown{170, 85, 0};
  EXPECT_EQ(shot->At(x, y), brown) << "at (" << x << ", " << y << ")";
  // The box's whole background, some 30 x 4 cells of at least 6 x 13 pixels.
  EXPECT_GT(shot->Count(brown), 30 * 4 * 6 * 13);
  EXPECT_EQ(shot->Count(xterm::Rgb{205, 205, 0}), 0) << "xterm's own yellow";
}

}  // namespace
