// Faults against the real binaries in a real terminal (tmux): a full disk, a
// file-size limit reached part-way, input files that are not plain files or
// are far too big, and the process killed during a trial. Each must end in a
// clear outcome, never a hang, with memory bounded and no record lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/screen_checks.h"
#include "e2e/tmux_session.h"
#include "support/records.h"
#include "faults/experiment.h"
#include "support/scripted_backend.h"
#include "support/session_rows.h"
#include "support/temp_dir.h"

namespace {

using e2e::CellStyle;
using e2e::TmuxSession;
using e2e::Type;
using faults::FiveSquare;
using faults::FiveStimuli;
using faults::IntegerRecords;
using namespace std::chrono_literals;

// A file far bigger than the memory a program may take: one that read it
// whole, or kept more of a line than it uses, would go past the limit.
constexpr std::uintmax_t BigFileBytes = std::uintmax_t{64} << 20;
// A program that reads only the characters it keeps stays far below this. It
// is a behaviour, not a speed goal: reading the file whole takes four times
// the limit on any machine, reading a block at a time a few MiB (the figures
// are make bench's).
constexpr long PeakMemoryLimitKiB = 16 * 1024;
static_assert(BigFileBytes > 2 * PeakMemoryLimitKiB * 1024);
// The account that owns nothing here: to it a file of mode 000 is unreadable.
constexpr uid_t Nobody = 65534;

testing::AssertionResult Shows(const TmuxSession& s, std::string_view text) {
  if (s.WaitForText(text)) return testing::AssertionSuccess();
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
                          const std::string& data, bool overwrite, bool subject = true) {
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
    AnswerResponseSetUp(s, subject);
  }

  // The set-up after the data-file dialog: integer responses 0 to 9, and
  // the subject S1 unless `subject` is false.
  static void AnswerResponseSetUp(TmuxSession& s, bool subject = true) {
    ASSERT_TRUE(Shows(s, "Type Real, Integer or String?"));
    Type(s, "i");
    ASSERT_TRUE(Shows(s, "What is Lowest Integer allowed?"));
    Type(s, "0");
    ASSERT_TRUE(Shows(s, "What is the Highest Integer allowed?"));
    Type(s, "9");
    ASSERT_TRUE(Shows(s, "Subject ID?"));
    if (subject) Type(s, "S1");
  }

  // Types the responses of trials `first` to 5 (response k in trial k), and
  // the key at the exit prompt.
  static void AnswerTrialsToTheEnd(TmuxSession& s, int first) {
    for (int k = first; k <= 5; ++k) {
      ASSERT_TRUE(Shows(s, "Presentation " + std::to_string(k) + " of 5"));
      Type(s, std::to_string(k));
    }
    ASSERT_TRUE(Shows(s, "Hit Any Key to Exit"));
    s.SendKeys({"Space"});
  }

