// quorvel --study in-process: the check before a run, the square line each
// subject is given, the refusals, key responses, the session log's head and
// the study's lock, on the scripted keyboard and its virtual clock.
#include "study/studyrun.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "presenter/filefacts.h"
#include "study/collect.h"
#include "study/sessions.h"
#include "presenter/state.h"
#include "presenter/trials.h"
#include "screenkit/textio/fileops.h"
#include "screenkit/text.h"
#include "support/fake_disk.h"
#include "support/golden.h"
#include "support/records.h"
#include "support/scripted_backend.h"
#include "support/session_rows.h"
#include "support/temp_dir.h"

namespace {

using sessionrows::Fields;
using sessionrows::Lines;
using support::MatchesGolden;
using support::Record;

// Four stimuli and a digram-balanced square: four lines, which a study gives
// out in turn.
constexpr std::string_view Stimuli = "house\r\ncat\r\ntree\r\nriver\r\n";
constexpr std::string_view Square = "1 2 3 4\r\n3 1 4 2\r\n4 3 2 1\r\n2 4 1 3\r\n";
constexpr std::string_view KeyStudy = "response = \"key\"\nkeys = \"fj\"\n";

// The red box's rows: the name, the problem, the question.
constexpr int NameRow = 17;
constexpr int ProblemRow = 19;
constexpr int QuestionRow = 21;

// A file this test holds locked, as another station or run would.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Every operation on the disk, in order, named by the file it acts on.
std::vector<std::string>* journal = nullptr;

std::string NameOf(int fd) {
  std::array<char, 4096> path{};
  const ssize_t got =
      ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.data(), path.size() - 1);
  return got > 0 ? fileops::BaseName(std::string(path.data(), static_cast<std::size_t>(got))) : "?";
}

// The data file of a subject who answered f to each stimulus, on line 1
// ("1 2 3 4"), the first line a study gives.
std::string AllAnsweredF(const std::string& subject) {
  return Record(subject, 1, "house", "f", support::TextWidth) +
         Record(subject, 2, "cat", "f", support::TextWidth) +
         Record(subject, 3, "tree", "f", support::TextWidth) +
         Record(subject, 4, "river", "f", support::TextWidth);
}

class StudyRunTest : public testing::Test {
 protected:
  void SetUp() override {
    // Times in the log read as the virtual clock: 09:30:00.000 is its 0.
    if (const char* tz = ::getenv("TZ")) savedZone_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    dir.Write("stimuli.txt", Stimuli);
    dir.Write("square.txt", Square);
    WriteStudy(KeyStudy);
  }

