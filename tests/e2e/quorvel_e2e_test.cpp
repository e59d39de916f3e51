// Quorvel as the operator and the subject get it: the real program in a real
// terminal, typed at through tmux, its screens, colours, data file, exit code
// and the terminal's modes afterwards checked.
#include <gtest/gtest.h>
#include <signal.h>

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
#include "support/records.h"
#include "support/temp_dir.h"

namespace {

using e2e::AppearsAt;
using e2e::Cells;
using e2e::CellStyle;
using e2e::HasStyle;
using e2e::OnBlue;
using e2e::OnBrown;
using e2e::OnLightGrey;
using e2e::OnMagenta;
using e2e::OnRed;
using e2e::ReadFile;
using e2e::SessionOptions;
using e2e::Shadow;
using e2e::TextAt;
using e2e::TmuxSession;
using e2e::Type;
using e2e::Warning;
using e2e::WriteFile;
using support::FolderContents;
using support::IntegerWidth;
using support::Record;
using support::TextWidth;

// The example experiment: six stimuli, one of them not ASCII, and a square
// for six stimuli whose line 2 presents café, house, apple, river, garden, candle.
constexpr std::string_view Stimuli =
    "apple\r\ncaf\xC3\xA9\r\nhouse\r\nriver\r\ncandle\r\ngarden\r\n";
constexpr std::string_view Square =
    "1 2 6 3 5 4\r\n2 3 1 4 6 5\r\n3 4 2 5 1 6\r\n4 5 3 6 2 1\r\n5 6 4 1 3 2\r\n6 1 5 2 4 3\r\n";

constexpr std::string_view StimulusPrompt = "Name (and Path) of the File containing Stimuli Names?";
constexpr std::string_view SquarePrompt = "Name (and Path) of the File containing Digram Square?";
constexpr std::string_view RowPrompt = "  What line of the Digram Square is to be used? ";
constexpr std::string_view DataPrompt = "Name of Output File for Data (Include Path)?";
constexpr std::string_view KindQuestion =
    "Do you want your Data to be Type Real, Integer or String?";
constexpr std::string_view SubjectPrompt = "Subject ID? - 19 characters maximum";

// Waits until the terminal's cursor shows at (x, y), where typing echoes.
testing::AssertionResult CursorAt(const TmuxSession& s, int x, int y) {
  const auto there = [&] {
    const e2e::CursorState c = s.Cursor();
    return c.visible && c.x == x && c.y == y;
  };
  if (s.WaitUntil([&](const auto&) { return there(); })) return testing::AssertionSuccess();
  const e2e::CursorState c = s.Cursor();
  return testing::AssertionFailure()
         << "the cursor is at (" << c.x << ", " << c.y << ")" << (c.visible ? "" : ", hidden")
         << ", not at (" << x << ", " << y << ")";
}

// A box's interior, where number entry writes its messages and wraps them.
struct Window {
  int x1, y1, x2, y2;
};
constexpr Window RowBox{6, 6, 74, 8};
constexpr Window RangeBox{6, 13, 74, 17};
constexpr Window ResponseBox{44, 4, 76, 7};

// Waits until `text` shows in the window, read row after row.
testing::AssertionResult ShowsIn(const TmuxSession& s, Window w, std::string_view text) {
  const auto inWindow = [&](const std::vector<std::string>& screen) {
    std::string joined;
    for (int y = w.y1; y <= w.y2; ++y)
      joined += TextAt(screen, w.x1, y, static_cast<std::size_t>(w.x2 - w.x1 + 1));
    return joined.find(text) != std::string::npos;
  };
  if (s.WaitUntil(inWindow)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "no \"" << text << "\" in the box:\n" << s.ScreenText();
}

int CountOf(const std::string& text, std::string_view piece) {
  int count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size())) {
    ++count;
  }
  return count;
}

