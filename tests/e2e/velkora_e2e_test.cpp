// Velkora as the operator gets it: the real program in a real terminal, typed
// at through tmux, its screens, the file it writes, its exit code and the
// terminal's modes afterwards checked.
#include <gtest/gtest.h>

#include <signal.h>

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
#include "support/shuffle_order.h"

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

// "velkora: seed N" at the start of a screen row, N read into `seed`.
bool ParseSeedLine(std::string_view row, std::uint32_t& seed) {
  constexpr std::string_view Start = "velkora: seed ";
  if (!row.starts_with(Start)) return false;
  const std::string digits(row.substr(Start.size()));
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  seed = static_cast<std::uint32_t>(std::stoull(digits));
  return true;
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
  // The screen restored, and on it the seed the clock gave, read once its
  // line end has come: the cursor stands on the next row.
  EXPECT_TRUE(s->WaitUntil([&](const auto&) {
    const e2e::CursorState cursor = s->Cursor();
    return cursor.x == 1 && cursor.y == 2;
  })) << s->ScreenText();
  const std::vector<std::string> screen = s->Screen();
  std::uint32_t seed = 0;
  EXPECT_TRUE(ParseSeedLine(screen.front(), seed)) << s->ScreenText();
  EXPECT_TRUE(std::all_of(screen.begin() + 1, screen.end(), [](const auto& row) {
    return row.empty();
  })) << s->ScreenText();

  const std::string output = ReadFile(File(*s, "out.txt"));
  // That seed makes the order again.
  EXPECT_EQ(output, support::Shuffled(lines, seed));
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
  // The seed's line on standard error stands on a line of its own, below
  // the message, not glued to it.
  EXPECT_TRUE(AppearsAt(*s, 1, 12, "velkora: seed "));
  EXPECT_TRUE(s->Cursor().visible);
  EXPECT_TRUE(std::filesystem::exists(File(*s, "out.txt")));
  EXPECT_EQ(ReadFile(File(*s, "out.txt")), "");
}

TEST_F(VelkoraE2e, AGivenSeedMakesItsOrderAndAnEndingSignalTellsIt) {
  const std::vector<std::string> lines = {"one", "two", "three", "four", "five", "six"};
  auto s =
      std::make_unique<TmuxSession>(std::vector<std::string>{VELKORA_PATH, "--seed", "4294967295"});
  WriteFile(File(*s, "in.txt"), "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\n");
  ASSERT_TRUE(AppearsAt(*s, 52, 22, "Hit Any Key to Continue"));
  s->SendKeys({"Space"});
  ASSERT_TRUE(AppearsAt(*s, 16, 5, InputPrompt));
  Type(*s, "in.txt");
  ASSERT_TRUE(AppearsAt(*s, 14, 5, OutputPrompt));
  Type(*s, "out.txt");
  ASSERT_TRUE(AppearsAt(*s, 56, 22, "Hit Any Key to Exit"));
  EXPECT_EQ(ReadFile(File(*s, "out.txt")), support::Shuffled(lines, 4294967295u));
  s->Signal(SIGTERM);
  ExpectExit(*s, 128 + SIGTERM);
  // On a line of its own below the screen left standing (the cursor stood
  // in its last cell, so the terminal scrolls), as at the other ends.
  EXPECT_TRUE(s->WaitUntil([](const std::vector<std::string>& screen) {
    return std::find(screen.begin(), screen.end(), "velkora: seed 4294967295") != screen.end();
  })) << s->ScreenText();
  EXPECT_NE(s->ScreenText().find("║   Hit Any Key to Exit   ║"), std::string::npos)
      << s->ScreenText();
}

}  // namespace