  void TearDown() override {
    if (savedZone_) {
      ::setenv("TZ", savedZone_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // `tables` after the keys: a table such as [texts] holds what follows it.
  void WriteStudy(std::string_view response, std::string_view pattern = "data/{subject}.txt",
                  std::string_view tables = {}) {
    studyBytes = "stimuli = \"stimuli.txt\"\nsquare = \"square.txt\"\n" + std::string(response) +
                 "data = \"" + std::string(pattern) + "\"\n" + std::string(tables);
    dir.Write("study.toml", studyBytes);
  }

  // Runs the study with `keys` typed, until it ends or waits for a key the
  // script does not hold (then `dry` is set and the screen stays as it is).
  // The keys after the last Enter are pressed a second apart from the
  // virtual clock's 10 s on, as a subject answers key trials: neither held
  // nor early.
  scripted::RunResult RunWith(const std::string& keys) {
    backend = scripted::ScriptedBackend();
    const std::size_t pressed = keys.rfind('\r') + 1;
    backend.Type(keys.substr(0, pressed));
    for (std::size_t i = pressed; i < keys.size(); ++i)
      backend.At(10'000 + 1000 * static_cast<std::int64_t>(i - pressed),
                 static_cast<unsigned char>(keys[i]));
    return RunStudy();
  }

  scripted::RunResult RunStudy() {
    const quorvel::StudyStart start = quorvel::PrepareStudyRun("study.toml");
    EXPECT_EQ(start.code, 0) << start.errors << start.trouble;
    dry = false;
    if (!start.prepared) return {};
    try {
      return scripted::Run(backend, [&] { quorvel::RunStudy(*start.prepared); });
    } catch (const scripted::ScriptRanDry&) {
      dry = true;
      return {};
    }
  }

  // The value of a line of the log's head, "# key: value"; empty without it.
  std::string HeadValue(const std::string& subject, const std::string& key) const {
    const std::string log = "data/" + subject + ".txt.session.csv";
    if (!dir.Exists(log)) return {};
    for (const std::string& line : Lines(dir.Read(log))) {
      if (line.starts_with("# " + key + ": ")) return line.substr(key.size() + 4);
    }
    return {};
  }

  // The log's rows, each as its fields.
  std::vector<std::vector<std::string>> Rows(const std::string& subject) const {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : Lines(dir.Read("data/" + subject + ".txt.session.csv"))) {
      if (!line.empty() && line[0] != '#' && !line.starts_with("trial,")) {
        rows.push_back(Fields(line));
      }
    }
    return rows;
  }

  // A row of the red box's interior without the blanks at either end.
  static std::string Shown(int row) {
    std::string text = scripted::TextAt(11, row, 59);
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  support::TempDir dir;
  support::WorkingDirectory here{dir.path()};
  std::string studyBytes;
  scripted::ScriptedBackend backend;
  bool dry = false;

 private:
  std::optional<std::string> savedZone_;
};

TEST_F(StudyRunTest, ARunStartsOnlyFromAStudyWithoutErrors) {
  struct Case {
    const char* name;
    std::string study;
    std::string square;
    int code;
    std::vector<std::string> errors;
    std::string trouble;
  };
  const std::string files = "stimuli = \"stimuli.txt\"\nsquare = \"square.txt\"\n";
  const std::string pattern = "data = \"data/{subject}.txt\"\n";
  const std::vector<Case> cases = {
      {"clean", files + std::string(KeyStudy) + pattern, std::string(Square), 0, {}, ""},
      // A range of one value is only a warning: the run starts, and says nothing of it.
      {"a warning",
       files + "response = \"integer\"\nlowest = 3\nhighest = 3\n" + pattern,
       std::string(Square),
       0,
       {},
       ""},
      {"the study's errors, not its warnings",
       files + "response = \"integer\"\nlowest = 3\nhighest = 3\nkeys = \"fj\"\n",
       std::string(Square),
       1,
       {"study.toml:6: error: keys belongs to key responses, not to integer",
        "study.toml: error: no data: the pattern of the data files' names is needed"},
       "study.toml: errors stand in the way of a run; quorvel --check study.toml shows every "
       "finding"},
      {"the square's errors",
       files + std::string(KeyStudy) + pattern,
       "1 2 3 4\r\n3 1 4 2\r\n4 3 2 1\r\n2 4 1\r\n",
       1,
       {"square.txt:4: error: holds 3 numbers, expected 4",
        "square.txt:4: error: missing from 1 to 4: 3",
        "square.txt: error: 1 then 3 follows never, expected once",
        "square.txt: error: column 4: 3 stands never, expected once"},
       "study.toml: errors stand in the way of a run; quorvel --check study.toml shows every "
       "finding"},
      {"an unreadable stimulus file",
       "stimuli = \"missing.txt\"\nsquare = \"square.txt\"\n" + std::string(KeyStudy) + pattern,
       std::string(Square),
       2,
       {},
       "missing.txt: no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("study.toml", c.study);
    dir.Write("square.txt", c.square);
    const quorvel::StudyStart start = quorvel::PrepareStudyRun("study.toml");
    EXPECT_EQ(start.code, c.code);
    std::vector<std::string> errors;
    for (std::size_t at = 0; at < start.errors.size();) {
      const std::size_t end = start.errors.find('\n', at);
      errors.push_back(start.errors.substr(at, end - at));
      at = end + 1;
    }
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(start.trouble, c.trouble);
    EXPECT_EQ(start.prepared.has_value(), c.code == 0);
  }
  EXPECT_EQ(quorvel::PrepareStudyRun("none.toml").code, 2);

  // Another study file whose data pattern names the same folder: its
  // sessions would take this study's lines' turns.
  dir.Write("study.toml", files + std::string(KeyStudy) + pattern);
  dir.Write("square.txt", Square);
  dir.Write("other.toml", files + std::string(KeyStudy) + pattern);
  std::filesystem::create_directories(dir.Path("data"));
  dir.Write("data/S09.txt", "");
  dir.Write("data/S09.txt.session.csv", "# study: ../other.toml\r\n");
  const quorvel::StudyStart shared = quorvel::PrepareStudyRun("study.toml");
  EXPECT_EQ(shared.code, 1);
  EXPECT_EQ(shared.errors,
            "data/S09.txt.session.csv: error: a session of another study, ../other.toml: a data "
            "folder holds the sessions of one study only\n");
  dir.Write("data/S09.txt.session.csv", "# study: ../study.toml\r\n");
  EXPECT_EQ(quorvel::PrepareStudyRun("study.toml").code, 0) << "its own session";
}

// Each kind of response as the study states it: the records and rows of a
// run without a study, and the log's head saying where they come from.
TEST_F(StudyRunTest, TheStudyAnswersEverySetUpDialog) {
  struct Case {
    std::string study;
    std::string responses;  // typed in the four trials
    std::vector<std::string> recorded;
    std::size_t width;
    std::string head;
  };
  const Case cases[] = {
      {"response = \"real\"\nlowest = -1.5\nhighest = 2\n",
       "3\r-2\r0.25\r2\r-1.5\r0\r",
       {"0.2500", "2.0000", "-1.5000", "0.0000"},
       support::RealWidth,
       "real, from -1.5000 to 2.0000"},
      {"response = \"integer\"\nlowest = 0\nhighest = 9\n",
       "10\r1\r2\r3\r4\r",
       {"1", "2", "3", "4"},
       support::IntegerWidth,
       "integer, from 0 to 9"},
      {"response = \"text\"\n",
       "red\rgreen\r\ra response longer than 19\r",
       {"red", "green", "", "a response longer t"},
       support::TextWidth,
       "text, at most 19 characters"},
      {std::string(KeyStudy), "fjjf", {"f", "j", "j", "f"}, support::TextWidth, "key, keys fj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    std::filesystem::remove_all(dir.Path("data"));
    WriteStudy(c.study);
    const scripted::RunResult result = RunWith(" S07\r" + c.responses + "q");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(scripted::NotRestored(), "");
    const char* const order[] = {"house", "cat", "tree", "river"};
    std::string records;
    for (std::size_t k = 0; k < c.recorded.size(); ++k)
      records += Record("S07", static_cast<int>(k + 1), order[k], c.recorded[k], c.width);
    EXPECT_EQ(dir.Read("data/S07.txt"), records);
    EXPECT_TRUE(sessionrows::RowsMatchRecords(dir.Read("data/S07.txt.session.csv"), records));

    std::vector<std::string> keys;
    std::map<std::string, std::string> head;
    for (const std::string& line : Lines(dir.Read("data/S07.txt.session.csv"))) {
      if (!line.starts_with("# ")) continue;
      const std::size_t colon = line.find(": ");
      keys.push_back(line.substr(2, colon - 2));
      head[keys.back()] = line.substr(colon + 2);
    }
    std::vector<std::string> expectedKeys = {
        "program",      "started",          "data file",          "study",
        "study sha256", "stimulus file",    "stimulus file size", "stimulus file sha256",
        "square file",  "square file size", "square file sha256", "square line",
        "response",     "subject",          "terminal"};
    if (c.head.starts_with("key")) expectedKeys.push_back("key events");
    expectedKeys.push_back("end");
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(head["data file"], "data/S07.txt");
    // As the data folder reaches it, whatever path the station took.
    EXPECT_EQ(head["study"], "../study.toml");
    EXPECT_EQ(head["study sha256"], quorvel::Sha256Hex(studyBytes));
    EXPECT_EQ(head["stimulus file"], "stimuli.txt");
    EXPECT_EQ(head["stimulus file sha256"], quorvel::Sha256Hex(Stimuli));
    EXPECT_EQ(head["square file"], "square.txt");
    EXPECT_EQ(head["square file sha256"], quorvel::Sha256Hex(Square));
    EXPECT_EQ(head["square line"], "1 (assigned)");
    EXPECT_EQ(head["response"], c.head);
    EXPECT_EQ(head["subject"], "S07");
  }
}

// The line with the fewest sessions that count, the lowest on a tie: a
// complete session counts however it ended, a running one counts, a broken
// or killed one does not, and its line is given again.
TEST_F(StudyRunTest, EachSubjectGetsTheLineWithTheFewestSessions) {
  std::optional<HeldLock> running;
  struct Step {
    const char* subject;
    std::string keys;  // after the subject ID
    int line;          // the line it is given
    const char* then;  // what becomes of the session afterwards
  };
  const Step steps[] = {
      {"A", "ffffq", 1, "complete"},
      {"B", "ffffq", 2, "complete"},
      {"C", "ff\x03", 3, "broken by a break"},
      {"D", "ffffq", 3, "complete"},
      {"E", "f\x03", 4, "killed"},
      {"F", "f\x03", 4, "running"},  // as a run that has not ended yet leaves it
      {"G", "ffffq", 1, "complete"},
      {"H", "ffff\x03", 2, "complete, broken off at the exit prompt"},
      {"I", "ffffq", 3, "complete; F's run is killed"},
      {"J", "\x03", 4, "-"},
  };
  // A hidden copy of a session (an editor's, a backup's) is no session: it
  // counts for no line.
  ASSERT_EQ(RunWith(" X\rffffq").code, 0);
  std::filesystem::rename(dir.Path("data/X.txt"), dir.Path("data/.X.txt"));
  std::filesystem::rename(dir.Path("data/X.txt.session.csv"), dir.Path("data/.X.txt.session.csv"));
  for (const Step& s : steps) {
    SCOPED_TRACE(s.subject);
    const scripted::RunResult result = RunWith(" " + std::string(s.subject) + "\r" + s.keys);
    EXPECT_EQ(result.code, s.keys.back() == 'q' ? 0 : 255);
    EXPECT_EQ(HeadValue(s.subject, "square line"), std::to_string(s.line) + " (assigned)");
    const std::string then = s.then;
    if (then == "killed" || then == "running") {
      // As a kill -9 leaves it: no end line.
      const std::string log = "data/" + std::string(s.subject) + ".txt.session.csv";
      std::string bytes = dir.Read(log);
      bytes.erase(bytes.rfind("# end: "));
      dir.Write(log, bytes);
    }
    if (then == "running") {
      running.emplace(dir.Path("data/F.txt"));
    } else if (then.ends_with("F's run is killed")) {
      running.reset();
    }
  }
}

TEST_F(StudyRunTest, AnIdThatCannotBeASubjectsIsRefusedInTheRedBox) {
  WriteStudy(KeyStudy, "data/{subject}");
  std::filesystem::create_directory(dir.Path("data"));
  dir.Write("data/old", "");
  dir.Write("data/logged.session.csv", "");
  // On a share that folds case these are the names of "folded" and "Jose".
  dir.Write("data/FOLDED", "");
  dir.Write("data/jos\u00C9.session.csv", "");
  // A session from before IDs were taken whole: its subject had blanks
  // before it, so its records read as S01's.
  dir.Write("data/ S01", Record(" S01", 1, "house", "f", support::TextWidth));
  struct Case {
    std::string id;
    std::string name;  // on the box's name row
    std::u32string_view problem;
  };
  const Case cases[] = {
      {"", "", quorvel::NotInFileNameText},
      {"a/b", "a/b", quorvel::NotInFileNameText},
      {".hidden", ".hidden", quorvel::NotInFileNameText},
      // Its data file would pass for a session log.
      {"x.session.csv", "x.session.csv", quorvel::NotInFileNameText},
      {"old", "data/old", quorvel::HasDataFileText},
      {"logged", "data/logged", quorvel::HasDataFileText},
      {" S02", "S02", quorvel::NotInFileNameText},
      {"S02 ", "S02", quorvel::NotInFileNameText},  // the row shows no trailing blank
      {"S\u200B02", "S\u200B02", quorvel::NotInFileNameText},
      {"\u202E20S", "\u202E20S", quorvel::NotInFileNameText},
      {"S\u00A002", "S\u00A002", quorvel::NotInFileNameText},
      {"S\uFDD002", "S\uFDD002", quorvel::NotInFileNameText},
      {"S01", "data/S01", quorvel::HasDataFileText},
      {"folded", "data/folded", quorvel::HasDataFileText},
      // Typed decomposed, taken as U+00E9, folded as the log's name.
      {"Jose\u0301", "data/Jos\u00E9", quorvel::HasDataFileText},
  };
  const auto before = support::FolderContents(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    RunWith(" " + c.id + "\r");
    ASSERT_TRUE(dry) << "the box waits for an answer";
    EXPECT_EQ(Shown(NameRow), c.name);
    EXPECT_EQ(Shown(ProblemRow), text::ToUtf8(c.problem));
    EXPECT_EQ(Shown(QuestionRow), "Do You Want to Name Another Subject [N] or Exit [X]?");
    EXPECT_EQ(backend.Bells(), 1);
  }
  // Nothing is made for a subject refused (the lock file aside), and nothing erased.
  auto after = support::FolderContents(dir.path());
  after.erase("data/.quorvel.lock");
  EXPECT_EQ(after, before);

  // N asks for the subject again, on a cleared screen; X ends the run.
  RunWith(" old\rn\r");
  ASSERT_TRUE(dry);
  EXPECT_EQ(scripted::TextAt(15, 15, 51), "║      Subject ID? - 19 characters maximum        ║");
  EXPECT_EQ(scripted::TextAt(15, NameRow, 51), "║" + std::string(49, ' ') + "║");
  EXPECT_EQ(scripted::CursorCell(), std::make_pair(33, 16));
  const scripted::RunResult result = RunWith(" old\rN\rold\rx\r");
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(scripted::NotRestored(), "");
  EXPECT_EQ(backend.Bells(), 2);
  // Another subject after N runs as the first would have.
  EXPECT_EQ(RunWith(" old\rn\rnew\rffffq").code, 0);
  EXPECT_EQ(dir.Read("data/new"), AllAnsweredF("new"));
}

// A study lock the file system cannot take refuses nobody for good: every
// subject shares it, so another name cannot help (N is not taken), but R
// tries the same subject again once the trouble has passed; X ends the run.
TEST_F(StudyRunTest, AStudyLockThatCannotBeTakenIsTriedAgainOrTheRunEnds) {
  std::filesystem::create_directory(dir.Path("data"));
  {
    fakedisk::FakeDisk disk(dir.Path("data"));
    disk.FailLocks(ENOLCK);
    RunWith(" S1\r");
    ASSERT_TRUE(dry);
    EXPECT_EQ(Shown(NameRow), "data/.quorvel.lock");
    EXPECT_EQ(Shown(ProblemRow), "Cannot Be Locked");
    EXPECT_EQ(Shown(QuestionRow), "Do You Want to Try Again [R] or Exit [X]?");
    EXPECT_TRUE(MatchesGolden("quorvel-study-cannot-be-locked"));

    // While the locks fail, N only rings again and R meets the same box.
    RunWith(" S1\rn\rR\r");
    ASSERT_TRUE(dry);
    EXPECT_EQ(Shown(ProblemRow), "Cannot Be Locked");
    EXPECT_EQ(backend.Bells(), 3);
    EXPECT_FALSE(dir.Exists("data/S1.txt"));

    const scripted::RunResult result = RunWith(" S1\rx\r");
    EXPECT_FALSE(dry);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(scripted::NotRestored(), "");
    EXPECT_FALSE(dir.Exists("data/S1.txt"));
  }
  // The lock fails once: R takes the session for the subject typed, with
  // the line the first session of the study gets.
  fakedisk::FakeDisk disk(dir.Path("data"));
  disk.FailLocks(ENOLCK, 1);
  EXPECT_EQ(RunWith(" S1\rR\rffffq").code, 0);
  EXPECT_EQ(backend.Bells(), 1);
  EXPECT_EQ(HeadValue("S1", "square line"), "1 (assigned)");
  EXPECT_EQ(Rows("S1").size(), 4u);
  EXPECT_EQ(dir.Read("data/S1.txt"), AllAnsweredF("S1"));
}

// The check before the run reads each input file once, and the run takes
// what it needs from that reading: a subject refused and another who runs
// read neither again, and the log names the files by that reading's facts.
TEST_F(StudyRunTest, TheRunReadsEachInputFileOnce) {
  std::filesystem::create_directory(dir.Path("data"));
  dir.Write("data/old.txt", "");
  std::vector<std::string> opened;
  journal = &opened;
  fileops::Operations table = fileops::System();
  table.open = [](const char* path, int flags, mode_t mode) {
    journal->push_back(fileops::BaseName(path));
    return ::open(path, flags, mode);
  };
  const fileops::Operations previous = fileops::Install(table);
  const scripted::RunResult result = RunWith(" old\rn\rS2\rffffq");
  fileops::Install(previous);
  journal = nullptr;
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(std::count(opened.begin(), opened.end(), "stimuli.txt"), 1);
  EXPECT_EQ(std::count(opened.begin(), opened.end(), "square.txt"), 1);
  EXPECT_EQ(HeadValue("S2", "stimulus file size"), std::to_string(Stimuli.size()) + " bytes");
  EXPECT_EQ(HeadValue("S2", "stimulus file sha256"), quorvel::Sha256Hex(Stimuli));
  EXPECT_EQ(HeadValue("S2", "square file sha256"), quorvel::Sha256Hex(Square));
  // S2 is the first session: line 1, "1 2 3 4".
  EXPECT_EQ(dir.Read("data/S2.txt"), AllAnsweredF("S2"));
}

// Where the data file or its log cannot be made, the subject is refused as
// "Cannot Be Created", and nothing of the attempt stays behind.
TEST_F(StudyRunTest, ASessionThatCannotBeCreatedIsRefused) {
  // The data folder is a file.
  dir.Write("data", "");
  RunWith(" S1\r");
  ASSERT_TRUE(dry);
  EXPECT_EQ(Shown(NameRow), "data/S1.txt");
  EXPECT_EQ(Shown(ProblemRow), "Cannot Be Created");

  // A lock file that cannot be one is named, with what is wrong with it, in
  // the box and on standard error once the run ends; nothing else is made.
  std::filesystem::remove(dir.Path("data"));
  std::filesystem::create_directories(dir.Path("data"));
  struct LockCase {
    const char* what;
    std::function<void(const std::string&)> make;
    std::string problem;
    std::string notice;
  };
  const LockCase locks[] = {
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); },
       "Is a Folder, Not a Regular File", "is a folder, not a regular file"},
      {"a symbolic link", [](const std::string& p) { ASSERT_EQ(::symlink("elsewhere", p.c_str()), 0); },
       "Is a Symbolic Link, Not a Regular File", "is a symbolic link, not a regular file"},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); },
       "Is a FIFO, Not a Regular File", "is a FIFO, not a regular file"},
  };
  for (const LockCase& c : locks) {
    SCOPED_TRACE(c.what);
    const std::string lock = dir.Path("data/.quorvel.lock");
    c.make(lock);
    RunWith(" S1\r");
    ASSERT_TRUE(dry);
    EXPECT_EQ(Shown(NameRow), "data/.quorvel.lock");
    EXPECT_EQ(Shown(ProblemRow), c.problem);
    const scripted::RunResult result = RunWith(" S1\rx\r");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.notices, "data/.quorvel.lock: " + c.notice + "\n");
    EXPECT_FALSE(dir.Exists("data/S1.txt"));
    std::filesystem::remove(lock);
  }
  // Locks that the file system refuses (ENOLCK, a share without locks).
  {
    fakedisk::FakeDisk disk(dir.Path("data"));
    disk.FailLocks(ENOLCK);
    RunWith(" S1\r");
    ASSERT_TRUE(dry);
    EXPECT_EQ(Shown(NameRow), "data/.quorvel.lock");
    EXPECT_EQ(Shown(ProblemRow), "Cannot Be Locked");
    const scripted::RunResult result = RunWith(" S1\rx\r");
    EXPECT_EQ(result.notices, "data/.quorvel.lock: cannot be locked: No locks available\n");
  }
  EXPECT_FALSE(dir.Exists("data/S1.txt"));

  // A file system without locks: the study's lock fails, which is no lock
  // held and nothing to wait for, and no data file is made.
  {
    fakedisk::FakeDisk disk(dir.Path("data"));
    disk.FailLocks(ENOLCK);
    RunWith(" S1\r");
    ASSERT_TRUE(dry);
    EXPECT_EQ(Shown(NameRow), "data/.quorvel.lock");
    EXPECT_EQ(Shown(ProblemRow), "Cannot Be Locked");
  }
  EXPECT_FALSE(dir.Exists("data/S1.txt"));

  // The disk fills up while the log's head is written: the data file and the
  // log just made are gone again, and the same subject can start once the
  // disk has room.
  {
    fakedisk::FakeDisk disk(dir.Path("data"));
    disk.CountWritesOf("S1.txt.session.csv");
    disk.FailWrite(1, ENOSPC);
    RunWith(" S1\r");
    ASSERT_TRUE(dry);
    EXPECT_EQ(Shown(NameRow), "data/S1.txt.session.csv");
    EXPECT_EQ(Shown(ProblemRow), "Cannot Be Created");
    EXPECT_TRUE(MatchesGolden("quorvel-study-cannot-be-created"));
  }
  EXPECT_FALSE(dir.Exists("data/S1.txt"));
  EXPECT_FALSE(dir.Exists("data/S1.txt.session.csv"));
  EXPECT_EQ(RunWith(" S1\rffffq").code, 0);
  EXPECT_EQ(HeadValue("S1", "square line"), "1 (assigned)");

  // Once the session has started, a log that fails no longer refuses
  // anything: the run goes on without it and says so at its end.
  fakedisk::FakeDisk disk(dir.Path("data"));
  disk.CountWritesOf("S2.txt.session.csv");
  disk.FailWrite(2, ENOSPC);
  const scripted::RunResult result = RunWith(" S2\rffffq");
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.notices,
            "the session log data/S2.txt.session.csv holds no trial: disk full; the run went on "
            "without it\n");
}