// Waits for the notice of a window too small for the screen, alone on it.
testing::AssertionResult ShowsTooSmallNotice(const TmuxSession& s, int columns, int rows) {
  const std::string notice = "The screen needs 80 x 24; this window is " + std::to_string(columns) +
                             " x " + std::to_string(rows) + ".";
  const bool shown = s.WaitUntil([&](const std::vector<std::string>& screen) {
    if (screen.size() != static_cast<std::size_t>(rows) || screen[0] != notice) return false;
    for (std::size_t y = 1; y < screen.size(); ++y) {
      if (!screen[y].empty()) return false;
    }
    return true;
  });
  if (!shown) return testing::AssertionFailure() << "no notice alone:\n" << s.ScreenText();
  if (!(s.StyleAt(1, 1) == CellStyle{}) || !(s.StyleAt(columns, rows) == CellStyle{})) {
    return testing::AssertionFailure() << "the notice is not in the terminal's own colours";
  }
  return testing::AssertionSuccess();
}

class QuorvelE2e : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  }

  // Starts quorvel beside the example experiment and waits for its title.
  std::unique_ptr<TmuxSession> Start(SessionOptions options = {}) {
    auto s = std::make_unique<TmuxSession>(std::vector<std::string>{QUORVEL_PATH}, options);
    WriteFile(File(*s, "stimuli.txt"), Stimuli);
    WriteFile(File(*s, "square.txt"), Square);
    EXPECT_TRUE(AppearsAt(*s, 52, 22, "Hit Any Key to Continue"));
    return s;
  }

  static std::filesystem::path File(const TmuxSession& s, std::string_view name) {
    return std::filesystem::path(s.Directory()) / name;
  }

  // The title ends at the end of its animation cycle after a key.
  static void PassTitle(TmuxSession& s) {
    s.SendKeys({"Space"});
    EXPECT_TRUE(AppearsAt(s, 13, 5, StimulusPrompt));
  }

  // From the stimulus dialog to the response-kind question: the example
  // files, square line `row`, a new data file.
  static void AnswerFilesAndRow(TmuxSession& s, std::string_view row) {
    Type(s, "stimuli.txt");
    ASSERT_TRUE(AppearsAt(s, 13, 5, SquarePrompt));
    Type(s, "square.txt");
    ASSERT_TRUE(AppearsAt(s, 16, 7, RowPrompt));
    Type(s, row);
    ASSERT_TRUE(AppearsAt(s, 16, 5, DataPrompt));
    Type(s, "data.txt");
    ASSERT_TRUE(AppearsAt(s, 11, 6, KindQuestion));
  }

  // Types the response of trial `trial` of `count` once its screen shows,
  // after checking that every record before it is on disk.
  static void Respond(TmuxSession& s, int trial, int count, std::string_view response) {
    ASSERT_TRUE(AppearsAt(
        s, 26, 15, "     Presentation " + std::to_string(trial) + " of " + std::to_string(count)));
    EXPECT_EQ(CountOf(ReadFile(File(s, "data.txt")), "\r\n"), trial - 1);
    Type(s, response);
  }

  // An ordinary end: exit code `code` (0 but for the error box's), the
  // screen cleared in the terminal's own colours with the cursor home, the
  // modes as before.
  static void ExpectRestoredEnd(const TmuxSession& s, int code = 0) {
    const std::optional<int> exit = s.WaitForExit();
    ASSERT_TRUE(exit.has_value()) << s.ScreenText();
    EXPECT_EQ(*exit, code);
    EXPECT_TRUE(s.WaitUntil([](const auto& screen) {
      for (const std::string& row : screen) {
        if (!row.empty()) return false;
      }
      return true;
    })) << s.ScreenText();
    EXPECT_TRUE(HasStyle(s, 1, 1, CellStyle{}));
    const e2e::CursorState cursor = s.Cursor();
    EXPECT_EQ(cursor.x, 1);
    EXPECT_EQ(cursor.y, 1);
    EXPECT_TRUE(cursor.visible);
    ExpectModesRestored(s);
  }

  static void ExpectModesRestored(const TmuxSession& s) {
    EXPECT_FALSE(s.ModesBefore().empty());
    EXPECT_EQ(s.ModesAfter(), s.ModesBefore());
  }
};

