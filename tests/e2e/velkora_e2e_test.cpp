// Velkora as the operator gets it: the real program in a real terminal, typed
// at through tmux, its screens, the file it writes, its exit code and the
// terminal's modes afterwards checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/screen_checks.h"
#include "e2e/tmux_session.h"

namespace {

using e2e::AppearsAt;
using e2e::HasStyle;
using e2e::OnBlue;
using e2e::OnBrown;
using e2e::OnLightGrey;
using e2e::OnMagenta;
using e2e::ReadFile;
using e2e::Shadow;
using e2e::TextAt;
using e2e::TmuxSession;
using e2e::Type;
using e2e::WriteFile;

constexpr std::string_view InputPrompt = "Name (and Path) of the File you want Randomized?";
constexpr std::string_view OutputPrompt = "Name of Output File for Stimuli (Include Path)?";
constexpr std::string_view EmptyPoolMessage = "You Have Gone Through The Entire File !!!!";

std::vector<std::string> SplitAtCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find("\r\n"); end != std::string::npos;
       end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  lines.push_back(text.substr(start));
  return lines;
}

class VelkoraE2e : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  }

  // Starts velkora with `input` beside it, passes the title and names the input.
  std::unique_ptr<TmuxSession> StartOn(std::string_view input) {
    auto s = std::make_unique<TmuxSession>(std::vector<std::string>{VELKORA_PATH});
    WriteFile(File(*s, "in.txt"), input);
    EXPECT_TRUE(AppearsAt(*s, 52, 22, "Hit Any Key to Continue"));
    s->SendKeys({"Space"});
    EXPECT_TRUE(AppearsAt(*s, 16, 5, InputPrompt));
    return s;
  }

  static std::filesystem::path File(const TmuxSession& s, std::string_view name) {
    return std::filesystem::path(s.Directory()) / name;
  }

  static void ExpectExit(const TmuxSession& s, int code) {
    const std::optional<int> exit = s.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << s.ScreenText();
    EXPECT_EQ(*exit, code);
    EXPECT_FALSE(s.ModesBefore().empty());
    EXPECT_EQ(s.ModesAfter(), s.ModesBefore());
  }
};

TEST_F(VelkoraE2e, RunWritesEveryLineOnceWithCrLfBetween) {
  // Every kind of line end, an empty line, bytes that are not UTF-8 (Latin-1
  // é, code-page-437 £) and a last line without a line end.
  const std::vector<std::string> lines = {"alpha", "beta",        "gamma",    "caf\xE9",
                                          "",      "\x9C pounds", "last line"};
  const std::string input = "alpha\r\nbeta\rgamma\ncaf\xE9\r\n\r\n\x9C pounds\r\nlast line";

  auto s = std::make_unique<TmuxSession>(std::vector<std::string>{VELKORA_PATH});
  WriteFile(File(*s, "in.txt"), input);
  // The title: the brown box and its shadow, the first order of three lines.
  EXPECT_TRUE(AppearsAt(*s, 36, 6, "Velkora"));
  EXPECT_TRUE(s->WaitUntil([](const auto& screen) {
    return TextAt(screen, 37, 10, 6) == "Line 1" && TextAt(screen, 37, 11, 6) == "Line 2" &&
           TextAt(screen, 37, 12, 6) == "Line 3";
  })) << s->ScreenText();
  EXPECT_TRUE(HasStyle(*s, 20, 8, OnBrown));
  EXPECT_TRUE(HasStyle(*s, 71, 8, Shadow));
  EXPECT_TRUE(HasStyle(*s, 1, 1, OnLightGrey));
  s->SendKeys({"Space"});

  ASSERT_TRUE(AppearsAt(*s, 16, 5, InputPrompt));
  EXPECT_TRUE(HasStyle(*s, 1, 1, OnBrown));
  EXPECT_TRUE(HasStyle(*s, 40, 7, OnMagenta));
  Type(*s, "nothing.txt");
  EXPECT_TRUE(AppearsAt(*s, 33, 19, "Does Not Exist"));
  Type(*s, "N");
  EXPECT_TRUE(s->WaitUntil(
      [](const auto& screen) { return TextAt(screen, 33, 19, 14) != "Does Not Exist"; }));
  Type(*s, "in.txt");

  ASSERT_TRUE(AppearsAt(*s, 14, 5, OutputPrompt));
  EXPECT_TRUE(HasStyle(*s, 1, 1, OnBlue));
  // An empty name is asked again; out.txt is the one taken.
  s->SendKeys({"Enter"});
  s->SendLiteral("out.txt");
  EXPECT_TRUE(AppearsAt(*s, 29, 6, "out.txt"));
  s->SendKeys({"Enter"});

  ASSERT_TRUE(AppearsAt(*s, 56, 22, "Hit Any Key to Exit"));
  s->SendKeys({"Space"});
  ExpectExit(*s, 0);
  EXPECT_TRUE(s->WaitUntil([](const auto& screen) {
    return std::all_of(screen.begin(), screen.end(), [](const auto& row) { return row.empty(); });
  })) << s->ScreenText();

  // The seed is the clock's: the order is not known, the lines and size are.
  const std::string output = ReadFile(File(*s, "out.txt"));
  std::size_t size = 2 * (lines.size() - 1);
  for (const std::string& line : lines)
    size += line.size();
  EXPECT_EQ(output.size(), size);
  std::vector<std::string> written = SplitAtCrLf(output);
  std::vector<std::string> expected = lines;
  std::sort(written.begin(), written.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written, expected);
}

TEST_F(VelkoraE2e, EmptyInputStopsWithItsMessageLeftOnTheScreen) {
  auto s = StartOn("");
  Type(*s, "in.txt");
  ASSERT_TRUE(AppearsAt(*s, 14, 5, OutputPrompt));
  Type(*s, "out.txt");
  ExpectExit(*s, 0);
  // Not restored: the blue strip with the message over the output dialog.
  EXPECT_TRUE(AppearsAt(*s, 18, 11, EmptyPoolMessage));
  EXPECT_TRUE(AppearsAt(*s, 14, 5, OutputPrompt));
  EXPECT_TRUE(HasStyle(*s, 18, 11, OnBlue));
  EXPECT_TRUE(HasStyle(*s, 15, 10, OnBlue));
  EXPECT_TRUE(HasStyle(*s, 65, 12, OnBlue));
  const e2e::CursorState cursor = s->Cursor();
  EXPECT_EQ(cursor.x, 60);
  EXPECT_EQ(cursor.y, 11);
  EXPECT_TRUE(cursor.visible);
  EXPECT_TRUE(std::filesystem::exists(File(*s, "out.txt")));
  EXPECT_EQ(ReadFile(File(*s, "out.txt")), "");
}

}  // namespace
