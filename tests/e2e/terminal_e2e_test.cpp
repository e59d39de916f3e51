// The terminal backend on a real terminal: keyprobe in tmux.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/tmux_session.h"

namespace {

using e2e::CellStyle;
using e2e::SessionOptions;
using e2e::TmuxSession;

constexpr int KeysRow = 10;

std::string Repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

class Keyprobe : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  }

  // Starts keyprobe and waits until it has drawn its screen.
  std::unique_ptr<TmuxSession> Start(SessionOptions options = {}) {
    auto session = std::make_unique<TmuxSession>(std::vector<std::string>{KEYPROBE_PATH}, options);
    EXPECT_TRUE(session->WaitForText("last key:")) << session->ScreenText();
    return session;
  }

  // Waits for the row of key codes to end with `codes`.
  static bool KeysEndWith(const TmuxSession& s, const std::string& codes) {
    return s.WaitUntil([&](const std::vector<std::string>& screen) {
      if (screen.size() < KeysRow) return false;
      const std::string& row = screen[KeysRow - 1];
      return row.size() >= codes.size() &&
             row.compare(row.size() - codes.size(), codes.size(), codes) == 0;
    });
  }

  // The program ended with `code` and the terminal's modes are as before.
  static void ExpectEnd(const TmuxSession& s, int code) {
    const std::optional<int> exit = s.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << s.ScreenText();
    EXPECT_EQ(*exit, code) << s.ScreenText();
    EXPECT_FALSE(s.ModesBefore().empty());
    EXPECT_EQ(s.ModesAfter(), s.ModesBefore());
  }
};

struct KeyCase {
  std::vector<std::string> tmuxKeys;
  std::string codes;
};

// Each key is followed by '|' (124), so the codes of one key stand apart.
TEST_F(Keyprobe, KeysArriveAsPcCodesNeverAsEscapeAndLetters) {
  const KeyCase cases[] = {
      {{"Up"}, "[0][72]"},   {{"Down"}, "[0][80]"}, {{"Left"}, "[0][75]"},  {{"Right"}, "[0][77]"},
      {{"Home"}, "[0][71]"}, {{"End"}, "[0][79]"},  {{"PPage"}, "[0][73]"}, {{"NPage"}, "[0][81]"},
      {{"IC"}, "[0][82]"},   {{"DC"}, "[0][83]"},   {{"F1"}, "[0][59]"},    {{"F2"}, "[0][60]"},
      {{"F5"}, "[0][63]"},   {{"F10"}, "[0][68]"},  {{"F12"}, "[0][134]"},  {{"C-Up"}, "[0][72]"},
      {{"BSpace"}, "[8]"},   {{"Enter"}, "[13]"},   {{"Tab"}, "[9]"},       {{"Escape"}, "[27]"},
      {{"a"}, "[97]"},
  };
  auto s = Start();
  for (const KeyCase& c : cases) {
    std::vector<std::string> keys = c.tmuxKeys;
    keys.push_back("|");
    s->SendKeys(keys);
    EXPECT_TRUE(KeysEndWith(*s, c.codes + "[124]")) << c.tmuxKeys[0] << "\n" << s->ScreenText();
  }
}

TEST_F(Keyprobe, TextArrivesAsCharactersAndStrayBytesAsCodePage437) {
  auto s = Start();
  s->SendLiteral("\u00e9\u20ac|");
  EXPECT_TRUE(KeysEndWith(*s, "[233][8364][124]")) << s->ScreenText();
  s->SendBytes("\x9c|");  // not UTF-8: the code-page-437 pound sign
  EXPECT_TRUE(KeysEndWith(*s, "[163][124]")) << s->ScreenText();
}