TEST_F(QuorvelE2e, RealRunFromTitleToExitWritesTheDataFile) {
  auto s = Start();
  WriteFile(File(*s, "data.txt"), "an old run\r\n");

  // The title screen: light grey, the blue title box with its black shadow.
  EXPECT_TRUE(AppearsAt(*s, 36, 7, "Quorvel"));
  EXPECT_TRUE(s->WaitUntil([](const auto& screen) {
    const std::string row = TextAt(screen, 35, 11, 10);
    return row == "1  2  3  4" || row == "3  1  4  2" || row == "4  3  2  1" || row == "2  4  1  3";
  })) << s->ScreenText();
  EXPECT_TRUE(HasStyle(*s, 1, 1, OnLightGrey));
  EXPECT_TRUE(HasStyle(*s, 20, 8, OnBlue));
  EXPECT_TRUE(HasStyle(*s, 71, 9, Shadow));
  EXPECT_TRUE(HasStyle(*s, 40, 15, Shadow));
  EXPECT_TRUE(HasStyle(*s, 60, 22, OnRed));
  PassTitle(*s);

  // A file that does not exist: the red box, then a new name.
  EXPECT_TRUE(HasStyle(*s, 1, 1, OnBrown));
  EXPECT_TRUE(HasStyle(*s, 40, 7, OnMagenta));
  EXPECT_TRUE(CursorAt(*s, 32, 7));
  Type(*s, "missing.txt");
  EXPECT_TRUE(AppearsAt(*s, 34, 17, "missing.txt"));
  EXPECT_TRUE(AppearsAt(*s, 33, 19, "Does Not Exist"));
  EXPECT_TRUE(AppearsAt(*s, 15, 21, "Do You Want to Name a New File [N] or Exit [X]?"));
  EXPECT_TRUE(HasStyle(*s, 33, 19, OnRed));
  Type(*s, "n");
  EXPECT_TRUE(s->WaitUntil(
      [](const auto& screen) { return TextAt(screen, 33, 19, 14) != "Does Not Exist"; }));
  EXPECT_TRUE(AppearsAt(*s, 13, 5, StimulusPrompt));
  Type(*s, "stimuli.txt");
  ASSERT_TRUE(AppearsAt(*s, 13, 5, SquarePrompt));
  EXPECT_TRUE(HasStyle(*s, 40, 7, OnBlue));
  Type(*s, "square.txt");

  // Six stimuli allow square lines 1 to 6.
  ASSERT_TRUE(AppearsAt(*s, 16, 7, RowPrompt));
  EXPECT_TRUE(AppearsAt(*s, 58, 22, "Enter 0 to EXIT"));
  Type(*s, "7");
  EXPECT_TRUE(ShowsIn(*s, RowBox, "Number is Higher than Allowable Range - Try Again!  "));
  Type(*s, "2");

  // The data file exists: the blinking warning, then open it anyway.
  ASSERT_TRUE(AppearsAt(*s, 16, 5, DataPrompt));
  Type(*s, "data.txt");
  EXPECT_TRUE(AppearsAt(*s, 36, 13, "WARNING!"));
  EXPECT_TRUE(AppearsAt(*s, 36, 14, "data.txt"));
  EXPECT_TRUE(AppearsAt(*s, 33, 15, "Already Exists"));
  EXPECT_TRUE(AppearsAt(*s, 22, 17, "OPENING IT WILL ERASE ITS CONTENTS!"));
  EXPECT_TRUE(AppearsAt(*s, 23, 19, "Do You Want to Open it anyway [O],"));
  EXPECT_TRUE(AppearsAt(*s, 22, 20, "Name a New File [N] or Exit [X]?"));
  EXPECT_TRUE(HasStyle(*s, 36, 13, Warning));
  EXPECT_TRUE(HasStyle(*s, 22, 17, Warning));
  EXPECT_TRUE(HasStyle(*s, 33, 15, OnRed));
  EXPECT_TRUE(HasStyle(*s, 71, 23, Shadow));
  Type(*s, "o");

  // Real responses from 0 to 10; a highest bound below the lowest is refused.
  ASSERT_TRUE(AppearsAt(*s, 11, 6, KindQuestion));
  EXPECT_TRUE(AppearsAt(*s, 24, 7, "Respond [R, I, S or X to Exit]"));
  EXPECT_TRUE(HasStyle(*s, 40, 6, OnBrown));
  Type(*s, "r");
  EXPECT_TRUE(AppearsAt(*s, 21, 14, "What is Lowest Real Number allowed?"));
  Type(*s, "0");
  EXPECT_TRUE(AppearsAt(*s, 19, 16, "What is the Highest Real Number allowed?"));
  Type(*s, "-1");
  EXPECT_TRUE(ShowsIn(*s, RangeBox, "Number is too LOW - Try Again!   "));
  Type(*s, "10");
  EXPECT_TRUE(AppearsAt(*s, 22, 15, SubjectPrompt));
  Type(*s, "S01");

  // The first trial screen, and refused responses in it.
  ASSERT_TRUE(AppearsAt(*s, 26, 15, "     Presentation 1 of 6"));
  EXPECT_TRUE(AppearsAt(*s, 12, 5, "Present Stimuli"));
  EXPECT_TRUE(AppearsAt(*s, 14, 6, "café "));
  EXPECT_TRUE(AppearsAt(*s, 49, 22, "Enter Ctrl-Break to EXIT"));
  EXPECT_TRUE(AppearsAt(*s, 51, 5, "     Response?"));
  const std::pair<std::pair<int, int>, CellStyle> trialColours[] = {
      {{1, 1}, OnLightGrey}, {{14, 6}, OnBrown},   {{30, 15}, OnBlue},
      {{49, 22}, OnRed},     {{57, 6}, OnMagenta}, {{38, 5}, Shadow},
  };
  for (const auto& [cell, style] : trialColours) {
    EXPECT_TRUE(HasStyle(*s, cell.first, cell.second, style));
  }
  EXPECT_TRUE(CursorAt(*s, 57, 6));
  EXPECT_EQ(ReadFile(File(*s, "data.txt")), "") << "erased when the trials begin";
  Type(*s, "1,5");
  EXPECT_TRUE(ShowsIn(*s, ResponseBox, "Bad Data - Try Again "));
  Type(*s, "11");
  EXPECT_TRUE(ShowsIn(*s, ResponseBox, "Number is too High - Try Again!   "));
  Type(*s, "1.5");
  const char* const responses[] = {"2", "3.25", "4", "5", "6"};
  for (int trial = 2; trial <= 6; ++trial)
    Respond(*s, trial, 6, responses[trial - 2]);

  ASSERT_TRUE(AppearsAt(*s, 56, 22, "Hit Any Key to Exit"));
  EXPECT_TRUE(HasStyle(*s, 56, 22, OnRed));
  EXPECT_TRUE(HasStyle(*s, 10, 10, OnBlue));
  EXPECT_TRUE(s->WaitUntil([&](const auto&) { return !s->Cursor().visible; }))
      << "the cursor stands on a blue cell of the blue screen";
  s->SendKeys({"Space"});
  ExpectRestoredEnd(*s);
  EXPECT_EQ(ReadFile(File(*s, "data.txt")),
            "                S01    1                 caf\xC3\xA9       1.5000\r\n"
            "                S01    2                house       2.0000\r\n"
            "                S01    3                apple       3.2500\r\n"
            "                S01    4                river       4.0000\r\n"
            "                S01    5               garden       5.0000\r\n"
            "                S01    6               candle       6.0000\r\n");
}