  static void ExpectExit(const TmuxSession& s, int code) {
    const std::optional<int> exit = s.WaitForExit();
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

// Whether strace can run a program here (it is missing, or tracing is not
// allowed, in some containers).
bool StraceWorks() {
  return std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

// A disk full for the one file each program writes (faultrun --full): its
// first write fails with ENOSPC. A device every test on the machine shares,
// such as /dev/full, would be locked by two runs at once.
TEST_F(BinaryFaults, WritingOnAFullDiskEndsWithError101) {
  if (!StraceWorks()) GTEST_SKIP() << "strace cannot run programs here";
  const std::string stimuli = dir.Write("stimuli.txt", FiveStimuli);
  const std::string square = dir.Write("square.txt", FiveSquare);
  const std::string input = dir.Write("in.txt", "a\r\nb\r\nc\r\n");
  const std::string full = dir.Path("full.txt");
  struct Case {
    const char* program;
    // From the first dialog to the first write.
    std::function<void(TmuxSession&)> answer;
  };
  const Case cases[] = {
      {QUORVEL_PATH,
       [&](TmuxSession& s) {
         AnswerSetUp(s, stimuli, square, full, /*overwrite=*/false);
         ASSERT_TRUE(Shows(s, "Presentation 1 of 5"));
         Type(s, "1");
       }},
      {VELKORA_PATH,
       [&](TmuxSession& s) {
         ASSERT_TRUE(Shows(s, "File you want Randomized?"));
         Type(s, input);
         ASSERT_TRUE(Shows(s, "Name of Output File for Stimuli"));
         Type(s, full);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    std::filesystem::remove(full);
    auto s = Start(c.program, {"--full", full});
    c.answer(*s);
    ExpectExit(*s, 101);
    ExpectReportOnRestoredTerminal(*s, "Runtime error 101 at 0001:0040.");
    EXPECT_TRUE(Shows(*s, std::string(std::filesystem::path(c.program).filename()) +
                              ": cannot write " + full + ": No space left on device"));
    EXPECT_EQ(dir.Read("full.txt"), "");
  }
}

// A file-size limit (ulimit -f) stands for a disk that fills up part-way: it
// is reached while the third record is written, part of it still fitting.
// The file keeps the two records before it, whole, and nothing of the third.
// The limit's signal ends a program that does not ignore it in the middle of
// the write.
TEST_F(BinaryFaults, AFileSizeLimitReachedDuringARecordKeepsTheRecordsBeforeIt) {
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

// Velkora shuffles a file onto itself and reaches a file-size limit: the
// file keeps every byte it had, and nothing else is left in its folder.
TEST_F(BinaryFaults, VelkoraOntoItsInputPastAFileSizeLimitLeavesTheInputByteForByte) {
  const std::string lines = "first line\r\nsecond line\r\nthird line\r\n";
  const std::string input = dir.Write("in.txt", lines);
  auto s = Start(VELKORA_PATH, {"--fsize", "10"});
  ASSERT_TRUE(Shows(*s, "File you want Randomized?"));
  Type(*s, input);
  ASSERT_TRUE(Shows(*s, "Name of Output File for Stimuli"));
  Type(*s, input);
  ASSERT_TRUE(Shows(*s, "Already Exists"));
  Type(*s, "o");
  ExpectExit(*s, 101);
  ExpectReportOnRestoredTerminal(*s, "Runtime error 101 at 0001:0040.");
  EXPECT_EQ(dir.Read("in.txt"), lines);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in.txt", "peak-rss"}));
}

// --------------------------------------------------- names and a second run

// The example name of the README in a folder that has no data folder: the
// name is refused before anything is written, and another one serves.
TEST_F(BinaryFaults, ADataNameInAMissingFolderIsRefusedAndAnotherServes) {
  const std::string stimuli = dir.Write("stimuli.txt", FiveStimuli);
  const std::string square = dir.Write("square.txt", FiveSquare);
  auto s = Start(QUORVEL_PATH);
  ASSERT_TRUE(Shows(*s, "File containing Stimuli Names?"));
  Type(*s, stimuli);
  ASSERT_TRUE(Shows(*s, "File containing Digram Square?"));
  Type(*s, square);
  ASSERT_TRUE(Shows(*s, "What line of the Digram Square is to be used?"));
  Type(*s, "1");
  ASSERT_TRUE(Shows(*s, "Name of Output File for Data"));
  Type(*s, dir.Path("data/S07.txt"));
  ASSERT_TRUE(Shows(*s, "Cannot Be Created"));
  Type(*s, "n");
  ASSERT_TRUE(Shows(*s, "Name of Output File for Data"));
  Type(*s, dir.Path("S07.txt"));
  AnswerResponseSetUp(*s);
  AnswerTrialsToTheEnd(*s, 1);
  ExpectExit(*s, 0);
  EXPECT_EQ(dir.Read("S07.txt"), IntegerRecords(5));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("data")));
}

// Two runs are given the same new name. The first creates the file and runs
// its trials; when the second comes to create it, the file is there and held:
// it is warned, then told the file is in use, and names another. The first
// run's records stay whole.
TEST_F(BinaryFaults, TwoRunsGivenOneNewNameNeverWriteIntoOneFile) {
  const std::string stimuli = dir.Write("stimuli.txt", FiveStimuli);
  const std::string square = dir.Write("square.txt", FiveSquare);
  const std::string shared = dir.Path("shared.dat");
  auto a = Start(QUORVEL_PATH);
  AnswerSetUp(*a, stimuli, square, shared, /*overwrite=*/false, /*subject=*/false);
  auto b = Start(QUORVEL_PATH);
  AnswerSetUp(*b, stimuli, square, shared, /*overwrite=*/false, /*subject=*/false);
  Type(*a, "S1");
  for (int k = 1; k <= 2; ++k) {
    ASSERT_TRUE(Shows(*a, "Presentation " + std::to_string(k) + " of 5"));
    Type(*a, std::to_string(k));
  }
  ASSERT_TRUE(Shows(*a, "Presentation 3 of 5"));

  Type(*b, "S2");
  ASSERT_TRUE(Shows(*b, "Already Exists"));
  Type(*b, "o");
  ASSERT_TRUE(Shows(*b, "Is in Use by Another Run"));
  EXPECT_EQ(dir.Read("shared.dat"), IntegerRecords(2)) << "nothing of the first run is cut";
  Type(*b, "n");
  ASSERT_TRUE(Shows(*b, "Name of Output File for Data"));
  Type(*b, dir.Path("mine.dat"));
  ASSERT_TRUE(Shows(*b, "Presentation 1 of 5"));
  b->SendKeys({"C-c"});
  ExpectExit(*b, 255);

  AnswerTrialsToTheEnd(*a, 3);
  ExpectExit(*a, 0);
  EXPECT_EQ(dir.Read("shared.dat"), IntegerRecords(5));
  EXPECT_EQ(dir.Read("mine.dat"), "");
}

// Keys typed while the program is still starting reach it through the
// terminal's ordinary line handling, which turns each Enter into a line feed:
// they must still read as the lines they were.
TEST_F(BinaryFaults, LinesTypedBeforeTheProgramStartsReadAsTheLinesTheyWere) {
  dir.Write("stimuli.txt", FiveStimuli);
  dir.Write("square.txt", FiveSquare);
  // The program starts only once the test has typed and made the file "go".
  e2e::SessionOptions options;
  options.directory = dir.path();
  TmuxSession s({"sh", "-c", "while [ ! -e go ]; do sleep 0.02; done; exec \"$0\"", QUORVEL_PATH},
                options);
  s.SendLiteral("xstimuli.txt");
  s.SendKeys({"Enter"});
  s.SendLiteral("square.txt");
  s.SendKeys({"Enter"});
  ASSERT_TRUE(s.WaitForText("square.txt"));  // echoed by the terminal itself
  dir.Write("go", "");
  EXPECT_TRUE(Shows(s, "What line of the Digram Square is to be used?"));
  s.SendKeys({"C-c"});
  ExpectExit(s, 255);
}

// ---------------------------------------------------- files without an end

// /dev/zero never ends and holds no line end: reading it as a stimulus,
// square or shuffler file goes on until the break key ends the run.
TEST_F(BinaryFaults, TheBreakKeyEndsTheReadingOfAFileWithoutEnd) {
  dir.Write("stimuli.txt", FiveStimuli);
  struct Case {
    const char* what;
    const char* program;
    // Each prompt awaited, and the line typed at it.
    std::vector<std::pair<std::string, std::string>> answers;
  };
  const Case cases[] = {
      {"the stimulus file", QUORVEL_PATH, {{"File containing Stimuli Names?", "/dev/zero"}}},
      {"the square file",
       QUORVEL_PATH,
       {{"File containing Stimuli Names?", dir.Path("stimuli.txt")},
        {"File containing Digram Square?", "/dev/zero"},
        {"What line of the Digram Square", "1"}}},
      {"the shuffler input", VELKORA_PATH, {{"File you want Randomized?", "/dev/zero"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TmuxSession s({c.program});
    ASSERT_TRUE(Shows(s, "Hit Any Key to Continue"));
    s.SendKeys({"Space"});
    for (const auto& [prompt, answer] : c.answers) {
      ASSERT_TRUE(Shows(s, prompt));
      Type(s, answer);
    }
    // Busy reading, not waiting at a prompt.
    const auto busy = std::chrono::steady_clock::now() + e2e::DefaultTimeout;
    while (s.ProgramState() != 'R' && std::chrono::steady_clock::now() < busy)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(s.ProgramState(), 'R') << s.ScreenText();
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(s.ProgramState(), 'R') << "still reading";
    s.SendKeys({"C-c"});
    ExpectExit(s, 255);
  }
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
  int exitCode = 0;             // 1 for a run the error box ends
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
    // Nobody writes to the FIFO: it reads as an empty file, and no stimuli
    // end the run with the error box.
    {"FifoAsTheStimulusFile", QUORVEL_PATH, MakeFifo, {StimulusIsFault},
     "No Stimuli in Stimuli File!!!", false, "", 1},
    {"FolderAsTheSquareFile",
     QUORVEL_PATH,
     MakeFolder,
     {StimulusIsGood, SquareIsFault, ExitOnMissing}},
    {"FifoAsTheSquareFile",
     QUORVEL_PATH,
     MakeFifo,
     {StimulusIsGood, SquareIsFault, {"What line of the Digram Square", "1"}},
     CountMessage, false, "", 1},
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
     CountMessage, false, "", 1},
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
  // Runs one case to its end and checks the peak memory.
  void Run(const FileFault& c, std::vector<std::string> limits = {}) {
    const std::string fault = c.make(dir);
    auto s = Start(c.program, std::move(limits));
    for (const Step& step : c.steps) {
      ASSERT_TRUE(Shows(*s, step.awaited));
      Type(*s, Typed(step.typed, fault));
    }
    if (!c.lastScreen.empty()) {
      ASSERT_TRUE(Shows(*s, c.lastScreen));
    }
    if (c.exitPrompt) s->SendKeys({"Space"});
    ExpectExit(*s, c.exitCode);
    const long peak = PeakMemoryKiB();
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