// A call of the file table that fails while the session comes into being
// (its folder made and synced, the lock, the look for an existing session,
// the data file and its folder's sync) refuses the subject as one that
// cannot be created, and leaves nothing behind; a folder sync the file
// system does not do refuses nothing, and the log says so once.
TEST_F(StudyRunTest, AFailedFileCallWhileTheSessionIsMadeRefusesTheSubject) {
  struct Case {
    const char* what;
    bool folderExists;
    fakedisk::Call call;
    int error;
    int nth;
  };
  const Case cases[] = {
      {"the data folder made", false, fakedisk::Call::MakeFolder, EACCES, 1},
      {"the data folder synced into its parent", false, fakedisk::Call::FolderSync, EIO, 1},
      {"the data folder looked at", true, fakedisk::Call::Stat, EIO, 1},
      {"the look for the session's files", true, fakedisk::Call::LinkStat, EIO, 1},
      {"the data file's mode", true, fakedisk::Call::Control, EIO, 1},
      {"the data file's folder synced", true, fakedisk::Call::FolderSync, EIO, 1},
      {"the log's folder synced", true, fakedisk::Call::FolderSync, EIO, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.Path("data"));
    if (c.folderExists) std::filesystem::create_directory(dir.Path("data"));
    {
      fakedisk::FakeDisk disk(dir.path());
      disk.FailCall(c.call, c.error, c.nth);
      RunWith(" S1\r");
    }
    ASSERT_TRUE(dry);
    EXPECT_EQ(Shown(ProblemRow), "Cannot Be Created");
    EXPECT_FALSE(dir.Exists("data/S1.txt"));
    EXPECT_FALSE(dir.Exists("data/S1.txt.session.csv"));
  }

  for (const int unsupported : {EINVAL, ENOTSUP}) {
    SCOPED_TRACE(std::strerror(unsupported));
    std::filesystem::remove_all(dir.Path("data"));
    fakedisk::FakeDisk disk(dir.path());
    disk.FailCall(fakedisk::Call::FolderSync, unsupported);
    const scripted::RunResult result = RunWith(" S1\rffffq");
    EXPECT_FALSE(dry);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.notices, "");
    EXPECT_EQ(HeadValue("S1", "folder sync"), "not supported");
    const std::string log = dir.Read("data/S1.txt.session.csv");
    EXPECT_EQ(log.find("# folder sync"), log.rfind("# folder sync")) << "noted once";
    EXPECT_EQ(Rows("S1").size(), 4u);
  }
}