// Row 25 is missing: it only ever holds the hidden cursor.
TEST_F(QuorvelE2e, IntegerRunOnTwentyFourRows) {
  SessionOptions options;
  options.rows = 24;
  auto s = Start(options);
  EXPECT_EQ(s->Screen().size(), 24u);
  EXPECT_TRUE(AppearsAt(*s, 10, 4, "╔═"));  // nothing scrolled
  PassTitle(*s);
  AnswerFilesAndRow(*s, "5");

  // A refused kind redraws the question silently, the wrong answer wiped.
  s->SendLiteral("q");
  EXPECT_TRUE(AppearsAt(*s, 56, 7, "q"));
  s->SendKeys({"Enter"});
  EXPECT_TRUE(AppearsAt(*s, 56, 7, " "));
  EXPECT_TRUE(AppearsAt(*s, 11, 6, KindQuestion));
  Type(*s, "Integer");
  EXPECT_TRUE(AppearsAt(*s, 15, 14, "What is Lowest Integer allowed? [-32768...32766]"));
  Type(*s, "-5");
  EXPECT_TRUE(AppearsAt(*s, 13, 16, "What is the Highest Integer allowed? -32767...32767]"));
  Type(*s, "5");
  // Cut to 19 characters.
  ASSERT_TRUE(AppearsAt(*s, 22, 15, SubjectPrompt));
  Type(*s, "Subject-07-of-the-study");

  Respond(*s, 1, 6, "9");
  EXPECT_TRUE(ShowsIn(*s, ResponseBox, "Number is Higher than Allowable Range - Try Again!  "));
  Type(*s, "-6");
  EXPECT_TRUE(ShowsIn(*s, ResponseBox, "Number is Lower than Allowable Range - Try Again!   "));
  Type(*s, "-5");
  const char* const responses[] = {"0", "5", "+3", "-2", "1"};
  for (int trial = 2; trial <= 6; ++trial)
    Respond(*s, trial, 6, responses[trial - 2]);

  ASSERT_TRUE(AppearsAt(*s, 56, 22, "Hit Any Key to Exit"));
  EXPECT_TRUE(HasStyle(*s, 60, 24, Shadow));
  EXPECT_TRUE(s->WaitUntil([&](const auto&) { return !s->Cursor().visible; }))
      << "the cursor stands on row 25";
  s->SendKeys({"Enter"});
  ExpectRestoredEnd(*s);
  const std::string id = "Subject-07-of-the-s";
  EXPECT_EQ(
      ReadFile(File(*s, "data.txt")),
      Record(id, 1, "candle", "-5", IntegerWidth) + Record(id, 2, "garden", "0", IntegerWidth) +
          Record(id, 3, "river", "5", IntegerWidth) + Record(id, 4, "apple", "3", IntegerWidth) +
          Record(id, 5, "house", "-2", IntegerWidth) + Record(id, 6, "café", "1", IntegerWidth));
}

