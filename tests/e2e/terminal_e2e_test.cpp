// The terminal backend on a real terminal: keyprobe in tmux.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/screen_checks.h"
#include "e2e/tmux_session.h"

namespace {

using e2e::CellStyle;
using e2e::HasStyle;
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

  // The screen as it stood when `text` first showed; empty if it never did.
  static std::vector<std::string> ScreenOnceShown(const TmuxSession& s, std::string_view text) {
    std::vector<std::string> shown;
    s.WaitUntil([&](const std::vector<std::string>& screen) {
      if (!Shows(screen, text)) return false;
      shown = screen;
      return true;
    });
    return shown;
  }

  static bool Shows(const std::vector<std::string>& screen, std::string_view text) {
    return std::any_of(screen.begin(), screen.end(),
                       [&](const std::string& row) { return row.find(text) != std::string::npos; });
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

// Each key is followed by '|' (124), so the codes of one key stand apart; the
// '|' goes once the key has arrived, since ESC and a key typed at once are
// one Alt combination.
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
    s->SendKeys(c.tmuxKeys);
    EXPECT_TRUE(KeysEndWith(*s, c.codes)) << c.tmuxKeys[0] << "\n" << s->ScreenText();
    s->SendKeys({"|"});
    EXPECT_TRUE(KeysEndWith(*s, c.codes + "[124]")) << c.tmuxKeys[0] << "\n" << s->ScreenText();
  }
  // Alt-x is one key that nothing takes: neither ESC nor x arrives.
  s->SendKeys({"M-x", "|"});
  EXPECT_TRUE(KeysEndWith(*s, "[124][124]")) << s->ScreenText();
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

// The modes go back to what they were before the program; the screen and
// the cursor stay as the program left them.
TEST_F(Keyprobe, EndRestoresTheModesAndLeavesTheScreenAndCursorWhereTheyStood) {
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

// The real program gives the terminal back before every ending signal ends
// it, the whole of its modes as `stty -g` tells them: SIGTERM and SIGHUP end
// it with 128 + the signal, the others by their default action, whose status
// still tells the signal (the shell reports both alike). The bytes it writes
// on the way out are the in-process tests' to check.
TEST_F(Keyprobe, EndingSignalsRestoreTheTerminalThenEndAsTheSignal) {
  for (int sig :
       {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGABRT, SIGVTALRM, SIGPROF}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    // No core file for SIGQUIT and SIGABRT.
    TmuxSession s({"sh", "-c", "ulimit -c 0; exec \"$0\"", KEYPROBE_PATH});
    ASSERT_TRUE(s.WaitForText("last key:")) << s.ScreenText();
    s.Signal(sig);
    ExpectEnd(s, 128 + sig);
    EXPECT_TRUE(s.Cursor().visible);
    // Ended at once, the screen kept as it was.
    EXPECT_TRUE(s.WaitForText("colour box"));
  }
}

struct RefusalCase {
  std::vector<std::string> command;
  std::vector<std::string> environment;
  std::string message;
};

TEST_F(Keyprobe, TerminalsAndLocalesThatCannotServeAreRefusedBeforeDrawing) {
  const RefusalCase cases[] = {
      {{"env", "-u", "TERM", KEYPROBE_PATH}, {}, "keyprobe: needs TERM to name the terminal"},
      {{KEYPROBE_PATH},
       {"TERM=dumb"},
       "keyprobe: needs a terminal that can move its cursor; TERM=dumb cannot"},
      {{KEYPROBE_PATH},
       {"TERM=vt52"},
       "keyprobe: needs a terminal that speaks ECMA-48 (ANSI); TERM=vt52 does not"},
      {{KEYPROBE_PATH},
       {"LC_ALL=de_DE.ISO-8859-1"},
       "keyprobe: needs a UTF-8 locale; LC_ALL=de_DE.ISO-8859-1 is of the"},
  };
  for (const RefusalCase& c : cases) {
    SessionOptions options;
    options.environment = c.environment;
    TmuxSession s(c.command, options);
    ExpectEnd(s, 1);
    // The refusal is the last the program writes: once it shows, whatever was
    // drawn before it shows too.
    const std::vector<std::string> shown = ScreenOnceShown(s, c.message);
    EXPECT_TRUE(Shows(shown, c.message)) << s.ScreenText();
    EXPECT_FALSE(Shows(shown, "colour box")) << s.ScreenText();
    EXPECT_TRUE(s.Cursor().visible);
  }
}

// The kit's start, as each program built on it has it.
class EveryProgram : public Keyprobe {};

// A terminal smaller than the screen is refused before anything is drawn:
// the program's message alone, in the terminal's own colours, the modes as
// they were.
TEST_F(EveryProgram, RefusesATooSmallTerminalBeforeDrawing) {
  const struct {
    const char* name;
    const char* path;
  } programs[] = {
      {"keyprobe", KEYPROBE_PATH}, {"quorvel", QUORVEL_PATH}, {"velkora", VELKORA_PATH}};
  for (const auto& program : programs) {
    SCOPED_TRACE(program.name);
    SessionOptions options;
    options.columns = 70;
    options.rows = 20;
    TmuxSession s({program.path}, options);
    ExpectEnd(s, 1);
    const std::string message =
        std::string(program.name) + ": needs a terminal of at least 80 x 24; this one is 70 x 20";
    EXPECT_TRUE(s.WaitUntil([&](const auto& screen) {
      if (screen.empty() || screen[0] != message) return false;
      return std::all_of(screen.begin() + 1, screen.end(),
                         [](const auto& row) { return row.empty(); });
    })) << s.ScreenText();
    EXPECT_TRUE(HasStyle(s, 1, 1, CellStyle{}));
  }
}

TEST_F(Keyprobe, InputThatIsNotATerminalIsRefused) {
  SessionOptions options;
  options.stdinFrom = "/dev/null";
  TmuxSession s({KEYPROBE_PATH}, options);
  ExpectEnd(s, 1);
  const std::vector<std::string> shown = ScreenOnceShown(s, "keyprobe: needs a terminal");
  EXPECT_TRUE(Shows(shown, "keyprobe: needs a terminal")) << s.ScreenText();
  EXPECT_FALSE(Shows(shown, "colour box")) << s.ScreenText();
}

TEST_F(Keyprobe, TwentyFourRowsWorkAndHideTheCursorOnRowTwentyFive) {
  SessionOptions options;
  options.rows = 24;
  auto s = Start(options);
  // A key's code shows in a frame of its own, after the whole first frame,
  // row 25 included, has reached the terminal.
  s->SendKeys({"a"});
  ASSERT_TRUE(KeysEndWith(*s, "[97]"));
  EXPECT_EQ(s->Row(1).substr(0, 9), "keyprobe:");  // nothing scrolled
  EXPECT_FALSE(Shows(s->Screen(), "bottom row")) << s->ScreenText();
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

// ---------------------------------------------------------------------------
// Quorvel under a shell with job control

// Ends a process by its pid when the test ends, however it ends.
class KilledAtEnd {
 public:
  explicit KilledAtEnd(pid_t pid) : pid_(pid) {}
  ~KilledAtEnd() {
    if (pid_ > 0) kill(pid_, SIGKILL);
  }
  KilledAtEnd(const KilledAtEnd&) = delete;
  KilledAtEnd& operator=(const KilledAtEnd&) = delete;

 private:
  pid_t pid_;
};

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pid a program wrote to `path` as it started; -1 if none comes.
pid_t PidFrom(const std::filesystem::path& path) {
  for (int i = 0; i < 500; ++i) {
    const std::string text = ReadWhole(path);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// The shell's prompt after a stop is written in the terminal's own colours,
// not in those of the dialog the program was showing; `fg` brings the program
// back whole and raw.
TEST(JobControl, StoppedProgramLeavesTheShellItsColoursAndComesBackWhole) {
  if (!e2e::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  SessionOptions options;
  options.environment = {"PS1=PROMPT$ "};
  TmuxSession s({"bash", "--norc", "--noprofile", "-i"}, options);
  ASSERT_TRUE(s.WaitForText("PROMPT$")) << s.ScreenText();
  s.SendLiteral(std::string("sh -c 'echo $$ > quorvel.pid; exec ") + QUORVEL_PATH + "'");
  s.SendKeys({"Enter"});
  const pid_t pid = PidFrom(std::filesystem::path(s.Directory()) / "quorvel.pid");
  ASSERT_GT(pid, 0);
  const KilledAtEnd killed(pid);
  ASSERT_TRUE(s.WaitForText("Hit Any Key to Continue")) << s.ScreenText();
  s.SendKeys({"Space"});
  ASSERT_TRUE(s.WaitForText("File containing Stimuli Names?")) << s.ScreenText();
  s.SendLiteral("stim");
  ASSERT_TRUE(s.WaitForText("stim ")) << s.ScreenText();
  const std::vector<std::string> dialog = s.Screen();

  kill(pid, SIGTSTP);
  ASSERT_TRUE(s.WaitForText("Stopped")) << s.ScreenText();
  int promptRow = 0;
  ASSERT_TRUE(s.WaitUntil([&](const std::vector<std::string>& screen) {
    for (std::size_t y = screen.size(); y > 0; --y) {
      if (screen[y - 1].rfind("PROMPT$", 0) == 0) promptRow = static_cast<int>(y);
    }
    return promptRow > 0 && s.Cursor().y == promptRow;
  })) << s.ScreenText();
  // The prompt itself; the cells after it still show the program's screen,
  // which a stop leaves where it is.
  for (int x = 1; x <= 7; ++x) {
    EXPECT_EQ(s.StyleAt(x, promptRow), CellStyle{}) << "column " << x << "\n" << s.ScreenText();
  }
  EXPECT_TRUE(s.Cursor().visible);

  s.SendLiteral("fg");
  s.SendKeys({"Enter"});
  EXPECT_TRUE(s.WaitUntil([&](const auto& screen) { return screen == dialog; })) << s.ScreenText();
  // Raw again: the key arrives at once, without Enter.
  s.SendLiteral("u");
  EXPECT_TRUE(s.WaitForText("stimu ")) << s.ScreenText();
}

// `timeout` runs the program in a process group of its own, in the
// background: its first change of the terminal's modes stops it (SIGTTOU), as
// job control has it. The SIGTERM and SIGCONT that timeout sends after two
// seconds must end it, though its way out changes the modes again.
TEST(JobControl, UnderTimeoutTheRunEndsAndTimeoutReturns124) {
  if (!e2e::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  TmuxSession s({"timeout", "2", QUORVEL_PATH});
  const std::optional<int> exit = s.WaitForExit();
  ASSERT_TRUE(exit.has_value()) << "timeout is still waiting for the program\n" << s.ScreenText();
  EXPECT_EQ(*exit, 124);
  EXPECT_FALSE(s.ModesBefore().empty());
  EXPECT_EQ(s.ModesAfter(), s.ModesBefore());
}

// Stopped, then sent to the background, the program stops again when it
// takes its raw modes back; a hang-up then (the signal and SIGCONT, as the
// shell's kill sends to a stopped job) ends it with its usual status. The
// status is written by a shell that waits for it in the same job, so that it
// does not hang on when the interactive shell learns of the stop.
TEST(JobControl, AStoppedRunInTheBackgroundEndsOnSighup) {
  if (!e2e::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  SessionOptions options;
  options.environment = {"PS1=PROMPT$ "};
  TmuxSession s({"bash", "--norc", "--noprofile", "-i"}, options);
  ASSERT_TRUE(s.WaitForText("PROMPT$")) << s.ScreenText();
  s.SendLiteral(std::string("sh -c 'sh -c \"echo \\$\\$ > quorvel.pid; exec ") + QUORVEL_PATH +
                "\"; echo $? > quorvel.status'");
  s.SendKeys({"Enter"});
  const std::filesystem::path directory(s.Directory());
  const pid_t pid = PidFrom(directory / "quorvel.pid");
  ASSERT_GT(pid, 0);
  const KilledAtEnd killed(pid);
  ASSERT_TRUE(s.WaitForText("Hit Any Key to Continue")) << s.ScreenText();
  // The whole job stops, the waiting shell with the program.
  kill(-getpgid(pid), SIGTSTP);
  ASSERT_TRUE(s.WaitForText("Stopped")) << s.ScreenText();
  s.SendLiteral("bg");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitUntil([&](const auto&) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
  })) << "the program did not stop again in the background\n"
      << s.ScreenText();
  // The stop of a background job's terminal access stops the whole job, so
  // the whole job is continued.
  const pid_t job = getpgid(pid);
  kill(pid, SIGHUP);
  kill(-job, SIGCONT);
  std::string status;
  ASSERT_TRUE(s.WaitUntil([&](const auto&) {
    std::ifstream in(directory / "quorvel.status");
    return static_cast<bool>(std::getline(in, status));
  })) << "the program did not end\n"
      << s.ScreenText();
  EXPECT_EQ(status, "129");
}

// ---------------------------------------------------------------------------
// A terminal that goes away

// Quorvel on a pseudo-terminal of the test's own, under a shell that ignores
// SIGHUP, as a wrapper script run with `trap '' HUP` does: when the terminal
// is closed no signal reaches the program, only the terminal tells.
class UnderHangUpIgnoringShell {
 public:
  explicit UnderHangUpIgnoringShell(const std::filesystem::path& directory)
      : directory_(directory) {
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    shell_ = forkpty(&master_, nullptr, nullptr, &size);
    if (shell_ == 0) {
      if (chdir(directory.c_str()) != 0) _exit(126);
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      execl("/bin/sh", "sh", "-c",
            "trap '' HUP; sh -c 'echo $$ > program.pid; exec \"$0\"' \"$0\"; echo $? > exit.code",
            QUORVEL_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    program_ = PidFrom(directory / "program.pid");
  }
  ~UnderHangUpIgnoringShell() {
    if (program_ > 0) kill(program_, SIGKILL);
    if (shell_ > 0) {
      kill(shell_, SIGKILL);
      waitpid(shell_, nullptr, 0);
    }
    CloseTerminal();
  }
  UnderHangUpIgnoringShell(const UnderHangUpIgnoringShell&) = delete;
  UnderHangUpIgnoringShell& operator=(const UnderHangUpIgnoringShell&) = delete;

  pid_t Program() const { return program_; }

  void Type(std::string_view bytes) const {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    (void)n;
  }

  // Reads what the program writes, so that it never waits on a full
  // terminal, for `span` or until the bytes of `text` have come; whether
  // they came. An empty `text` reads for all of `span`.
  bool Drain(std::chrono::milliseconds span, std::string_view text = {}) {
    const auto end = std::chrono::steady_clock::now() + span;
    std::array<char, 4096> buffer{};
    while (std::chrono::steady_clock::now() < end) {
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, 10) <= 0) continue;
      const ssize_t n = read(master_, buffer.data(), buffer.size());
      if (n <= 0) return false;
      written_.append(buffer.data(), static_cast<std::size_t>(n));
      if (!text.empty() && written_.find(text) != std::string::npos) return true;
    }
    return false;
  }

  void CloseTerminal() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  // The exit code the shell saw; nullopt when none came within the deadline.
  std::optional<int> WaitForExit(std::chrono::milliseconds deadline) const {
    const auto giveUp = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < giveUp) {
      const std::string code = ReadWhole(directory_ / "exit.code");
      if (!code.empty() && code.back() == '\n') return std::stoi(code);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path directory_;
  int master_ = -1;
  pid_t shell_ = -1;
  pid_t program_ = -1;
  std::string written_;  // all the program has written so far
};

// A file descriptor that is closed when it goes, however the test ends.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int Get() const { return fd_; }

 private:
  int fd_;
};

class DeadTerminal : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = (std::filesystem::temp_directory_path() / "dead-XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    directory_ = name;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // Whether the program has `path` open.
  static bool HasOpen(pid_t pid, const std::filesystem::path& path) {
    std::error_code error;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
      if (std::filesystem::read_symlink(fd.path(), error) == path) return true;
    }
    return false;
  }

  std::filesystem::path directory_;
};

TEST_F(DeadTerminal, AtTheTitleScreenEndsTheRunWith129) {
  UnderHangUpIgnoringShell run(directory_);
  ASSERT_GT(run.Program(), 0);
  ASSERT_TRUE(run.Drain(std::chrono::seconds(10), "Hit Any Key to Continue"))
      << "the title was never drawn";
  run.CloseTerminal();
  EXPECT_EQ(run.WaitForExit(std::chrono::seconds(10)), std::optional<int>(129));
}

// The stimulus file is a FIFO whose writer never writes: the program waits
// in the read, and notices there that its terminal has gone.
TEST_F(DeadTerminal, WhileASilentFifoIsReadEndsTheRunWith129) {
  const std::filesystem::path fifo = directory_ / "silent.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const OwnedFd writer(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_GE(writer.Get(), 0);
  UnderHangUpIgnoringShell run(directory_);
  ASSERT_GT(run.Program(), 0);
  run.Type(" silent.fifo\r");
  bool reading = false;
  for (int i = 0; i < 500 && !reading; ++i) {
    run.Drain(std::chrono::milliseconds(20));
    reading = HasOpen(run.Program(), fifo);
  }
  ASSERT_TRUE(reading) << "the program never opened the FIFO";
  run.Drain(std::chrono::milliseconds(300));
  run.CloseTerminal();
  EXPECT_EQ(run.WaitForExit(std::chrono::seconds(10)), std::optional<int>(129));
}

}  // namespace