TEST_F(StudyRunTest, TheStudysScreens) {
  std::filesystem::create_directory(dir.Path("data"));
  dir.Write("data/S1.txt", "");
  const struct {
    const char* golden;
    std::string keys;
  } screens[] = {
      {"quorvel-study-subject", " S1"},
      {"quorvel-study-id-not-in-file-name", " .S1\rq"},
      {"quorvel-study-has-data-file", " S1\rq"},
  };
  for (const auto& s : screens) {
    SCOPED_TRACE(s.golden);
    RunWith(s.keys);
    EXPECT_TRUE(dry);
    EXPECT_TRUE(MatchesGolden(s.golden));
  }
}

// A key response: the trial screen is the text trial's; keys typed before
// the stimulus shows are dropped; the first of the study's keys (case kept)
// ends the trial at once, echoed; every other key rings the bell and counts
// as a refusal.
TEST_F(StudyRunTest, AKeyResponseTakesTheFirstOfTheStudysKeys) {
  // The response box's row where the key is echoed, as the first record is written.
  std::string echoed;
  fileops::Operations table = fileops::System();
  static std::string* shownAtWrite = nullptr;
  shownAtWrite = &echoed;
  table.write = [](int fd, const void* bytes, std::size_t size) -> ssize_t {
    if (shownAtWrite->empty() && NameOf(fd) == "S1.txt") {
      *shownAtWrite = scripted::TextAt(44, 6, 33);
    }
    return ::write(fd, bytes, size);
  };
  const fileops::Operations previous = fileops::Install(table);

  backend = scripted::ScriptedBackend();
  backend.Type(" S1\r");
  // Typed ahead, before the first stimulus shows.
  backend.At(0, U'f');
  // Refused: another key, the other case, a cursor key (its scan code 75 is 'K').
  backend.At(5000, U'x').Type("F").Special(75).At(5500, U'j');
  backend.At(7000, U'f').At(8000, U'j').At(9000, U'f').At(10'000, U'q');
  WriteStudy("response = \"key\"\nkeys = \"fjK\"\n");
  const scripted::RunResult result = RunStudy();
  fileops::Install(previous);

  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(echoed, std::string(13, ' ') + "j" + std::string(19, ' '));
  EXPECT_EQ(backend.Bells(), 3);
  EXPECT_EQ(dir.Read("data/S1.txt"), Record("S1", 1, "house", "j", support::TextWidth) +
                                         Record("S1", 2, "cat", "f", support::TextWidth) +
                                         Record("S1", 3, "tree", "j", support::TextWidth) +
                                         Record("S1", 4, "river", "f", support::TextWidth));
  const std::vector<std::vector<std::string>> rows = Rows("S1");
  ASSERT_EQ(rows.size(), 4u);
  // shown_at is 09:30:ss.mmm on the virtual clock; both times are the j's.
  const std::string& shownAt = rows[0][4];
  const int shownMs = std::stoi(shownAt.substr(17, 2)) * 1000 + std::stoi(shownAt.substr(20, 3));
  EXPECT_DOUBLE_EQ(std::stod(rows[0][5]), 5500 - shownMs) << shownAt;
  EXPECT_DOUBLE_EQ(std::stod(rows[0][6]), 5500 - shownMs);
  EXPECT_EQ(rows[0][7], "3");
  EXPECT_EQ(rows[1][7], "0");
  EXPECT_EQ(HeadValue("S1", "response"), "key, keys fjK");
}

TEST_F(StudyRunTest, CtrlCEndsAKeyTrial) {
  const scripted::RunResult result = RunWith(" S1\rfx\x03");
  EXPECT_EQ(result.code, 255);
  EXPECT_EQ(scripted::TextAt(57, 6, 2), "^C");
  EXPECT_EQ(dir.Read("data/S1.txt"), Record("S1", 1, "house", "f", support::TextWidth));
  const std::vector<std::string> log = Lines(dir.Read("data/S1.txt.session.csv"));
  EXPECT_TRUE(log.back().starts_with("# end: break at ")) << log.back();
}

// The run waits for the lock another station holds, creating nothing
// meanwhile; a break ends the wait.
TEST_F(StudyRunTest, TheRunWaitsForTheStudysLock) {
  std::filesystem::create_directory(dir.Path("data"));
  auto other = std::make_unique<HeldLock>(dir.Path("data/.quorvel.lock"));
  int waits = 0;
  bool createdWhileWaiting = false;
  backend = scripted::ScriptedBackend();
  backend.OnWait([&](int milliseconds) {
    if (milliseconds != quorvel::StudyLockRetryMilliseconds) return;
    createdWhileWaiting = createdWhileWaiting || dir.Exists("data/S1.txt");
    if (++waits == 3) other->Release();
  });
  backend.Type(" S1\r").Break();
  EXPECT_EQ(RunStudy().code, 255);
  EXPECT_EQ(waits, 3);
  EXPECT_FALSE(createdWhileWaiting);
  EXPECT_EQ(HeadValue("S1", "square line"), "1 (assigned)");

  other = std::make_unique<HeldLock>(dir.Path("data/.quorvel.lock"));
  backend = scripted::ScriptedBackend();
  backend.Type(" S2\r").At(5000, 3);
  EXPECT_EQ(RunStudy().code, 255);
  EXPECT_GE(backend.Clock(), 5000);
  EXPECT_FALSE(dir.Exists("data/S2.txt"));

  // Past half a second the subject box says why the station stands still;
  // before it, nothing is added to the box.
  const auto notice = [] {
    std::string row = scripted::TextAt(16, 17, 49);
    const std::size_t first = row.find_first_not_of(' ');
    return first == std::string::npos ? std::string()
                                      : row.substr(first, row.find_last_not_of(' ') - first + 1);
  };
  backend = scripted::ScriptedBackend();
  long waitedFrom = -1;
  std::string before;
  std::string after;
  backend.OnWait([&](int milliseconds) {
    if (milliseconds != quorvel::StudyLockRetryMilliseconds) return;
    if (waitedFrom < 0) waitedFrom = static_cast<long>(backend.Clock());
    const long waited = static_cast<long>(backend.Clock()) - waitedFrom;
    if (waited >= quorvel::StudyLockPatienceMilliseconds - 100 && before.empty()) {
      before = "seen: " + notice();
    }
    if (waited >= quorvel::StudyLockPatienceMilliseconds + 100 && after.empty()) after = notice();
  });
  backend.Type(" S3\r").At(5000, 3);
  EXPECT_EQ(RunStudy().code, 255);
  EXPECT_EQ(before, "seen: ");
  EXPECT_EQ(after, "Waiting for another station\u2026");
}

// One lock covers choosing the line, creating the data file and writing and
// syncing the log's head: a station that takes it next sees the session.
TEST_F(StudyRunTest, OneLockCoversTheLineTheDataFileAndTheLogsHead) {
  std::vector<std::string> operations;
  journal = &operations;
  fileops::Operations table = fileops::System();
  table.open = [](const char* path, int flags, mode_t mode) {
    const int fd = ::open(path, flags, mode);
    if ((flags & O_CREAT) != 0) journal->push_back("create " + fileops::BaseName(path));
    return fd;
  };
  table.flock = [](int fd, int operation) {
    const int done = ::flock(fd, operation);
    if (done == 0 && (operation & LOCK_EX) != 0) journal->push_back("lock " + NameOf(fd));
    return done;
  };
  table.fsync = [](int fd) {
    journal->push_back("sync " + NameOf(fd));
    return ::fsync(fd);
  };
  table.close = [](int fd) {
    if (NameOf(fd) == ".quorvel.lock") journal->push_back("release .quorvel.lock");
    return ::close(fd);
  };
  const fileops::Operations previous = fileops::Install(table);
  const scripted::RunResult result = RunWith(" S1\r\x03");
  fileops::Install(previous);
  journal = nullptr;
  EXPECT_EQ(result.code, 255);

  const auto at = [&](const std::string& operation) {
    return std::find(operations.begin(), operations.end(), operation) - operations.begin();
  };
  const auto lock = at("lock .quorvel.lock");
  const auto data = at("create S1.txt");
  const auto head = at("sync S1.txt.session.csv");
  const auto release = at("release .quorvel.lock");
  ASSERT_LT(release, static_cast<std::ptrdiff_t>(operations.size()));
  EXPECT_LT(lock, data);
  EXPECT_LT(data, head);
  EXPECT_LT(head, release);
}

// A run holds its data file's lock until the log's end line: between the
// last record and the end (the exit prompt) the session is running, not
// killed. So it is in a run without a study too.
TEST_F(StudyRunTest, TheDataFileStaysLockedUntilTheLogsEndLine) {
  std::filesystem::create_directory(dir.Path("data"));
  const quorvel::StudyStart start = quorvel::PrepareStudyRun("study.toml");
  ASSERT_TRUE(start.prepared);
  const quorvel::PreparedStudy& prepared = *start.prepared;
  auto state = std::make_unique<quorvel::PresentationState>();
  for (std::size_t k = 0; k < prepared.files.stimuli.size(); ++k) {
    state->StimulusList[k + 1] = prepared.files.stimuli[k];
    state->ConditionOrder[k + 1] = static_cast<std::int16_t>(prepared.files.lines[0][k]);
  }
  state->NextStimulusSlot = state->NextConditionSlot = 5;
  state->SquareRow = 1;
  state->ResponseKind = quorvel::ResponseKind::Text;
  state->SubjectId = U"S1";
  state->DataFile.name = U"data/S1.txt";
  state->SavedAttribute = screen::StartAttribute;

  std::vector<std::string> ends;
  const auto look = [&] {
    const quorvel::SessionScan scan = quorvel::ScanSessions(prepared.study, prepared.files);
    ends.push_back(scan.sessions.size() == 1 ? quorvel::SessionEnd(scan.sessions[0]) : "?");
  };
  backend.Type("a\rb\rc\rd\r");
  const scripted::RunResult result = scripted::Run(backend, [&] {
    quorvel::SessionLog log;
    quorvel::RunTrials(*state, log);
    look();
    log.End("normal end");
    look();
  });
  EXPECT_TRUE(result.returned);
  EXPECT_EQ(ends, (std::vector<std::string>{"running", "normal end"}));
}

}  // namespace