TEST_F(QuorvelE2e, TextRunTakesAnyLineCutToNineteenCharacters) {
  auto s = Start();
  PassTitle(*s);
  Type(*s, "stimuli.txt");
  ASSERT_TRUE(AppearsAt(*s, 13, 5, SquarePrompt));
  Type(*s, "square.txt");
  ASSERT_TRUE(AppearsAt(*s, 16, 7, RowPrompt));
  Type(*s, "1");
  // An empty name is refused: the dialog asks again.
  ASSERT_TRUE(AppearsAt(*s, 16, 5, DataPrompt));
  s->SendKeys({"Enter"});
  Type(*s, "data.txt");
  ASSERT_TRUE(AppearsAt(*s, 11, 6, KindQuestion));
  Type(*s, "s");

  EXPECT_TRUE(AppearsAt(*s, 21, 14, "Maximum String Length is 19 characters"));
  EXPECT_TRUE(AppearsAt(*s, 27, 16, "Hit any Key to Continue"));
  EXPECT_TRUE(HasStyle(*s, 79, 24, CellStyle{19, 19}));  // the cursor hidden in a blue block
  EXPECT_TRUE(HasStyle(*s, 80, 25, CellStyle{19, 19}));
  EXPECT_TRUE(s->WaitUntil([&](const auto&) { return !s->Cursor().visible; }))
      << "the cursor stands on a blue cell of a blue block";
  // The notice takes its key: the records' subject shows that it is not typed
  // into the name.
  s->SendKeys({"k"});
  ASSERT_TRUE(AppearsAt(*s, 22, 15, SubjectPrompt));
  Type(*s, "S07");

  const char* const responses[] = {"red",          "", "a response longer than nineteen", "Grüße",
                                   "  two blanks", "x"};
  for (int trial = 1; trial <= 6; ++trial)
    Respond(*s, trial, 6, responses[trial - 1]);
  ASSERT_TRUE(AppearsAt(*s, 56, 22, "Hit Any Key to Exit"));
  s->SendKeys({"Space"});
  ExpectRestoredEnd(*s);
  EXPECT_EQ(ReadFile(File(*s, "data.txt")),
            Record("S07", 1, "apple", "red", TextWidth) + Record("S07", 2, "café", "", TextWidth) +
                Record("S07", 3, "garden", "a response longer t", TextWidth) +
                Record("S07", 4, "house", "Grüße", TextWidth) +
                Record("S07", 5, "candle", "  two blanks", TextWidth) +
                Record("S07", 6, "river", "x", TextWidth));
}