TEST_F(Keyprobe, DrawsColoursAndGlyphs) {
  auto s = Start();
  const CellStyle box{227, 19, false, false};  // PC yellow on blue, of the 256
  EXPECT_EQ(s->StyleAt(5, 3), box);
  EXPECT_EQ(s->StyleAt(7, 4), box);
  EXPECT_EQ(s->StyleAt(7, 6), (CellStyle{203, 34, false, true}));  // blinking light red on green
  EXPECT_EQ(s->StyleAt(1, 1), CellStyle{});  // the start attribute: default colours
  EXPECT_EQ(s->Row(3), "    \u2554" + Repeated("\u2550", 28) + "\u2557");
  // Code 1 as its picture; the wide character in two columns.
  EXPECT_EQ(s->Row(5), "    \u2551 \u263a \u4e00 \u00e9" + Repeated(" ", 21) + "\u2551");
  EXPECT_EQ(s->Row(25), "bottom row");
}

TEST_F(Keyprobe, LinuxConsoleGetsBoldForBrightColours) {
  SessionOptions options;
  options.environment = {"TERM=linux"};
  auto s = Start(options);
  EXPECT_EQ(s->StyleAt(7, 4), (CellStyle{3, 4, true, false}));
}

TEST_F(Keyprobe, EndLeavesScreenModesAndCursorAsTheProgramLeftThem) {
  auto s = Start();
  s->SendKeys({"a"});
  ASSERT_TRUE(KeysEndWith(*s, "[97]"));
  s->SendKeys({"x"});
  ExpectEnd(*s, 3);
  // No alternate screen: the program's screen stays, the cursor at the model's.
  EXPECT_TRUE(s->WaitForText("colour box"));
  const e2e::CursorState cursor = s->Cursor();
  EXPECT_EQ(cursor.x, 13);
  EXPECT_EQ(cursor.y, 9);
  EXPECT_TRUE(cursor.visible);
}

TEST_F(Keyprobe, ReportIsWrittenAfterTheTerminalIsRestored) {
  auto s = Start();
  s->SendKeys({"q"});
  ExpectEnd(*s, 0);
  EXPECT_TRUE(s->WaitForText("keyprobe: bye")) << s->ScreenText();
}

TEST_F(Keyprobe, InternalErrorRestoresTerminalAndExits70) {
  auto s = Start();
  s->SendKeys({"e"});
  ExpectEnd(*s, 70);
  EXPECT_TRUE(s->WaitForText("keyprobe: internal error: probe failure")) << s->ScreenText();
}

TEST_F(Keyprobe, CtrlCBreaksWithCode255) {
  auto s = Start();
  s->SendKeys({"C-c"});
  ExpectEnd(*s, 255);
  EXPECT_TRUE(s->WaitForText("^C")) << s->ScreenText();
}

TEST_F(Keyprobe, SigintFromOutsideBreaksLikeCtrlC) {
  auto s = Start();
  s->Signal(SIGINT);
  ExpectEnd(*s, 255);
  EXPECT_TRUE(s->WaitForText("^C")) << s->ScreenText();
}

TEST_F(Keyprobe, EndingSignalsRestoreTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP}) {
    auto s = Start();
    s->Signal(sig);
    ExpectEnd(*s, 128 + sig);
    EXPECT_TRUE(s->Cursor().visible);
    // Ended at once, the screen kept as it was.
    EXPECT_TRUE(s->WaitForText("colour box"));
  }
}

TEST_F(Keyprobe, TooSmallTerminalIsRefusedBeforeDrawing) {
  SessionOptions options;
  options.columns = 70;
  options.rows = 20;
  TmuxSession s({KEYPROBE_PATH}, options);
  ExpectEnd(s, 1);
  EXPECT_TRUE(s.WaitForText("keyprobe: needs a terminal of at least 80 x 24; this one is 70 x 20"))
      << s.ScreenText();
  EXPECT_FALSE(s.WaitForText("colour box", e2e::milliseconds(200)));
}

TEST_F(Keyprobe, InputThatIsNotATerminalIsRefused) {
  SessionOptions options;
  options.stdinFrom = "/dev/null";
  TmuxSession s({KEYPROBE_PATH}, options);
  ExpectEnd(s, 1);
  EXPECT_TRUE(s.WaitForText("keyprobe: needs a terminal")) << s.ScreenText();
  EXPECT_FALSE(s.WaitForText("colour box", e2e::milliseconds(200)));
}