// ------------------------------------------------ what the subject is told

// A study with all of it: three pages of instructions, two practice
// trials, a scale, a rest after every two trials and a closing page.
class SubjectToldTest : public StudyRunTest {
 protected:
  void SetUp() override {
    StudyRunTest::SetUp();
    dir.Write("instructions.txt",
              "Page one: judge each word.\r\n\r\n  0 means not at all.\r\n---\r\n"
              "Page two.\n--- \nPage three, the last.\n");
    dir.Write("practice.txt", "dog\r\nbird\r\n");
    dir.Write("closing.txt", "Thank you.\r\n");
    WriteStudy(std::string(Integer) + std::string(SubjectKeys));
  }

  static constexpr std::string_view Integer = "response = \"integer\"\nlowest = 0\nhighest = 9\n";
  static constexpr std::string_view SubjectKeys =
      "instructions = \"instructions.txt\"\npractice = \"practice.txt\"\n"
      "scale = \"0 = not at all                    9 = very much\"\nrest_every = 2\n"
      "closing = \"closing.txt\"\n";

  // Runs subject `subject` with the keys at their times after the ID, until
  // the script runs dry or the run ends.
  scripted::RunResult RunTimed(const std::string& subject,
                               const std::vector<std::pair<std::int64_t, char32_t>>& keys) {
    backend = scripted::ScriptedBackend();
    backend.Type(" " + subject + "\r");
    for (const auto& [ms, key] : keys) backend.At(ms, key);
    return RunStudy();
  }