// Neither run gets as far as the data file: the folder the program runs in
// is left as it was.
TEST_F(QuorvelE2e, ExitFromTheStimulusDialogRestoresTheTerminal) {
  auto s = Start();
  const auto before = FolderContents(s->Directory());
  PassTitle(*s);
  Type(*s, "none.txt");
  ASSERT_TRUE(AppearsAt(*s, 33, 19, "Does Not Exist"));
  Type(*s, "x");
  ExpectRestoredEnd(*s);
  EXPECT_EQ(FolderContents(s->Directory()), before);
}

// The box in its colours, then an end with the terminal restored, a key
// typed while it shows notwithstanding. How long it stays, and that it takes
// no key, the in-process tests tell on the virtual clock.
TEST_F(QuorvelE2e, LimitErrorBoxEndsTheRun) {
  auto s = Start();
  WriteFile(File(*s, "square.txt"), "1 2 3\r\n");
  const auto before = FolderContents(s->Directory());
  PassTitle(*s);
  Type(*s, "stimuli.txt");
  ASSERT_TRUE(AppearsAt(*s, 13, 5, SquarePrompt));
  Type(*s, "square.txt");
  ASSERT_TRUE(AppearsAt(*s, 16, 7, RowPrompt));
  Type(*s, "1");
  ASSERT_TRUE(
      AppearsAt(*s, 9, 7, "# of Conditions in Digram Square DOES NOT EQUAL # of Stimuli!!!"));
  EXPECT_TRUE(HasStyle(*s, 9, 7, OnRed));
  EXPECT_TRUE(HasStyle(*s, 1, 1, OnBlue));
  EXPECT_TRUE(HasStyle(*s, 76, 8, Shadow));
  s->SendKeys({"Space"});
  ExpectRestoredEnd(*s, 1);
  EXPECT_EQ(FolderContents(s->Directory()), before);
}

// Runs to trial 3 with integer responses: two records are written.
class QuorvelBreakE2e : public QuorvelE2e {
 protected:
  std::unique_ptr<TmuxSession> StartThirdTrial() {
    auto s = Start();
    PassTitle(*s);
    AnswerFilesAndRow(*s, "2");
    Type(*s, "i");
    Type(*s, "1");
    Type(*s, "9");
    Type(*s, "S01");
    Respond(*s, 1, 6, "4");
    Respond(*s, 2, 6, "8");
    EXPECT_TRUE(AppearsAt(*s, 26, 15, "     Presentation 3 of 6"));
    return s;
  }

  static std::string TwoRecords() {
    return Record("S01", 1, "café", "4", IntegerWidth) +
           Record("S01", 2, "house", "8", IntegerWidth);
  }
};

TEST_F(QuorvelBreakE2e, CtrlCDuringATrialKeepsTheFinishedRecords) {
  auto s = StartThirdTrial();
  s->SendLiteral("7");
  ASSERT_TRUE(AppearsAt(*s, 57, 6, "7"));
  s->SendKeys({"C-c"});
  const std::optional<int> exit = s->WaitForExit();
  ASSERT_TRUE(exit.has_value()) << s->ScreenText();
  EXPECT_EQ(*exit, 255);
  // The screen is left as it was, the break written after the typing.
  EXPECT_TRUE(AppearsAt(*s, 57, 6, "7^C"));
  EXPECT_TRUE(AppearsAt(*s, 26, 15, "     Presentation 3 of 6"));
  ExpectModesRestored(*s);
  EXPECT_EQ(ReadFile(File(*s, "data.txt")), TwoRecords());
}

TEST_F(QuorvelBreakE2e, EndingSignalsDuringATrialKeepRecordsAndRestoreModes) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    auto s = StartThirdTrial();
    s->SendLiteral("7");
    ASSERT_TRUE(AppearsAt(*s, 57, 6, "7"));
    s->Signal(sig);
    const std::optional<int> exit = s->WaitForExit();
    ASSERT_TRUE(exit.has_value()) << s->ScreenText();
    EXPECT_EQ(*exit, 128 + sig);
    EXPECT_TRUE(AppearsAt(*s, 26, 15, "     Presentation 3 of 6"));
    EXPECT_TRUE(s->Cursor().visible);
    ExpectModesRestored(*s);
    EXPECT_EQ(ReadFile(File(*s, "data.txt")), TwoRecords()) << sig;
  }
}

