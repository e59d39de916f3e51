// Faults against the real binaries in a real terminal (tmux): a full disk, a
// disk that fills up part-way, input files that are not plain files or are
// far too big, and the process killed during a trial. Each must end in a
// clear outcome, never a hang, with memory bounded and no record lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/screen_checks.h"
#include "e2e/tmux_session.h"
#include "support/records.h"
#include "support/scripted_backend.h"
#include "support/session_rows.h"
#include "support/temp_dir.h"

namespace {

using e2e::CellStyle;
using e2e::milliseconds;
using e2e::TmuxSession;
using e2e::Type;
using namespace std::chrono_literals;

// A file far bigger than the memory a program may take: one that read it
// whole, or kept more of a line than it uses, would go past the limit.
constexpr std::uintmax_t BigFileBytes = std::uintmax_t{64} << 20;
// A program that reads only the characters it keeps stays far below this.
constexpr long PeakMemoryLimitKiB = 16 * 1024;
static_assert(BigFileBytes > 2 * PeakMemoryLimitKiB * 1024);
// Reading the big file a character at a time takes a moment, longer on a slow machine.
constexpr milliseconds BigFileTimeout = 60s;
// The account that owns nothing here: to it a file of mode 000 is unreadable.
constexpr uid_t Nobody = 65534;

constexpr std::string_view FiveStimuli = "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n";
constexpr std::string_view FiveSquare = "1 2 3 4 5\r\n";

// The integer records of subject S1 for the stimuli one, two, three ... with
// response k in trial k.
std::string IntegerRecords(int count) {
  static const char* const Names[] = {"one", "two", "three", "four", "five"};
  std::string records;
  for (int k = 1; k <= count; ++k) {
    records += support::Record("S1", k, Names[k - 1], std::to_string(k), support::IntegerWidth);
  }
  return records;
}

testing::AssertionResult Shows(const TmuxSession& s, std::string_view text,
                               milliseconds timeout = e2e::DefaultTimeout) {
  if (s.WaitForText(text, timeout)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "no \"" << text << "\" on the screen:\n" << s.ScreenText();
}

// Every folder from the root to `path` can be passed, and `path` run, by any user.
bool RunnableByAnyone(const std::filesystem::path& path) {
  for (std::filesystem::path p = path; p != p.root_path(); p = p.parent_path()) {
    struct stat info {};
    if (::stat(p.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

class BinaryFaults : public testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    // Open to every user: some cases run the program as another one.
    ::chmod(dir.path().c_str(), 0755);
  }

  // Runs `program` under faultrun, which records its peak memory.
  std::unique_ptr<TmuxSession> Start(const std::string& program,
                                     std::vector<std::string> limits = {}) {
    std::vector<std::string> command = {FAULTRUN_PATH, "--rss", dir.Path("peak-rss")};
    command.insert(command.end(), limits.begin(), limits.end());
    command.insert(command.end(), {"--", program});
    auto s = std::make_unique<TmuxSession>(command);
    EXPECT_TRUE(Shows(*s, "Hit Any Key to Continue"));
    s->SendKeys({"Space"});
    return s;
  }

  // The peak resident memory of the last program run, in KiB.
  long PeakMemoryKiB() const {
    const std::string text = dir.Read("peak-rss");
    return text.empty() ? -1 : std::stol(text);
  }

  // The ordinary way through quorvel's set-up to the first trial: the files
  // given, square line 1, integer responses 0 to 9, subject S1.
  static void AnswerSetUp(TmuxSession& s, const std::string& stimuli, const std::string& square,
                          const std::string& data, bool overwrite) {
    ASSERT_TRUE(Shows(s, "File containing Stimuli Names?"));
    Type(s, stimuli);
    ASSERT_TRUE(Shows(s, "File containing Digram Square?"));
    Type(s, square);
    ASSERT_TRUE(Shows(s, "What line of the Digram Square is to be used?"));
    Type(s, "1");
    ASSERT_TRUE(Shows(s, "Name of Output File for Data"));
    Type(s, data);
    if (overwrite) {
      ASSERT_TRUE(Shows(s, "Already Exists"));
      Type(s, "o");
    }
    ASSERT_TRUE(Shows(s, "Type Real, Integer or String?"));
    Type(s, "i");
    ASSERT_TRUE(Shows(s, "What is Lowest Integer allowed?"));
    Type(s, "0");
    ASSERT_TRUE(Shows(s, "What is the Highest Integer allowed?"));
    Type(s, "9");
    ASSERT_TRUE(Shows(s, "Subject ID?"));
    Type(s, "S1");
  }

  static void ExpectExit(const TmuxSession& s, int code,
                         milliseconds timeout = e2e::DefaultTimeout) {
    const std::optional<int> exit = s.WaitForExit(timeout);
    ASSERT_TRUE(exit.has_value()) << "the program has not ended:\n" << s.ScreenText();
    EXPECT_EQ(*exit, code) << s.ScreenText();
  }

  support::TempDir dir;
};

// ------------------------------------------------------------ a full disk

// The report is written once the terminal is given back: its cells are in
// the terminal's own colours, amid the program's coloured screen.
void ExpectReportOnRestoredTerminal(const TmuxSession& s, std::string_view report) {
  ASSERT_TRUE(Shows(s, report));
  EXPECT_EQ(s.ModesAfter(), s.ModesBefore());
  const std::vector<std::string> screen = s.Screen();
  for (std::size_t row = 0; row < screen.size(); ++row) {
    const std::size_t at = screen[row].find(report);
    if (at == std::string::npos) continue;
    int column = 1;
    for (std::size_t i = 0; i < at; ++i)
      column += (static_cast<unsigned char>(screen[row][i]) & 0xC0) != 0x80;
    for (int x = column; x < column + static_cast<int>(report.size()); ++x)
      EXPECT_EQ(s.StyleAt(x, static_cast<int>(row) + 1), CellStyle{}) << "column " << x;
  }
  EXPECT_TRUE(s.Cursor().visible);
}

TEST_F(BinaryFaults, QuorvelDataFileOnAFullDiskEndsWithError101) {
  const std::string stimuli = dir.Write("stimuli.txt", FiveStimuli);
  const std::string square = dir.Write("square.txt", FiveSquare);
  auto s = Start(QUORVEL_PATH);
  AnswerSetUp(*s, stimuli, square, "/dev/full", /*overwrite=*/true);
  ASSERT_TRUE(Shows(*s, "Presentation 1 of 5"));
  Type(*s, "1");
  ExpectExit(*s, 101);
  ExpectReportOnRestoredTerminal(*s, "Runtime error 101 at 0001:0040.");
}

TEST_F(BinaryFaults, VelkoraOutputOnAFullDiskEndsWithError101) {
  const std::string input = dir.Write("in.txt", "a\r\nb\r\nc\r\n");
  auto s = Start(VELKORA_PATH);
  ASSERT_TRUE(Shows(*s, "File you want Randomized?"));
  Type(*s, input);
  ASSERT_TRUE(Shows(*s, "Name of Output File for Stimuli"));
  Type(*s, "/dev/full");
  ASSERT_TRUE(Shows(*s, "Already Exists"));
  Type(*s, "o");
  ExpectExit(*s, 101);
  ExpectReportOnRestoredTerminal(*s, "Runtime error 101 at 0001:0040.");
}

// The disk fills up while the third record is written, part of it still
// fitting: the file keeps the two records before it, whole, and nothing of
// the third.
TEST_F(BinaryFaults, ADiskThatFillsUpDuringARecordKeepsTheRecordsBeforeIt) {
  const std::string stimuli = dir.Write("stimuli.txt", FiveStimuli);
  const std::string square = dir.Write("square.txt", FiveSquare);
  const std::string data = dir.Path("data.txt");
  const std::size_t room = IntegerRecords(2).size() + 30;
  auto s = Start(QUORVEL_PATH, {"--fsize", std::to_string(room)});
  AnswerSetUp(*s, stimuli, square, data, /*overwrite=*/false);
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(Shows(*s, "Presentation " + std::to_string(k) + " of 5"));
    Type(*s, std::to_string(k));
  }
  ExpectExit(*s, 101);
  ExpectReportOnRestoredTerminal(*s, "Runtime error 101 at 0001:0040.");
  EXPECT_EQ(dir.Read("data.txt"), IntegerRecords(2));
}

// ------------------------------------------------------------ odd input files

struct Step {
  std::string awaited;  // shown on screen before the line is typed
  // "{fault}" stands for the faulty file's name, any other "{name}" for the
  // file of that name in the test's folder.
  std::string typed;
};

struct FileFault {
  const char* name;
  const char* program;
  // Makes the faulty file in the folder and returns its name.
  std::function<std::string(const support::TempDir&)> make;
  std::vector<Step> steps;
  std::string lastScreen = {};  // shown before the program ends; empty: nothing awaited
  bool exitPrompt = false;      // the run ends at "Hit Any Key to Exit"
  std::string output = {};      // what the run leaves in the file "out"
};

void PrintTo(const FileFault& c, std::ostream* os) {
  *os << c.name;
}

std::string MakeFifo(const support::TempDir& dir) {
  const std::string path = dir.Path("fifo");
  if (::mkfifo(path.c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo " << path;
  return path;
}

// A big file of NUL characters and no line end, sparse: it costs no disk.
std::string MakeBigFile(const support::TempDir& dir) {
  const std::string path = dir.Write("big", "");
  std::filesystem::resize_file(path, BigFileBytes);
  return path;
}

std::string MakeFolder(const support::TempDir& dir) {
  const std::string path = dir.Path("folder");
  std::filesystem::create_directory(path);
  return path;
}

const Step StimulusIsFault{"File containing Stimuli Names?", "{fault}"};
const Step SquareIsFault{"File containing Digram Square?", "{fault}"};
const Step StimulusIsGood{"File containing Stimuli Names?", "{stimuli.txt}"};
const Step ExitOnMissing{"Does Not Exist", "x"};
const std::string CountMessage = "# of Conditions in Digram Square DOES NOT EQUAL # of Stimuli!!!";

const FileFault FileFaults[] = {
    {"FolderAsTheStimulusFile", QUORVEL_PATH, MakeFolder, {StimulusIsFault, ExitOnMissing}},
    // Nobody writes to the FIFO: it reads as an empty file, no stimuli, so
    // the row prompt takes only 0.
    {"FifoAsTheStimulusFile",
     QUORVEL_PATH,
     MakeFifo,
     {StimulusIsFault,
      {"File containing Digram Square?", "{square.txt}"},
      {"What line of the Digram Square", "1"},
      {"Number is Higher than Allowable Range", "0"}}},
    {"FolderAsTheSquareFile",
     QUORVEL_PATH,
     MakeFolder,
     {StimulusIsGood, SquareIsFault, ExitOnMissing}},
    {"FifoAsTheSquareFile",
     QUORVEL_PATH,
     MakeFifo,
     {StimulusIsGood, SquareIsFault, {"What line of the Digram Square", "1"}},
     CountMessage},
    // One stimulus: the file's first 19 characters.
    {"BigFileWithoutALineEndAsTheStimulusFile",
     QUORVEL_PATH,
     MakeBigFile,
     {StimulusIsFault, {"File containing Digram Square?", "{missing}"}, ExitOnMissing}},
    // NULs are blanks between numbers: the chosen line holds none.
    {"BigFileWithoutALineEndAsTheSquareFile",
     QUORVEL_PATH,
     MakeBigFile,
     {StimulusIsGood, SquareIsFault, {"What line of the Digram Square", "1"}},
     CountMessage},
    // One line, of which the first 255 characters are written.
    {"BigFileWithoutALineEndAsTheShufflerInput",
     VELKORA_PATH,
     MakeBigFile,
     {{"File you want Randomized?", "{fault}"}, {"Name of Output File for Stimuli", "{out}"}},
     "Hit Any Key to Exit",
     true,
     std::string(255, '\0')},
};

class OddInputFiles : public BinaryFaults {
 protected:
  // Runs one case to its end (exit code 0) and checks the peak memory.
  void Run(const FileFault& c, std::vector<std::string> limits = {}) {
    const std::string fault = c.make(dir);
    auto s = Start(c.program, std::move(limits));
    for (const Step& step : c.steps) {
      ASSERT_TRUE(Shows(*s, step.awaited, BigFileTimeout));
      Type(*s, Typed(step.typed, fault));
    }
    if (!c.lastScreen.empty()) {
      ASSERT_TRUE(Shows(*s, c.lastScreen, BigFileTimeout));
    }
    if (c.exitPrompt) s->SendKeys({"Space"});
    ExpectExit(*s, 0, BigFileTimeout);
    const long peak = PeakMemoryKiB();
    std::cout << "[ FIGURES  ] " << c.name << ": peak resident memory " << peak << " KiB\n";
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, PeakMemoryLimitKiB);
    EXPECT_EQ(dir.Read("out"), c.output);
  }

  std::string Typed(const std::string& typed, const std::string& fault) const {
    if (typed == "{fault}") return fault;
    if (typed.size() > 2 && typed.front() == '{' && typed.back() == '}') {
      return dir.Path(typed.substr(1, typed.size() - 2));
    }
    return typed;
  }

  void SetUp() override {
    BinaryFaults::SetUp();
    dir.Write("stimuli.txt", FiveStimuli);
    dir.Write("square.txt", FiveSquare);
  }
};

class OddInputFile : public OddInputFiles, public testing::WithParamInterface<FileFault> {};

TEST_P(OddInputFile, EndsClearlyInBoundedMemory) {
  Run(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Files, OddInputFile, testing::ValuesIn(FileFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Root reads a file of mode 000 all the same, so as root the program runs as
// an unprivileged user for this.
TEST_F(OddInputFiles, AnUnreadableStimulusFileIsAnsweredLikeAMissingOne) {
  std::vector<std::string> limits;
  if (::geteuid() == 0) {
    if (!RunnableByAnyone(QUORVEL_PATH)) {
      GTEST_SKIP() << "only root is here, and user " << Nobody << " cannot reach " << QUORVEL_PATH;
    }
    limits = {"--user", std::to_string(Nobody)};
  }
  const auto unreadable = [](const support::TempDir& d) {
    const std::string path = d.Write("secret", "one\r\n");
    ::chmod(path.c_str(), 0);
    return path;
  };
  Run({"StimulusFileOfMode000", QUORVEL_PATH, unreadable, {StimulusIsFault, ExitOnMissing}},
      limits);
}

// ------------------------------------------------------------ killed mid-run

// SIGKILL cannot be caught: whatever the program had not yet handed to the
// file is gone, and what it had must be there, whole. SIGTERM ends it at once
// too, but lets it say so as the session log's last line.
TEST_F(BinaryFaults, KilledDuringTrialKLeavesRecordsOneToKMinusOne) {
  const std::string stimuli = dir.Write("stimuli.txt", FiveStimuli);
  const std::string square = dir.Write("square.txt", FiveSquare);
  for (const auto& [signal, k] : {std::pair{SIGKILL, 1}, std::pair{SIGKILL, 3},
                                  std::pair{SIGKILL, 5}, std::pair{SIGTERM, 3}}) {
    const std::string name = "data-" + std::to_string(signal) + "-" + std::to_string(k) + ".txt";
    SCOPED_TRACE(name);
    TmuxSession s({QUORVEL_PATH});
    ASSERT_TRUE(Shows(s, "Hit Any Key to Continue"));
    s.SendKeys({"Space"});
    AnswerSetUp(s, stimuli, square, dir.Path(name), /*overwrite=*/false);
    for (int trial = 1; trial < k; ++trial) {
      ASSERT_TRUE(Shows(s, "Presentation " + std::to_string(trial) + " of 5"));
      Type(s, std::to_string(trial));
    }
    ASSERT_TRUE(Shows(s, "Presentation " + std::to_string(k) + " of 5"));
    s.SendLiteral("7");  // half a response: typed, not yet ended
    ASSERT_TRUE(s.WaitUntil([](const auto& screen) {
      return screen.size() >= 6 && e2e::TextAt(screen, 57, 6, 1) == "7";
    })) << s.ScreenText();
    s.Signal(signal);
    ExpectExit(s, 128 + signal);
    EXPECT_EQ(dir.Read(name), IntegerRecords(k - 1));
    const std::string log = dir.Read(name + ".session.csv");
    EXPECT_TRUE(sessionrows::RowsMatchRecords(log, dir.Read(name)));
    const std::vector<std::string> lines = sessionrows::Lines(log);
    ASSERT_FALSE(lines.empty());
    if (signal == SIGTERM) {
      EXPECT_TRUE(lines.back().starts_with("# end: signal 15 at 20")) << log;
      EXPECT_EQ(lines.back().size(), std::string("# end: signal 15 at ").size() + 29) << log;
    } else {
      EXPECT_FALSE(lines.back().starts_with("# end:")) << log;
    }
  }
}

}  // namespace