  // The first line of the page box, without the blanks around it.
  static std::string PageLine() {
    std::string text = scripted::TextAt(6, 3, 70);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  // The keys of a whole session from the first page on: the pages turned
  // with Space, a practice and four trials answered, the rest and the
  // closing page ended, the end screen's key.
  static std::vector<std::pair<std::int64_t, char32_t>> WholeSession() {
    std::vector<std::pair<std::int64_t, char32_t>> keys = {
            {3000, U' '}, {4000, U' '}, {5000, U' '}};  // the three pages
    std::int64_t at = 6000;
    const auto answer = [&](char32_t digit) {
      keys.push_back({at, digit});
      keys.push_back({at + 100, U'\r'});
      at += 1000;
    };
    answer(U'5');                  // practice 1
    answer(U'6');                  // practice 2
    keys.push_back({at, U' '});    // the practice-done page
    at += 1000;
    answer(U'1');
    answer(U'2');
    keys.push_back({at + 2500, U' '});  // the rest, 2.5 s
    at += 3500;
    answer(U'3');
    answer(U'4');
    keys.push_back({at, U' '});  // the closing page
    keys.push_back({at + 1000, U'q'});
    return keys;
  }
};

// Only a fresh Space turns a page on, only a fresh Backspace back (not on
// the first page), each at least 300 ms after the page appears; other keys
// and a held key's stream do nothing.
TEST_F(SubjectToldTest, PagesTurnOnlyOnAFreshSpaceOrBackspace) {
  std::vector<std::pair<std::int64_t, char32_t>> held;
  for (std::int64_t ms = 2000; ms <= 2600; ms += 30) held.push_back({ms, U' '});
  const struct {
    const char* name;
    std::vector<std::pair<std::int64_t, char32_t>> keys;
    std::string page;  // the first line of the page that stands then
    std::string hint;
  } cases[] = {
      {"the first page", {}, "Page one: judge each word.", "Press Space to go on"},
      {"another key, Backspace on the first page, Enter",
       {{2000, U'x'}, {2500, U'\b'}, {2800, U'\r'}},
       "Page one: judge each word.",
       "Press Space to go on"},
      {"a held Space", held, "Page one: judge each word.", "Press Space to go on"},
      {"Space", {{2000, U' '}}, "Page two.", "Press Space to go on"},
      {"a second Space too soon", {{2000, U' '}, {2250, U' '}}, "Page two.",
       "Press Space to go on"},
      {"Backspace", {{2000, U' '}, {3000, U'\b'}}, "Page one: judge each word.",
       "Press Space to go on"},
      {"on to the last", {{2000, U' '}, {3000, U'\b'}, {4000, U' '}, {5000, U' '}},
       "Page three, the last.", "Press Space to begin"},
  };
  int subject = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunTimed("P" + std::to_string(++subject), c.keys);
    EXPECT_TRUE(dry);
    EXPECT_EQ(PageLine(), c.page);
    EXPECT_NE(scripted::Row(23).find(c.hint), std::string::npos) << scripted::Row(23);
  }
}