// The terminal keeps the cells it cannot show, so a screen that comes back
// alone proves nothing: it is spoilt from outside first, and only a whole
// redraw brings it back.
TEST_F(QuorvelE2e, DialogIsRedrawnWholeWhenTheTerminalIsBigEnoughAgain) {
  auto s = Start();
  PassTitle(*s);
  s->SendLiteral("stim");
  ASSERT_TRUE(AppearsAt(*s, 32, 7, "stim"));
  const std::vector<std::string> before = s->Screen();
  std::ofstream(s->PaneTty()) << "\x1b[0m\x1b[H\x1b[2JJUNK" << std::flush;
  ASSERT_TRUE(AppearsAt(*s, 1, 1, "JUNK"));

  // Too small: a notice in the terminal's own colours; the program goes on.
  s->Resize(60, 15);
  EXPECT_TRUE(ShowsTooSmallNotice(*s, 60, 15));
  EXPECT_FALSE(s->WaitForExit(e2e::milliseconds(0)).has_value());

  s->Resize(80, 25);
  EXPECT_TRUE(s->WaitUntil([&](const auto& screen) { return screen == before; }))
      << s->ScreenText();
  EXPECT_TRUE(HasStyle(*s, 1, 1, OnBrown));
  EXPECT_TRUE(HasStyle(*s, 40, 8, OnMagenta));
  // The name typed before goes on.
  Type(*s, "uli.txt");
  EXPECT_TRUE(AppearsAt(*s, 13, 5, SquarePrompt));
}

// Cursor and function keys arrive as escape sequences; read as ESC (which
// erases the line) and letters, they would spoil the name.
TEST_F(QuorvelE2e, SequenceKeysInAFileNameAreIgnored) {
  auto s = Start();
  WriteFile(File(*s, "examples/stimuli.txt"), Stimuli);
  PassTitle(*s);
  s->SendLiteral("ex");
  ASSERT_TRUE(AppearsAt(*s, 32, 7, "ex"));
  s->SendKeys({"Up", "F1", "Home", "DC", "Left", "End", "PPage", "F5", "F12", "IC"});
  s->SendLiteral("amples/stimuli.txt");
  EXPECT_TRUE(AppearsAt(*s, 32, 7, "examples/stimuli.txt" + std::string(20, ' ') + "║"));
  s->SendKeys({"Enter"});
  EXPECT_TRUE(AppearsAt(*s, 13, 5, SquarePrompt));
}

}  // namespace

