// quorvel --retire in-process: which sessions it moves, which it refuses,
// and that a subject retired can start again.
#include "study/retire.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "study/collect.h"
#include "study/sessions.h"
#include "study/study.h"
#include "screenkit/text.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace {

// The paths are relative and {subject} stands for the ID, so subject S04 has its records in
// data/S04.txt.
constexpr std::string_view StudyText =
    "stimuli = \"stimuli.txt\"\nsquare = \"square.txt\"\nresponse = \"key\"\nkeys = \"fj\"\n"
    "data = \"data/{subject}.txt\"\n";
// 2027-01-04 18:30:01 UTC.
constexpr std::time_t Now = 1799087401;
// Now in UTC, written without separators: 18:30:01 becomes T183001.
constexpr std::string_view Stamp = "20270104T183001";
// The same words in the same order as stimuli.txt in SetUp; Session() picks from them by record
// number, so the two must change together.
constexpr std::array<std::string_view, 4> Stimuli = {"house", "cat", "tree", "river"};

// Each test gets its own small study of four stimuli in a temporary folder, in UTC and with a
// fixed Now, so that messages and stamped file names can be compared as whole strings.
class RetireTest : public testing::Test {
 protected:
  void SetUp() override {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* tz = ::getenv("TZ")) savedZone_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    dir.Write("stimuli.txt", "house\r\ncat\r\ntree\r\nriver\r\n");
    dir.Write("square.txt", "1 2 3 4\r\n3 1 4 2\r\n4 3 2 1\r\n2 4 1 3\r\n");
    dir.Write("study.toml", StudyText);
    std::filesystem::create_directory(dir.Path("data"));
  }
  void TearDown() override {
    // An unset TZ is not the same as an empty one, so it is removed again and not set to "".
    if (savedZone_) {
      ::setenv("TZ", savedZone_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // A session of `records` trials on line 1; its log ends only when `ended`.
  void Session(const std::string& subject, int records, bool ended) {
    std::string data;
    // Record numbers start at 1 and the array at 0: two records give house and cat. More than four
    // would read past the end of Stimuli.
    for (int k = 1; k <= records; ++k)
      data += support::Record(subject, k, Stimuli[static_cast<std::size_t>(k - 1)], "f",
                              support::TextWidth);
    dir.Write("data/" + subject + ".txt", data);
    std::string log = "# subject: " + subject + "\r\n# square line: 1 (assigned)\r\n";
    if (ended) log += "# end: normal end at 2027-01-04T18:00:00.000+00:00\r\n";
    dir.Write("data/" + subject + ".txt.session.csv", log);
  }

  quorvel::RetireOutcome Retire(std::u32string_view subject, bool force = false) {
    return quorvel::RetireSession("study.toml", subject, force, Now);
  }

  // Must stay declared before here, which is built from its path; members are destroyed in
  // reverse, so here goes first.
  support::TempDir dir;
  support::WorkingDirectory here{dir.path()};

 private:
  // Empty when TZ was not set before the test.
  std::optional<std::string> savedZone_;
};

TEST_F(RetireTest, StampsHaveNoColon) {
  EXPECT_EQ(quorvel::RetiredStamp(Now), Stamp);
}

// Running, broken, complete, with and without --force, and nothing to retire.
TEST_F(RetireTest, MovesOnlyASessionThatCannotGoOn) {
  struct Case {
    std::string name;
    int records;
    bool ended;
    bool running;
    bool force;
    int code;
    std::string trouble;
  };
  // Four records are one for each stimulus, two leave the session short. The pairs show that force
  // overrides completeness but not a lock held by a run.
  const Case cases[] = {
      {"broken", 2, false, false, false, 0, ""},
      {"broken-force", 2, false, false, true, 0, ""},
      {"complete", 4, true, false, false, 1,
       "data/complete.txt: the session is complete (4 records); --force retires it all the "
       "same"},
      {"complete-force", 4, true, false, true, 0, ""},
      {"running", 2, false, true, false, 1,
       "data/running.txt: a run holds this session; retire it once that run has ended"},
      {"running-force", 2, false, true, true, 1,
       "data/running-force.txt: a run holds this session; retire it once that run has ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session(c.name, c.records, c.ended);
    const std::string data = "data/" + c.name + ".txt";
    int held = -1;
    if (c.running) {
      // A flock belongs to the open file description, so this one conflicts with a lock taken
      // through another open of the file, even within one process. That lets the test play the
      // running session itself.
      held = ::open(dir.Path(data).c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }
    // The lock file and the folder of the retired made first: only the
    // session may change.
    dir.Write("data/.quorvel.lock", "");
    // The cases share one folder, and from the second case on this directory exists already;
    // create_directories accepts that.
    std::filesystem::create_directories(dir.Path("data/retired"));
    // Taken anew for each case, since files of earlier cases are still in the folder.
    const auto before = support::FolderContents(dir.Path("data"));
    const quorvel::RetireOutcome outcome = Retire(text::FromUtf8(c.name), c.force);
    if (held >= 0) ::close(held);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.trouble, c.trouble);
    if (c.code != 0) {
      EXPECT_EQ(support::FolderContents(dir.Path("data")), before) << "nothing moved";
      continue;
    }
    // The stamp follows the full file name, as in data/retired/broken.txt.20270104T183001.
    const std::string retired = "data/retired/" + c.name + ".txt." + std::string(Stamp);
    EXPECT_EQ(outcome.report, data + " retired as " + retired + "\n" + data +
                                  ".session.csv retired as data/retired/" + c.name +
                                  ".txt.session.csv." + std::string(Stamp) + "\n");
    EXPECT_FALSE(dir.Exists(data));
    EXPECT_FALSE(dir.Exists(data + ".session.csv"));
    EXPECT_EQ(dir.Read(retired), before.at(c.name + ".txt")) << "moved, byte for byte";
  }
}

TEST_F(RetireTest, RefusesWhatIsNoSessionOfTheStudy) {
  // The first ID is well formed but has no files; the others are refused as IDs. Put into the data
  // pattern, ../study.toml would lead out of the data folder.
  const std::pair<std::u32string, std::string> cases[] = {
      {U"S09", "data/S09.txt: no session of subject 'S09' to retire"},
      {U"../study.toml", "'../study.toml' is no subject ID of a file name"},
      {U".quorvel.lock", "'.quorvel.lock' is no subject ID of a file name"},
      {U"", "'' is no subject ID of a file name"},
  };
  for (const auto& [subject, trouble] : cases) {
    const quorvel::RetireOutcome outcome = Retire(subject);
    EXPECT_NE(outcome.code, 0) << trouble;
    EXPECT_EQ(outcome.trouble, trouble);
  }
  EXPECT_TRUE(dir.Exists("study.toml"));
}

// A second retirement of the same ID in the same second keeps the first;
// a log left behind alone is retired too; the retired count toward no line
// and --collect names each.
TEST_F(RetireTest, RetiredSessionsStayOutOfTheStudyButInSight) {
  Session("S04", 2, false);
  ASSERT_EQ(Retire(U"S04").code, 0);
  Session("S04", 1, false);
  // Leaves only the log, as the second retirement is to find it.
  std::filesystem::remove(dir.Path("data/S04.txt"));
  const quorvel::RetireOutcome second = Retire(U"S04");
  EXPECT_EQ(second.code, 0) << second.trouble;
  // The first retirement already holds the log name ending in 183001 and Now has not moved, so the
  // stamp goes one second on, to 183002.
  EXPECT_EQ(second.report, "data/S04.txt.session.csv retired as "
                           "data/retired/S04.txt.session.csv.20270104T183002\n");
  EXPECT_TRUE(dir.Exists("data/retired/S04.txt.20270104T183001"));

  // The subject is new to the study again.
  const quorvel::StudyReading reading = quorvel::ReadStudy("study.toml");
  std::string failure;
  const auto files = quorvel::ReadStudyFiles(reading.study, failure);
  ASSERT_TRUE(files) << failure;
  const quorvel::SessionScan scan = quorvel::ScanSessions(reading.study, *files);
  // Empty although data/retired now holds one record file and two logs.
  EXPECT_TRUE(scan.sessions.empty());
  EXPECT_EQ(quorvel::SubjectTaken(reading.study, scan, U"S04"), std::nullopt);

  const quorvel::CollectOutcome collected = quorvel::CollectStudy("study.toml");
  EXPECT_EQ(collected.code, 0) << collected.findings;
  EXPECT_EQ(collected.findings,
            "data/retired/S04.txt.20270104T183001: warning: a retired session: in no row and on "
            "no line\n"
            "0 sessions: 0 complete, 0 broken, 0 running; lines: 1\u00D70 2\u00D70 3\u00D70 "
            "4\u00D70; balanced; 0 trials without an answer\n");
}

}  // namespace