TEST_F(SubjectToldTest, TheScreensOfAStudyThatTellsTheSubject) {
  const std::vector<std::pair<std::int64_t, char32_t>> whole = WholeSession();
  const auto upTo = [&](std::size_t n) {
    return std::vector<std::pair<std::int64_t, char32_t>>(whole.begin(),
                                                          whole.begin() + static_cast<long>(n));
  };
  const struct {
    const char* golden;
    std::size_t keys;  // of the whole session, before the script runs dry
  } screens[] = {
      {"quorvel-study-instructions-first", 0},
      {"quorvel-study-instructions-middle", 1},
      {"quorvel-study-instructions-last", 2},
      {"quorvel-study-practice-trial", 3},  // with the scale
      {"quorvel-study-practice-done", 7},
      {"quorvel-study-rest", 12},
      {"quorvel-study-closing", 17},
  };
  int subject = 0;
  for (const auto& s : screens) {
    SCOPED_TRACE(s.golden);
    RunTimed("G" + std::to_string(++subject), upTo(s.keys));
    EXPECT_TRUE(dry);
    EXPECT_TRUE(MatchesGolden(s.golden));
  }
}

// The order of a run, and what each file gets: the data file exactly the
// records of the same study without the practice, the pages and the rests;
// the log both phases, each numbered from 1, the time the instructions were
// read after the header row and the rest's after its trial's row.
TEST_F(SubjectToldTest, ThePracticeIsInTheLogOnlyAndTheRestsAreTold) {
  const scripted::RunResult result = RunTimed("S1", WholeSession());
  EXPECT_FALSE(dry);
  EXPECT_EQ(result.code, 0) << result.report << result.complaint;
  const std::string data = dir.Read("data/S1.txt");
  EXPECT_EQ(data, Record("S1", 1, "house", "1", support::IntegerWidth) +
                      Record("S1", 2, "cat", "2", support::IntegerWidth) +
                      Record("S1", 3, "tree", "3", support::IntegerWidth) +
                      Record("S1", 4, "river", "4", support::IntegerWidth));

  std::vector<std::string> body;  // the log from its header row on, times left out
  bool header = false;
  for (const std::string& line : Lines(dir.Read("data/S1.txt.session.csv"))) {
    header = header || line.starts_with("trial,");
    if (!header || line.starts_with("# end:")) continue;
    if (line.starts_with("#") || line.starts_with("trial,")) {
      body.push_back(line);
      continue;
    }
    const std::vector<std::string> f = Fields(line);
    body.push_back(f[0] + "," + f[1] + "," + f[2] + "," + f[3] + "," + f[8]);
  }
  EXPECT_EQ(body, (std::vector<std::string>{
                      std::string(quorvel::SessionLogHeader),
                      // From the first page (the ID taken at 1200 ms) to the
                      // last Space, final 60 ms after it.
                      "# instructions read: 3860 ms",
                      "1,1,dog,5,practice",
                      "2,2,bird,6,practice",
                      "1,1,house,1,trial",
                      "2,2,cat,2,trial",
                      // From trial 2's Enter to the Space, final 60 ms after it.
                      "# rest: after trial 2, 3460 ms",
                      "3,3,tree,3,trial",
                      "4,4,river,4,trial",
                  }));
  EXPECT_EQ(HeadValue("S1", "instructions"), "instructions.txt");
  EXPECT_EQ(HeadValue("S1", "instructions sha256"), quorvel::Sha256Hex(dir.Read("instructions.txt")));

  // The table: the real trials only, unless the practice is asked for; its
  // rows first, their stimulus numbers the practice file's lines.
  for (const bool practice : {false, true}) {
    const quorvel::CollectOutcome collected = quorvel::CollectStudy("study.toml", practice);
    EXPECT_EQ(collected.code, 0) << collected.findings;
    std::vector<std::string> phases;
    for (const std::string& line : Lines(collected.table)) {
      if (line.empty() || line.starts_with("subject,")) continue;
      const std::vector<std::string> f = Fields(line);
      phases.push_back(f[3] + "," + f[4] + "," + f[5] + "," + f[13]);
    }
    std::vector<std::string> expected = {"1,1,house,trial", "2,2,cat,trial", "3,3,tree,trial",
                                         "4,4,river,trial"};
    if (practice) expected.insert(expected.begin(), {"1,1,dog,practice", "2,2,bird,practice"});
    EXPECT_EQ(phases, expected);
  }

  // The same study without what the subject is told writes the same data
  // file, on the same square line.
  std::filesystem::remove_all(dir.Path("data"));
  WriteStudy(Integer);
  backend = scripted::ScriptedBackend();
  backend.Type(" S2\r1\r2\r3\r4\rq");
  EXPECT_EQ(RunStudy().code, 0);
  std::string plain = dir.Read("data/S2.txt");
  for (std::size_t at = plain.find("S2"); at != std::string::npos; at = plain.find("S2", at))
    plain.replace(at, 2, "S1");
  EXPECT_EQ(plain, data);
}