namespace {

// Row 6 of a trial screen up to the stimulus box's right edge: the stimulus
// from column 14, `cells` columns wide, then blanks.
std::string StimulusRow(std::string_view stimulus, std::size_t cells) {
  return "  \u2551          " + std::string(stimulus) + std::string(23 - cells, ' ') + "\u2551";
}

bool RowStartsWith(const std::vector<std::string>& screen, int y, const std::string& start) {
  return static_cast<int>(screen.size()) >= y &&
         screen[static_cast<std::size_t>(y - 1)].compare(0, start.size(), start) == 0;
}

// A stimulus in a wide script and one with a decomposed accent show as
// written, each in the columns it takes; the data file keeps their text.
TEST_F(QuorvelE2e, WideAndDecomposedStimuliShowAsWritten) {
  auto s = Start();
  WriteFile(File(*s, "stimuli.txt"), "\u65e5\u672c\u8a9e\r\ncafe\u0301\r\n");
  WriteFile(File(*s, "square.txt"), "1 2\r\n2 1\r\n");
  PassTitle(*s);
  AnswerFilesAndRow(*s, "1");
  Type(*s, "s");
  ASSERT_TRUE(AppearsAt(*s, 27, 16, "Hit any Key to Continue"));
  s->SendKeys({"k"});
  ASSERT_TRUE(AppearsAt(*s, 22, 15, SubjectPrompt));
  Type(*s, "S1");
  const struct {
    std::string_view stimulus;
    std::size_t cells;
  } trials[] = {{"\u65e5\u672c\u8a9e", 6}, {"cafe\u0301", 4}};
  for (int trial = 1; trial <= 2; ++trial) {
    const auto& t = trials[trial - 1];
    ASSERT_TRUE(AppearsAt(*s, 26, 15, "     Presentation " + std::to_string(trial) + " of 2"));
    EXPECT_TRUE(s->WaitUntil([&](const auto& screen) {
      return RowStartsWith(screen, 6, StimulusRow(t.stimulus, t.cells));
    })) << s->ScreenText();
    Type(*s, trial == 1 ? "one" : "two");
  }
  ASSERT_TRUE(AppearsAt(*s, 56, 22, "Hit Any Key to Exit"));
  s->SendKeys({"Space"});
  ExpectRestoredEnd(*s);
  EXPECT_EQ(ReadFile(File(*s, "data.txt")), Record("S1", 1, "\u65e5\u672c\u8a9e", "one", 19) +
                                                Record("S1", 2, "cafe\u0301", "two", 19));
}

// Keys typed while the window is too small still reach the response, and
// the whole trial screen comes back when it is large enough.
TEST_F(QuorvelE2e, TrialGoesOnWhileTheWindowIsTooSmall) {
  auto s = Start();
  PassTitle(*s);
  AnswerFilesAndRow(*s, "2");
  Type(*s, "s");
  ASSERT_TRUE(AppearsAt(*s, 27, 16, "Hit any Key to Continue"));
  s->SendKeys({"k"});
  ASSERT_TRUE(AppearsAt(*s, 22, 15, SubjectPrompt));
  Type(*s, "S1");
  ASSERT_TRUE(AppearsAt(*s, 26, 15, "     Presentation 1 of 6"));
  const std::vector<std::string> before = s->Screen();

  s->Resize(70, 20);
  EXPECT_TRUE(ShowsTooSmallNotice(*s, 70, 20));
  s->SendLiteral("red");
  s->Resize(79, 30);
  EXPECT_TRUE(ShowsTooSmallNotice(*s, 79, 30));
  EXPECT_FALSE(s->WaitForExit(e2e::milliseconds(0)).has_value());

  s->Resize(80, 25);
  // The same screen, with the response typed at (57, 6).
  std::vector<std::string> typed = before;
  std::vector<std::string> row = Cells(typed[5]);
  row.resize(std::max<std::size_t>(row.size(), 59), " ");
  row[56] = "r", row[57] = "e", row[58] = "d";
  typed[5].clear();
  for (const std::string& cell : row)
    typed[5] += cell;
  EXPECT_TRUE(s->WaitUntil([&](const auto& screen) { return screen == typed; })) << s->ScreenText();
  EXPECT_TRUE(HasStyle(*s, 14, 6, OnBrown));
  EXPECT_TRUE(HasStyle(*s, 38, 5, Shadow));
  Type(*s, "");
  ASSERT_TRUE(AppearsAt(*s, 26, 15, "     Presentation 2 of 6"));
  s->SendKeys({"C-c"});
  EXPECT_EQ(s->WaitForExit(), 255);
  EXPECT_EQ(ReadFile(File(*s, "data.txt")), Record("S1", 1, "caf\u00e9", "red", 19));
}

// In a larger window the screen stands in the middle, the margins in the
// terminal's own colours: 100 x 40 puts screen cell (1, 1) at (11, 8).
TEST_F(QuorvelE2e, LargerWindowShowsTheScreenCentred) {
  SessionOptions options;
  options.columns = 100;
  options.rows = 40;
  TmuxSession s({QUORVEL_PATH}, options);
  EXPECT_TRUE(AppearsAt(s, 62, 29, "Hit Any Key to Continue"));
  EXPECT_TRUE(AppearsAt(s, 46, 14, "Quorvel"));
  const std::pair<std::pair<int, int>, CellStyle> cells[] = {
      {{11, 8}, OnLightGrey}, {{90, 32}, OnLightGrey}, {{10, 8}, CellStyle{}},
      {{11, 7}, CellStyle{}}, {{91, 32}, CellStyle{}}, {{90, 33}, CellStyle{}},
  };
  for (const auto& [cell, style] : cells) {
    EXPECT_TRUE(HasStyle(s, cell.first, cell.second, style)) << cell.first << "," << cell.second;
  }
  s.SendKeys({"Space"});
  EXPECT_TRUE(AppearsAt(s, 23, 12, StimulusPrompt));
  EXPECT_TRUE(CursorAt(s, 42, 14));
  s.SendKeys({"C-c"});
  EXPECT_EQ(s.WaitForExit(), 255);
  ExpectModesRestored(s);
}

}  // namespace