TEST_F(Keyprobe, TwentyFourRowsWorkAndHideTheCursorOnRowTwentyFive) {
  SessionOptions options;
  options.rows = 24;
  auto s = Start(options);
  EXPECT_EQ(s->Row(1).substr(0, 9), "keyprobe:");  // nothing scrolled
  EXPECT_FALSE(s->WaitForText("bottom row", e2e::milliseconds(200)));
  EXPECT_TRUE(s->Cursor().visible);
  s->SendKeys({"z"});
  ASSERT_TRUE(KeysEndWith(*s, "[122]"));
  EXPECT_TRUE(s->WaitUntil([&](const auto&) { return !s->Cursor().visible; }));
  s->SendKeys({"a"});
  ASSERT_TRUE(KeysEndWith(*s, "[97]"));
  EXPECT_TRUE(s->WaitUntil([&](const auto&) { return s->Cursor().visible; }));
}

// Ending with the cursor on row 25 of a 24-row terminal scrolls that row into
// view, so what follows starts where the model's cursor is.
TEST_F(Keyprobe, EndOnRowTwentyFiveOfTwentyFourBringsItIntoView) {
  SessionOptions options;
  options.rows = 24;
  auto s = Start(options);
  s->SendKeys({"z"});
  ASSERT_TRUE(KeysEndWith(*s, "[122]"));
  s->SendKeys({"x"});
  ExpectEnd(*s, 3);
  EXPECT_TRUE(s->WaitUntil([](const auto& screen) {
    return screen.size() == 24 && screen[23] == "bottom row";
  })) << s->ScreenText();
  const e2e::CursorState cursor = s->Cursor();
  EXPECT_EQ(cursor.x, 1);
  EXPECT_EQ(cursor.y, 24);
  EXPECT_TRUE(cursor.visible);
}

TEST_F(Keyprobe, ResizedTerminalIsRedrawnWholeWhileWaitingForAKey) {
  auto s = Start();
  s->SendKeys({"a"});
  ASSERT_TRUE(KeysEndWith(*s, "[97]"));
  const std::vector<std::string> before = s->Screen();
  s->Resize(60, 15);
  EXPECT_TRUE(s->WaitUntil([](const auto& screen) { return screen.size() == 15; }));
  s->Resize(80, 25);
  EXPECT_TRUE(s->WaitUntil([&](const auto& screen) { return screen == before; }))
      << s->ScreenText();
  // Still taking keys after the redraw.
  s->SendKeys({"b"});
  EXPECT_TRUE(KeysEndWith(*s, "[97][98]"));
}

// Whoever has the terminal while the program is stopped may change its modes
// and its screen: after SIGCONT the program takes raw mode back and redraws.
TEST_F(Keyprobe, ContinuedProgramRetakesRawModeAndRedraws) {
  auto s = Start();
  s->SendKeys({"a"});
  ASSERT_TRUE(KeysEndWith(*s, "[97]"));
  const std::vector<std::string> before = s->Screen();
  s->Signal(SIGSTOP);
  ASSERT_TRUE(s->WaitUntil([&](const auto&) { return s->ProgramState() == 'T'; }));
  const std::string tty = s->PaneTty();
  ASSERT_EQ(std::system(("stty sane < " + tty + " && printf 'JUNK\\n' > " + tty).c_str()), 0);
  ASSERT_TRUE(s->WaitForText("JUNK"));
  s->Signal(SIGCONT);
  EXPECT_TRUE(s->WaitUntil([&](const auto& screen) { return screen == before; }))
      << s->ScreenText();
  // Raw again: the key arrives at once, without Enter and without an echo.
  s->SendKeys({"b"});
  EXPECT_TRUE(KeysEndWith(*s, "[97][98]")) << s->ScreenText();
  s->SendKeys({"x"});
  ExpectEnd(*s, 3);
}

}  // namespace