// A study in the lab's language: every text the subject reads from the
// first trial to the end screen is the study's; the refusals keep the
// blanks after them. The key study shows what its keys mean.
TEST_F(StudyRunTest, AStudyInGermanShowsNoEnglishWordToTheSubject) {
  const std::string texts =
      "[texts]\npresent = \"Wort\"\nresponse = \"Antwort?\"\nprogress = \"Durchgang {k} von "
      "{n}\"\nbreak_hint = \"Abbrechen mit Strg-C\"\nend = \"Ende: eine Taste\"\n"
      "bad_number = \"Keine Zahl\"\ntoo_high = \"Zu hoch\"\ntoo_low = \"Zu niedrig\"\n";
  WriteStudy("response = \"integer\"\nlowest = 0\nhighest = 9\nscale = \"0 = gar nicht     9 = "
             "sehr\"\n",
             "data/{subject}.txt", texts);
  RunWith(" S1\rx\r");
  EXPECT_TRUE(dry);
  EXPECT_TRUE(MatchesGolden("quorvel-study-german-trial"));
  // Each refusal as wide as the integer kind's own: two blanks, two, three.
  RunWith(" S2\rx\r12\r-1\r");
  EXPECT_EQ(scripted::TextAt(44, 5, 33), "Keine Zahl  12" + std::string(19, ' '));
  EXPECT_EQ(scripted::TextAt(44, 6, 33), "Zu hoch  -1" + std::string(22, ' '));
  EXPECT_EQ(scripted::TextAt(44, 7, 33), "Zu niedrig" + std::string(23, ' '));
  EXPECT_EQ(scripted::CursorCell(), std::pair(44 + 13, 7)) << "three blanks after the last";

  RunWith(" S3\r1\r2\r3\r4\r");
  EXPECT_TRUE(dry);
  EXPECT_EQ(scripted::TextAt(52, 22, 27), "║    Ende: eine Taste     ║");

  WriteStudy("response = \"key\"\nkeys = \"fj\"\n", "data/{subject}.txt",
             "[texts]\nkey_labels = \"f = Wort   j = Nichtwort\"\n");
  RunWith(" S4\r");
  EXPECT_TRUE(dry);
  EXPECT_TRUE(MatchesGolden("quorvel-study-key-labels"));
}

// A page file or the practice changed or gone once the study was checked:
// the run ends before the subject's ID, in the red box, exit code 1, with
// what changed and the check's own words on standard error.
TEST_F(StudyRunTest, PagesOrPracticeChangedSinceTheCheckStopTheRun) {
  dir.Write("instructions.txt", "Read this.\r\n");
  dir.Write("practice.txt", "dog\r\n");
  WriteStudy(std::string(KeyStudy) +
             "instructions = \"instructions.txt\"\npractice = \"practice.txt\"\n");
  const struct {
    const char* name;
    std::function<void()> change;
    std::string why;
  } cases[] = {
      {"instructions changed", [&] { dir.Write("instructions.txt", "Read that.\r\n"); },
       "instructions.txt: changed since the study was checked"},
      {"practice gone", [&] { std::filesystem::remove(dir.Path("practice.txt")); },
       "practice.txt: no such file since the study was checked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const quorvel::StudyStart start = quorvel::PrepareStudyRun("study.toml");
    ASSERT_EQ(start.code, 0) << start.errors;
    c.change();
    backend = scripted::ScriptedBackend();
    backend.Type(" S1\r");
    std::u32string boxed;
    backend.OnWait([&](int ms) {
      if (ms == 4000) boxed = text::FromUtf8(scripted::TextAt(6, 7, 69));
    });
    const scripted::RunResult result =
        scripted::Run(backend, [&] { quorvel::RunStudy(*start.prepared); });
    EXPECT_EQ(result.code, 1);
    EXPECT_NE(boxed.find(quorvel::ChangedFilesText), std::u32string::npos) << text::ToUtf8(boxed);
    EXPECT_EQ(result.notices, c.why +
                                  "\nstudy.toml: errors stand in the way of a run; quorvel "
                                  "--check study.toml shows every finding\n");
    EXPECT_FALSE(dir.Exists("data")) << "nothing of a session is made";
    dir.Write("instructions.txt", "Read this.\r\n");
    dir.Write("practice.txt", "dog\r\n");
  }
}

// Key trials with practice, a gap and rests: a held key in the practice is
// told as the practice trial's; a trial after a page or a rest starts with
// the gap, as one after a trial does, and no trial's times hold the rest.
TEST_F(StudyRunTest, AfterAPageOrARestATrialStartsWithItsGap) {
  dir.Write("practice.txt", "dog\r\n");
  WriteStudy("response = \"key\"\nkeys = \"fj\"\ngap_ms = 500\npractice = \"practice.txt\"\n"
             "rest_every = 2\n");
  backend = scripted::ScriptedBackend();
  backend.Type(" S1\r");
  backend.At(2000, U'f').At(2030, U'f').At(2060, U'f');  // held: no answer
  backend.At(3000, U'f');                                 // the practice trial's answer
  backend.At(4000, U' ');                                 // the practice-done page
  backend.At(5000, U'j').At(6000, U'f');                  // trials 1 and 2
  backend.At(7000, U' ');                                 // the rest
  backend.At(8000, U'j').At(9000, U'f').At(10'000, U'q');
  const scripted::RunResult result = RunStudy();
  EXPECT_EQ(result.code, 0) << result.report;
  std::vector<std::string> body;
  bool header = false;
  for (const std::string& line : Lines(dir.Read("data/S1.txt.session.csv"))) {
    header = header || line.starts_with("trial,");
    if (!header || line.starts_with("trial,") || line.starts_with("# end:")) continue;
    if (line.starts_with("#")) {
      body.push_back(line);
      continue;
    }
    const std::vector<std::string> f = Fields(line);
    body.push_back(f[0] + "," + f[3] + "," + f[4].substr(11, 12) + "," + f[5] + "," + f[8]);
  }
  EXPECT_EQ(body, (std::vector<std::string>{
                      "1,f,09:30:01.200,1800.000,practice",
                      "# held key: practice trial 1",
                      // Each answer is final 60 ms after its key; the gap
                      // follows for 500 ms, after the page too.
                      "1,j,09:30:04.560,440.000,trial",
                      "2,f,09:30:05.560,440.000,trial",
                      "# rest: after trial 2, 1000 ms",
                      "3,j,09:30:07.560,440.000,trial",
                      "4,f,09:30:08.560,440.000,trial",
                  }));
}
