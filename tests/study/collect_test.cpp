/*
 * Collects studies from disk and compares the exit code, the findings and the table with what is
 * known in advance. CollectStudy pairs the records of a data file with the rows of its session
 * log; what the log does not hold comes from the records or stays empty. Code 0 goes with warnings
 * at most, 1 with an error beside a table that is still given, and 2 with nothing collected.
 * Ready-made study folders serve some tests, while CollectTest writes a fresh study for the
 * others, among them those that put a table into a new file or make file calls fail.
 */
#include "study/collect.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "presenter/filefacts.h"
#include "support/fake_disk.h"
#include "support/lines.h"
#include "support/records.h"
#include "support/temp_dir.h"

#ifndef COLLECT_FIXTURES
#error "COLLECT_FIXTURES names the folder of the --collect fixtures; the build defines it"
#endif

namespace {

using support::SplitLines;


// The column order of the expected rows. In each of them external_id is empty, which is the comma
// the row ends with; the phase before it is trial or practice.
constexpr std::string_view Header =
    "subject,session_start,square_line,trial,stimulus_number,stimulus,response,shown_at,"
    "first_key_ms,response_ms,refusals,session_end,data_file,phase,external_id";

// The rows of the two sessions of the clean study, as its logs and records hold them.
const std::vector<std::string> CleanS01 = {
    "\"S01\",2024-03-01T10:00:00.000+01:00,1,1,1,\"house\",3,2024-03-01T10:00:01.250+01:00,"
    "701.125,901.500,0,\"normal end\",\"data/S01.txt\",trial,",
    "\"S01\",2024-03-01T10:00:00.000+01:00,1,2,2,\"cat\",4,2024-03-01T10:00:02.250+01:00,"
    "702.125,902.500,1,\"normal end\",\"data/S01.txt\",trial,"};
const std::vector<std::string> CleanS02 = {
    "\"S02\",2024-03-01T10:05:00.000+01:00,2,1,2,\"cat\",3,2024-03-01T10:05:01.250+01:00,"
    "701.125,901.500,0,\"normal end\",\"data/S02.txt\",trial,",
    "\"S02\",2024-03-01T10:05:00.000+01:00,2,2,1,\"house\",4,2024-03-01T10:05:02.250+01:00,"
    "702.125,902.500,1,\"normal end\",\"data/S02.txt\",trial,"};

// The working directory is the folder of the fixtures, since each study is opened by a relative
// path and the findings repeat that path. The table names files from the study's own folder
// instead: it has data/S01.txt where a finding says rows-differ/data/S01.txt.
TEST(Collect, EachFixtureGivesItsFindingsAndTable) {
  const support::WorkingDirectory cwd(COLLECT_FIXTURES);
  struct Case {
    const char* folder;
    // 1 as soon as one finding is an error, 0 with warnings alone. The table is given either way:
    // bad-fields ends with 1 and its rows still hold 99, =cmd() and -5.000 just as the log has
    // them.
    int code;
    std::vector<std::string> findings;  // standard error, the summary last
    // Where data file and log disagree on a response, the data file's value is expected here. A
    // trial with a record but no log row keeps its stimulus and response and leaves shown_at, both
    // times and refusals empty.
    std::vector<std::string> rows;      // the table without its header
  };
  // The clean study's folder also holds a hidden copy of a data file, which
  // is no session.
  const std::vector<Case> cases = {
      {"clean",
       0,
       {"2 sessions: 2 complete, 0 broken, 0 running; lines: 1\u00D71 2\u00D71; balanced"},
       {CleanS01[0], CleanS01[1], CleanS02[0], CleanS02[1]}},
      {"rows-differ",
       1,
       {"rows-differ/data/S01.txt: error: trial 2: response \"4\" in the data file, \"7\" in "
        "the log",
        "1 session: 1 complete, 0 broken, 0 running; lines: 1\u00D71 2\u00D70; to balance: line "
        "2 needs 1 more"},
       // The data file's response stands.
       {CleanS01[0], CleanS01[1]}},
      {"two-sessions",
       1,
       {"two-sessions/data/S01-again.txt: error: a second session of subject \"S01\" (the "
        "first: two-sessions/data/S01.txt)",
        "2 sessions: 2 complete, 0 broken, 0 running; lines: 1\u00D71 2\u00D71; balanced"},
       {CleanS01[0], CleanS01[1],
        "\"S01\",2024-03-02T10:00:00.000+01:00,2,1,2,\"cat\",3,2024-03-02T10:00:01.250+01:00,"
        "701.125,901.500,0,\"normal end\",\"data/S01-again.txt\",trial,",
        "\"S01\",2024-03-02T10:00:00.000+01:00,2,2,1,\"house\",4,2024-03-02T10:00:02.250+01:00,"
        "702.125,902.500,1,\"normal end\",\"data/S01-again.txt\",trial,"}},
      // The IDs differ by a blank before one; the records' fields do not.
      {"blank-subject",
       1,
       {"blank-subject/data/ S01.txt: error: a second session of subject \" S01\" (the "
        "first: blank-subject/data/S01.txt)",
        "2 sessions: 2 complete, 0 broken, 0 running; lines: 1\u00D71 2\u00D71; balanced"},
       {CleanS01[0], CleanS01[1],
        "\" S01\",2024-03-02T10:00:00.000+01:00,2,1,2,\"cat\",3,2024-03-02T10:00:01.250+01:00,"
        "701.125,901.500,0,\"normal end\",\"data/ S01.txt\",trial,",
        "\" S01\",2024-03-02T10:00:00.000+01:00,2,2,1,\"house\",4,2024-03-02T10:00:02.250+01:00,"
        "702.125,902.500,1,\"normal end\",\"data/ S01.txt\",trial,"}},
      {"wrong-line",
       1,
       {"wrong-line/data/S01.txt: error: trial 1 does not follow square line 1: stimulus 1 "
        "belongs there, not 2",
        "1 session: 1 complete, 0 broken, 0 running; lines: 1\u00D71 2\u00D70; to balance: line "
        "2 needs 1 more"},
       {"\"S01\",2024-03-01T10:00:00.000+01:00,1,1,2,\"cat\",3,2024-03-01T10:00:01.250+01:00,"
        "701.125,901.500,0,\"normal end\",\"data/S01.txt\",trial,",
        "\"S01\",2024-03-01T10:00:00.000+01:00,1,2,1,\"house\",4,2024-03-01T10:00:02.250+01:00,"
        "702.125,902.500,1,\"normal end\",\"data/S01.txt\",trial,"}},
      {"incomplete",
       0,
       {"incomplete/data/S01.txt: warning: not complete: 1 of 2 records (break)",
        "1 session: 0 complete, 1 broken, 0 running; lines: 1\u00D70 2\u00D70; balanced"},
       {"\"S01\",2024-03-01T10:00:00.000+01:00,1,1,1,\"house\",3,2024-03-01T10:00:01.250+01:00,"
        "701.125,901.500,0,\"break\",\"data/S01.txt\",trial,"}},
      // The records follow line 1 of the square the run had ("2 1"), not of
      // the square as it is now: no trial is judged by it, and the record
      // without its row gets no stimulus number from it.
      {"other-square",
       0,
       {"other-square/data/S01.txt: warning: the last record (trial 2) has no log row",
        "other-square/data/S01.txt.session.csv: warning: run on a square file other than "
        "other-square/../common/square.txt as it is now (its SHA-256 differs)",
        "1 session: 1 complete, 0 broken, 0 running; lines: 1\u00D71 2\u00D70; to balance: line "
        "2 needs 1 more"},
       {"\"S01\",2024-03-01T10:00:00.000+01:00,1,1,2,\"cat\",3,2024-03-01T10:00:01.250+01:00,"
        "701.125,901.500,0,\"normal end\",\"data/S01.txt\",trial,",
        "\"S01\",2024-03-01T10:00:00.000+01:00,1,2,,\"house\",4,,,,,\"normal end\","
        "\"data/S01.txt\",trial,"}},
      // The square as now, the stimulus file another: the record without its
      // row names a stimulus the file no longer has, which is no fault of
      // the order.
      {"other-stimuli",
       0,
       {"other-stimuli/data/S01.txt: warning: the last record (trial 2) has no log row",
        "other-stimuli/data/S01.txt.session.csv: warning: run on a stimulus file other than "
        "other-stimuli/../common/stimuli.txt as it is now (its SHA-256 differs)",
        "1 session: 1 complete, 0 broken, 0 running; lines: 1\u00D71 2\u00D70; to balance: line "
        "2 needs 1 more"},
       {"\"S01\",2024-03-01T10:00:00.000+01:00,1,1,1,\"house\",3,2024-03-01T10:00:01.250+01:00,"
        "701.125,901.500,0,\"normal end\",\"data/S01.txt\",trial,",
        "\"S01\",2024-03-01T10:00:00.000+01:00,1,2,2,\"kitten\",4,,,,,\"normal end\","
        "\"data/S01.txt\",trial,"}},
      // Digests the run could not take: nothing to say the files changed.
      {"unknown-digests",
       0,
       {"1 session: 1 complete, 0 broken, 0 running; lines: 1\u00D71 2\u00D70; to balance: line "
        "2 needs 1 more"},
       {CleanS01[0], CleanS01[1]}},
      // One record more than the study has stimuli.
      {"extra-record",
       1,
       {"extra-record/data/S01.txt: error: holds 3 records; the study has 2 stimuli",
        "extra-record/data/S01.txt: warning: not complete: 3 of 2 records (normal end)",
        "1 session: 0 complete, 1 broken, 0 running; lines: 1\u00D70 2\u00D70; balanced"},
       {CleanS01[0], CleanS01[1],
        "\"S01\",2024-03-01T10:00:00.000+01:00,1,3,1,\"house\",5,2024-03-01T10:00:03.250+01:00,"
        "703.125,903.500,0,\"normal end\",\"data/S01.txt\",trial,"}},
      // A session without a known start comes after those with one, whatever
      // its name.
      {"no-start",
       0,
       {"no-start/data/S01.txt: warning: no session log: its rows come from the records, "
        "without times",
        "2 sessions: 2 complete, 0 broken, 0 running; lines: 1\u00D70 2\u00D72; to balance: line "
        "1 needs 2 more"},
       {CleanS02[0], CleanS02[1], "\"S01\",,2,1,2,\"cat\",3,,,,,\"\",\"data/S01.txt\",trial,",
        "\"S01\",,2,2,1,\"house\",4,,,,,\"\",\"data/S01.txt\",trial,"}},
      {"no-log",
       0,
       {"no-log/data/S01.txt: warning: no session log: its rows come from the records, without "
        "times",
        "1 session: 1 complete, 0 broken, 0 running; lines: 1\u00D70 2\u00D71; to balance: line "
        "1 needs 1 more"},
       // The subject from the name, the line and stimulus numbers from the records.
       {"\"S01\",,2,1,2,\"cat\",3,,,,,\"\",\"data/S01.txt\",trial,",
        "\"S01\",,2,2,1,\"house\",4,,,,,\"\",\"data/S01.txt\",trial,"}},
      {"last-row-missing",
       0,
       {"last-row-missing/data/S01.txt: warning: the last record (trial 2) has no log row",
        "1 session: 1 complete, 0 broken, 0 running; lines: 1\u00D71 2\u00D70; to balance: line "
        "2 needs 1 more"},
       {"\"S01\",2024-03-01T10:00:00.000+01:00,1,1,1,\"house\",3,2024-03-01T10:00:01.250+01:00,"
        "701.125,901.500,0,\"killed\",\"data/S01.txt\",trial,",
        "\"S01\",2024-03-01T10:00:00.000+01:00,1,2,2,\"cat\",4,,,,,\"killed\",\"data/S01.txt\",trial,"}},
      // Fields edited by hand, each judged by the session's own response line.
      {"bad-fields",
       1,
       {"bad-fields/data/S01.txt.session.csv: error: line 17: response \"99\" is not a response "
        "of \"integer, from 0 to 9\"",
        "bad-fields/data/S01.txt.session.csv: error: line 18: first_key_ms \"=cmd()\" is not a "
        "time in milliseconds, at most 3 decimals",
        "bad-fields/data/S02.txt.session.csv: error: line 17: response_ms \"-5.000\" is not a "
        "time in milliseconds, at most 3 decimals",
        "bad-fields/data/S02.txt.session.csv: error: line 18: first_key_ms \"702.1255\" is not "
        "a time in milliseconds, at most 3 decimals",
        "2 sessions: 2 complete, 0 broken, 0 running; lines: 1\u00D72 2\u00D70; to balance: line "
        "2 needs 2 more"},
       {"\"S01\",2024-03-01T10:00:00.000+01:00,1,1,1,\"house\",99,2024-03-01T10:00:01.250+01:00,"
        "701.125,901.500,0,\"normal end\",\"data/S01.txt\",trial,",
        "\"S01\",2024-03-01T10:00:00.000+01:00,1,2,2,\"cat\",4,2024-03-01T10:00:02.250+01:00,"
        "=cmd(),902.500,1,\"normal end\",\"data/S01.txt\",trial,",
        "\"S02\",2024-03-01T10:00:00.000+01:00,1,1,1,\"house\",3,2024-03-01T10:00:01.250+01:00,"
        "701.125,-5.000,0,\"normal end\",\"data/S02.txt\",trial,",
        "\"S02\",2024-03-01T10:00:00.000+01:00,1,2,2,\"cat\",4,2024-03-01T10:00:02.250+01:00,"
        "702.1255,902.500,x,\"normal end\",\"data/S02.txt\",trial,"}},
      {"cut-short",
       1,
       {"cut-short/data/S01.txt.session.csv: error: line 18: the row is cut short",
        "cut-short/data/S01.txt: warning: the last record (trial 2) has no log row",
        "cut-short/data/S02.txt.session.csv: error: line 19: the end line is cut short",
        "2 sessions: 2 complete, 0 broken, 0 running; lines: 1\u00D72 2\u00D70; to balance: line "
        "2 needs 2 more"},
       {"\"S01\",2024-03-01T10:00:00.000+01:00,1,1,1,\"house\",3,2024-03-01T10:00:01.250+01:00,"
        "701.125,901.500,0,\"killed\",\"data/S01.txt\",trial,",
        "\"S01\",2024-03-01T10:00:00.000+01:00,1,2,2,\"cat\",4,,,,,\"killed\",\"data/S01.txt\",trial,",
        "\"S02\",2024-03-01T10:00:00.000+01:00,1,1,1,\"house\",3,2024-03-01T10:00:01.250+01:00,"
        "701.125,901.500,0,\"killed\",\"data/S02.txt\",trial,",
        "\"S02\",2024-03-01T10:00:00.000+01:00,1,2,2,\"cat\",4,2024-03-01T10:00:02.250+01:00,"
        "702.125,902.500,1,\"killed\",\"data/S02.txt\",trial,"}},
      // Both records, no row: a kill leaves at most one record without its row.
      {"log-failed",
       0,
       {"log-failed/data/S01.txt.session.csv: warning: the log failed after its head: the "
        "records of trials 1 to 2 have no log rows",
        "1 session: 1 complete, 0 broken, 0 running; lines: 1\u00D71 2\u00D70; to balance: line "
        "2 needs 1 more"},
       {"\"S01\",2024-03-01T10:00:00.000+01:00,1,1,1,\"house\",3,,,,,\"log failed\","
        "\"data/S01.txt\",trial,",
        "\"S01\",2024-03-01T10:00:00.000+01:00,1,2,2,\"cat\",4,,,,,\"log failed\","
        "\"data/S01.txt\",trial,"}},
      // Two study files share one data folder: the log names the study that
      // wrote it, relative to the data folder.
      {"other-study",
       1,
       {"other-study/data/S02.txt.session.csv: error: a session of another study, "
        "../other.toml: a data folder holds the sessions of one study only",
        "2 sessions: 2 complete, 0 broken, 0 running; lines: 1\u00D71 2\u00D71; balanced"},
       {CleanS01[0], CleanS01[1], CleanS02[0], CleanS02[1]}},
      {"no-answer",
       0,
       {"1 session: 1 complete, 0 broken, 0 running; lines: 1\u00D71 2\u00D70; to balance: line "
        "2 needs 1 more"},
       {"\"S01\",2024-03-01T10:00:00.000+01:00,1,1,1,\"house\",,2024-03-01T10:00:01.250+01:00,,,"
        "0,\"normal end\",\"data/S01.txt\",trial,",
        "\"S01\",2024-03-01T10:00:00.000+01:00,1,2,2,\"cat\",4,2024-03-01T10:00:02.250+01:00,"
        "702.125,902.500,0,\"normal end\",\"data/S01.txt\",trial,"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const quorvel::CollectOutcome outcome =
        quorvel::CollectStudy(std::string(c.folder) + "/study.toml");
    EXPECT_EQ(outcome.code, c.code);
    // trouble is for a study that cannot be used at all; what is wrong with single sessions
    // belongs in findings.
    EXPECT_EQ(outcome.trouble, "");
    EXPECT_EQ(SplitLines(outcome.findings), c.findings);
    std::vector<std::string> table = {std::string(Header)};
    table.insert(table.end(), c.rows.begin(), c.rows.end());
    EXPECT_EQ(SplitLines(outcome.table, "\r\n"), table);
    // Splitting leaves no empty last element for the closing CR LF, so the end of the table is
    // checked by itself.
    EXPECT_TRUE(outcome.table.ends_with("\r\n"));
  }
}

// A study of its own, written afresh for each test.
class CollectTest : public testing::Test {
 protected:
  // Two stimuli and a square of two lines, so a complete session has two records. The blanks
  // before cat are part of the stimulus, which lets a test see where they survive.
  void SetUp() override {
    dir.Write("stimuli.txt", "house\r\n  cat\r\n");
    dir.Write("square.txt", "1 2\r\n2 1\r\n");
    std::filesystem::create_directory(dir.Path("data"));
  }

  void WriteStudy(std::string_view response) {
    dir.Write("study.toml", "stimuli = \"stimuli.txt\"\nsquare = \"square.txt\"\n" +
                                std::string(response) + "data = \"data/{subject}.txt\"\n");
  }

  // The order of these two matters: cwd is built from the path of dir, so dir must be declared
  // first. Members are destroyed in reverse, so cwd goes while dir still exists.
  support::TempDir dir;
  support::WorkingDirectory cwd{dir.path()};
};

// Logs with the phase column: the practice rows pair with no record, count
// toward neither a session's completeness nor the balance, and are in the
// table only when asked for, before their session's trials.
TEST(Collect, PracticeRowsAreInTheTableOnlyWhenAskedFor) {
  const support::WorkingDirectory cwd(COLLECT_FIXTURES);
  // Both runs must give the very same findings. S02 has two practice rows but one record of its
  // two trials, so it stays at 1 of 2, and only S01 counts for the balance.
  const std::vector<std::string> findings = {
      "with-practice/data/S02.txt: warning: not complete: 1 of 2 records (killed)",
      "2 sessions: 1 complete, 1 broken, 0 running; lines: 1\u00D71 2\u00D70; to balance: line "
      "2 needs 1 more"};
  // Builds the two practice rows of one session. minute goes into the session's start and into
  // both times of showing, and the square line is 1 for S01 and 2 for the other subject. end is
  // the end of the whole session, so the practice rows of a killed run say killed too.
  const auto practice = [](const std::string& subject, const std::string& minute,
                           const std::string& end) {
    const std::string head = "\"" + subject + "\",2024-03-01T10:" + minute + ":00.000+01:00," +
                             (subject == "S01" ? "1" : "2") + ",";
    const std::string tail = ",\"" + end + "\",\"data/" + subject + ".txt\",practice,";
    return std::vector<std::string>{
        head + "1,2,\"dog\",5,2024-03-01T10:" + minute + ":00.500+01:00,300.000,400.000,0" + tail,
        head + "2,1,\"bird\",6,2024-03-01T10:" + minute + ":00.900+01:00,310.000,410.000,2" +
            tail};
  };
  // S02 was killed after its first trial, so this is its one trial row, with the values of the
  // clean session but for the end.
  const std::string s02 =
      "\"S02\",2024-03-01T10:05:00.000+01:00,2,1,2,\"cat\",3,2024-03-01T10:05:01.250+01:00,"
      "701.125,901.500,0,\"killed\",\"data/S02.txt\",trial,";
  for (const bool withPractice : {false, true}) {
    SCOPED_TRACE(withPractice ? "--practice" : "without --practice");
    const quorvel::CollectOutcome outcome =
        quorvel::CollectStudy("with-practice/study.toml", withPractice);
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(SplitLines(outcome.findings), findings);
    std::vector<std::string> table = {std::string(Header)};
    if (withPractice) {
      const auto rows = practice("S01", "00", "normal end");
      table.insert(table.end(), rows.begin(), rows.end());
    }
    // The trial rows of S01 are the same with and without practice; the practice rows come in
    // front and do not shift the trial numbers.
    table.insert(table.end(), CleanS01.begin(), CleanS01.end());
    if (withPractice) {
      const auto rows = practice("S02", "05", "killed");
      table.insert(table.end(), rows.begin(), rows.end());
    }
    table.push_back(s02);
    EXPECT_EQ(SplitLines(outcome.table, "\r\n"), table);
  }
}

TEST_F(CollectTest, ASessionARunHoldsIsRunning) {
  WriteStudy("response = \"integer\"\nlowest = 0\nhighest = 9\n");
  dir.Write("data/S01.txt", support::Record("S01", 1, "house", "5", support::IntegerWidth));
  // One trial of two and no end line: without the lock taken below, such a session would be told
  // as killed and not complete.
  dir.Write("data/S01.txt.session.csv",
            "# started: 2024-03-01T10:00:00.000+01:00\r\n# square line: 1 (assigned)\r\n"
            "# subject: S01\r\n"
            "trial,stimulus_number,stimulus,response,shown_at,first_key_ms,response_ms,refusals\r\n"
            "1,1,\"house\",5,2024-03-01T10:00:01.000+01:00,1.5,2.25,0\r\n");
  const int fd = ::open(dir.Path("data/S01.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock lock belongs to the open file description, not to the process, so a lock tried through
  // another open of the file, even in this same process, finds it held. It must last until
  // CollectStudy has returned; closing fd gives it up.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const quorvel::CollectOutcome outcome = quorvel::CollectStudy("study.toml");
  ::close(fd);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.findings,
            "1 session: 0 complete, 0 broken, 1 running; lines: 1\u00D70 2\u00D70; balanced\n")
      << "a session in progress is not short of records";
  // Index 0 is the header. The finished trial is in the table although the session goes on, and
  // running stands in the place of how it ended.
  EXPECT_EQ(SplitLines(outcome.table, "\r\n").at(1),
            "\"S01\",2024-03-01T10:00:00.000+01:00,1,1,1,\"house\",5,"
            "2024-03-01T10:00:01.000+01:00,1.5,2.25,0,\"running\",\"data/S01.txt\",trial,");
}

TEST_F(CollectTest, TextKeepsWhatTheLogKeeps) {
  WriteStudy("response = \"key\"\nkeys = \"fj\"\n");
  // The log keeps the leading blanks the record's field cannot show, and
  // quotes what needs it.
  dir.Write("data/S01.txt", support::Record("S01", 1, "cat", "f", support::TextWidth) +
                                support::Record("S01", 2, "house", "j", support::TextWidth));
  // The digest is taken of the same bytes that SetUp writes to square.txt, so the run counts as
  // made on the square as it is now; another digest would bring the warning of a different square
  // file. The single log row covers trial 1, and trial 2 has only its record.
  dir.Write(
      "data/S01.txt.session.csv",
      "# started: 2024-03-01T10:00:00.000+01:00\r\n# square file sha256: " +
          quorvel::Sha256Hex("1 2\r\n2 1\r\n") +
          "\r\n# square line: 2 (assigned)\r\n# subject: S01\r\n"
          "trial,stimulus_number,stimulus,response,shown_at,first_key_ms,response_ms,refusals\r\n"
          "1,2,\"  cat\",\"f\",2024-03-01T10:00:01.000+01:00,300.125,300.125,1\r\n");
  const quorvel::CollectOutcome outcome = quorvel::CollectStudy("study.toml");
  EXPECT_EQ(outcome.code, 0) << outcome.findings;
  const std::vector<std::string> rows = SplitLines(outcome.table, "\r\n");
  ASSERT_EQ(rows.size(), 3u);
  // The text is the log's, with its two leading blanks, though the record was written with cat
  // alone. The log has no end line, so the session is told as killed.
  EXPECT_EQ(rows[1],
            "\"S01\",2024-03-01T10:00:00.000+01:00,2,1,2,\"  cat\",\"f\","
            "2024-03-01T10:00:01.000+01:00,300.125,300.125,1,\"killed\",\"data/S01.txt\",trial,");
  EXPECT_EQ(rows[2],
            "\"S01\",2024-03-01T10:00:00.000+01:00,2,2,1,\"house\",\"j\",,,,,\"killed\","
            "\"data/S01.txt\",trial,");
}

// A key trial whose time ran out: its record's response is blank, its row
// has no response and no key's times; the table leaves them empty too, and
// the summary counts such trials.
TEST_F(CollectTest, KeyTrialsWithoutAnAnswerStayEmptyAndAreCounted) {
  WriteStudy("response = \"key\"\nkeys = \"fj\"\ntime_limit_ms = 2000\n");
  dir.Write("data/S01.txt", support::Record("S01", 1, "house", "", support::TextWidth) +
                                support::Record("S01", 2, "  cat", "j", support::TextWidth));
  // The note on the unanswered trial stands between the two rows and must not be taken for a row
  // or for the end of them. The first row has its time of showing and its refusals even without an
  // answer.
  dir.Write(
      "data/S01.txt.session.csv",
      "# started: 2024-03-01T10:00:00.000+01:00\r\n# square line: 1 (assigned)\r\n"
      "# subject: S01\r\n"
      "trial,stimulus_number,stimulus,response,shown_at,first_key_ms,response_ms,refusals\r\n"
      "1,1,\"house\",,2024-03-01T10:00:01.000+01:00,,,0\r\n# no answer: trial 1\r\n"
      "2,2,\"  cat\",\"j\",2024-03-01T10:00:04.000+01:00,412.500,412.500,0\r\n"
      "# end: normal end at 2024-03-01T10:00:05.000+01:00\r\n");
  const quorvel::CollectOutcome outcome = quorvel::CollectStudy("study.toml");
  EXPECT_EQ(outcome.code, 0) << outcome.findings;
  EXPECT_EQ(outcome.findings,
            "1 session: 1 complete, 0 broken, 0 running; lines: 1\u00D71 2\u00D70; to balance: "
            "line 2 needs 1 more; 1 trial without an answer\n");
  const std::vector<std::string> rows = SplitLines(outcome.table, "\r\n");
  ASSERT_EQ(rows.size(), 3u);
  // Response, first_key_ms and response_ms are empty, yet refusals keeps its 0: nothing moves into
  // the gaps.
  EXPECT_EQ(rows[1],
            "\"S01\",2024-03-01T10:00:00.000+01:00,1,1,1,\"house\",,"
            "2024-03-01T10:00:01.000+01:00,,,0,\"normal end\",\"data/S01.txt\",trial,");
  EXPECT_EQ(rows[2],
            "\"S01\",2024-03-01T10:00:00.000+01:00,1,2,2,\"  cat\",\"j\","
            "2024-03-01T10:00:04.000+01:00,412.500,412.500,0,\"normal end\",\"data/S01.txt\",trial,");
}

TEST_F(CollectTest, AFileEditedByHandGivesOneLineFindingsAndFourteenColumns) {
  WriteStudy("response = \"integer\"\nlowest = 0\nhighest = 9\n");
  // Another subject, with a bell in its name; then a trial out of place,
  // which that must not hide; then a line that is no record.
  dir.Write("data/S01.txt", support::Record("X\a", 1, "house", "3", support::IntegerWidth) +
                                support::Record("S01", 3, "cat", "4", support::IntegerWidth) +
                                "garbage\r\n");
  // Commas in a start, a number and a time, a line end in a response, an
  // escape sequence in how the run ended.
  dir.Write("data/S01.txt.session.csv",
            "# started: 2024-03-01T10:00:00.000,01:00\r\n# subject: S01\r\n"
            "trial,stimulus_number,stimulus,response,shown_at,first_key_ms,response_ms,refusals\r\n"
            "1,\"1,5\",\"house\",\"3\n\",2024-03-01T10:00:01.000+01:00,\"1,5\",2.25,0\r\n"
            "# end: break\x1B[2J at 2024-03-01T10:01:00.000+01:00\r\n");
  const quorvel::CollectOutcome outcome = quorvel::CollectStudy("study.toml");
  EXPECT_EQ(outcome.code, 1);
  // Each finding stays one printable line whatever the files hold: the bell in the name appears as
  // U+FFFD, the line end in the response as U+25D9 and the escape as U+2190. Written raw, the line
  // end would split the finding and the escape sequence could act on a terminal. The last warning
  // shows that having 2 of 2 records does not by itself make a session complete.
  EXPECT_EQ(SplitLines(outcome.findings),
            (std::vector<std::string>{
                "data/S01.txt: error: line 3 is no record of a 53-character line",
                "data/S01.txt: error: line 1 names subject \"X\uFFFD\", the session \"S01\"",
                "data/S01.txt: error: line 2 holds trial 3 where trial 2 belongs",
                "data/S01.txt: error: trial 1: response \"3\" in the data file, \"3\u25D9\" in "
                "the log",
                "data/S01.txt: warning: the last record (trial 3) has no log row",
                "data/S01.txt.session.csv: error: line 4: stimulus_number \"1,5\" is not a "
                "stimulus number from 1 to 2",
                "data/S01.txt: warning: not complete: 2 of 2 records (break\u2190[2J)",
                "1 session: 0 complete, 1 broken, 0 running; lines: 1\u00D70 2\u00D70; balanced"}));
  // The table keeps the raw escape and quotes a field with a comma, such as 1,5, so that the
  // columns of the row stay in place. For the response it takes the data file's 3 and not the
  // log's 3 with a line end. The second record keeps its trial number 3 although trial 2 belonged
  // there.
  EXPECT_EQ(SplitLines(outcome.table, "\r\n"),
            (std::vector<std::string>{
                std::string(Header),
                "\"S01\",\"2024-03-01T10:00:00.000,01:00\",1,1,\"1,5\",\"house\",3,"
                "2024-03-01T10:00:01.000+01:00,\"1,5\",2.25,0,\"break\x1B[2J\",\"data/S01.txt\",trial,",
                "\"S01\",\"2024-03-01T10:00:00.000,01:00\",1,3,2,\"cat\",4,,,,,\"break\x1B[2J\","
                "\"data/S01.txt\",trial,"}));

  // A log row without its stimulus number does not follow the logged line.
  dir.Write("data/S01.txt", support::Record("S01", 1, "house", "3", support::IntegerWidth));
  dir.Write(
      "data/S01.txt.session.csv",
      "# square file sha256: " + quorvel::Sha256Hex("1 2\r\n2 1\r\n") +
          "\r\n# square line: 1 (assigned)\r\n# subject: S01\r\n"
          "trial,stimulus_number,stimulus,response,shown_at,first_key_ms,response_ms,refusals\r\n"
          "1,,\"house\",3,,,,0\r\n");
  const std::vector<std::string> findings =
      SplitLines(quorvel::CollectStudy("study.toml").findings);
  EXPECT_NE(std::find(findings.begin(), findings.end(),
                      "data/S01.txt: error: trial 1 does not follow square line 1: stimulus 1 "
                      "belongs there, not \"\""),
            findings.end());
}

TEST_F(CollectTest, AStudyItCannotUseCollectsNothing) {
  struct Case {
    const char* name;
    std::string study;  // empty: none
    // The one reason why nothing was collected, kept apart from the findings: a study that can be
    // read but lacks its data pattern has both, a file that is not there has trouble alone.
    std::string trouble;
    std::string findings;
  };
  const std::vector<Case> cases = {
      {"no study", "", "study.toml: no such file", ""},
      {"a study without its pattern",
       "stimuli = \"stimuli.txt\"\nsquare = \"square.txt\"\nresponse = \"text\"\n",
       "study.toml: the study does not say where its sessions are and what they hold",
       "study.toml: error: no data: the pattern of the data files' names is needed\n"},
      {"a stimulus file that is gone",
       "stimuli = \"gone.txt\"\nsquare = \"square.txt\"\nresponse = \"text\"\n"
       "data = \"data/{subject}.txt\"\n",
       "gone.txt: no such file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A study left by the turn before would stand in for the one a case does not have; remove does
    // nothing when there is no such file.
    std::filesystem::remove(dir.Path("study.toml"));
    if (!c.study.empty()) dir.Write("study.toml", c.study);
    const quorvel::CollectOutcome outcome = quorvel::CollectStudy("study.toml");
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.trouble, c.trouble);
    EXPECT_EQ(outcome.findings, c.findings);
    // Not even the header is there, which sets a study that could not be used apart from one that
    // has no sessions yet.
    EXPECT_EQ(outcome.table, "");
  }
  // A study with an error that does not keep the sessions from being read:
  // the table, and exit code 1.
  WriteStudy("response = \"integer\"\nlowest = 5\nhighest = 4\n");
  const quorvel::CollectOutcome outcome = quorvel::CollectStudy("study.toml");
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(SplitLines(outcome.findings).front(),
            "study.toml:5: error: highest 4 is below lowest 5");
  // Nothing has been written to the data folder, so the table is the header alone.
  EXPECT_EQ(outcome.table, std::string(Header) + "\r\n");
}

TEST_F(CollectTest, TheTableGoesToANewFileOnly) {
  EXPECT_EQ(quorvel::WriteNewFile("table.csv", "a,b\r\n"), "");
  EXPECT_EQ(dir.Read("table.csv"), "a,b\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(dir.Path("table.csv").c_str(), &info), 0);
  // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
  // 022 the file should have 0644, that is 0666 without the masked bits.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << "as any new file, not the temporary's 0600";

  EXPECT_EQ(quorvel::WriteNewFile("table.csv", "other"), "exists");
  EXPECT_EQ(dir.Read("table.csv"), "a,b\r\n");
  // The link points to nothing, so a look that follows links would find no file and take the name
  // for free. The name has to count as taken all the same.
  ASSERT_EQ(::symlink("nowhere", dir.Path("link.csv").c_str()), 0);
  EXPECT_EQ(quorvel::WriteNewFile("link.csv", "x"), "exists") << "a link is a name taken";
  EXPECT_EQ(quorvel::WriteNewFile("no/such/folder.csv", "x"), "No such file or directory");
  // Nothing is left behind but what was asked for.
  const std::map<std::string, std::string> contents = support::FolderContents(dir.path());
  // A name with a leading dot would be a temporary file that stayed behind after one of the calls,
  // the refused ones included.
  for (const auto& [name, bytes] : contents) {
    EXPECT_FALSE(name.starts_with(".")) << name;
  }
}

// A table under a name the pattern gives would be read as a session by
// every --collect after; a table written in pieces is whole or not there.
TEST_F(CollectTest, TheTableTakesNoNameOfASession) {
  WriteStudy("response = \"integer\"\nlowest = 0\nhighest = 9\n");
  std::filesystem::create_directories(dir.Path("data/sub"));
  // A name is refused when, with the path resolved, it fits data/{subject}.txt or is the log
  // beside such a file. data/sub/../table.txt is data/table.txt, which would be a subject called
  // table; data/table.csv has another ending, data/sub/S99.txt lies one folder deeper, and S99.txt
  // lies outside data.
  const std::pair<std::string, bool> cases[] = {
      {"data/S99.txt", true},
      {"data/S99.txt.session.csv", true},
      {"data/sub/../table.txt", true},
      {"data/table.csv", false},
      {"data/sub/S99.txt", false},
      {"S99.txt", false},
  };
  for (const auto& [output, refused] : cases) {
    const std::string why = quorvel::OutputInTheWay("study.toml", output);
    EXPECT_EQ(!why.empty(), refused) << output << ": " << why;
  }
  EXPECT_EQ(quorvel::OutputInTheWay("study.toml", "data/S99.txt"),
            "data/S99.txt: the study's data pattern data/{subject}.txt gives this name; "
            "--collect would read the table as a session");

  // Pieces, then the name; a file not finished leaves nothing behind.
  {
    // Begin takes the name the file is to have, Write adds bytes, and Finish makes the name
    // appear. Until then the folder shows no pieces.csv, so nobody can read half a table.
    quorvel::NewFile file;
    ASSERT_EQ(file.Begin("pieces.csv"), "");
    EXPECT_TRUE(file.Write("a,"));
    EXPECT_TRUE(file.Write("b\r\n"));
    EXPECT_FALSE(dir.Exists("pieces.csv")) << "named only once whole";
    EXPECT_EQ(file.Finish(), "");
  }
  EXPECT_EQ(dir.Read("pieces.csv"), "a,b\r\n");
  {
    // file goes out of scope without Finish, so its destructor has to take away what was written.
    // The loop below looks both for the name itself and for a hidden leftover.
    quorvel::NewFile file;
    ASSERT_EQ(file.Begin("unfinished.csv"), "");
    EXPECT_TRUE(file.Write("a,b"));
  }
  for (const auto& [name, bytes] : support::FolderContents(dir.path())) {
    EXPECT_FALSE(name.starts_with(".") || name == "unfinished.csv") << name;
  }
}

// A failed call of the file table while the table is written: the file's
// name is free again or, once it stands complete, the answer says its
// folder was not synced; no temporary file stays.
TEST_F(CollectTest, AFailedFileCallWhileTheTableIsWrittenIsTold) {
  struct Case {
    const char* what;
    fakedisk::Call call;
    int error;
    bool written;  // the table stands under its name
    // What WriteNewFile returns. EIO is passed on, but EPERM from the link and EINVAL from the
    // folder's sync are taken to mean that the file system does not do this: the table is written
    // all the same and the answer is empty. With EIO from the folder's sync the table already
    // stands, so written is true although the answer is not empty.
    std::string answer;
  };
  const Case cases[] = {
      {"the look for the name", fakedisk::Call::LinkStat, EIO, false, "Input/output error"},
      {"the mode", fakedisk::Call::ChangeMode, EIO, false, "Input/output error"},
      {"the link to the name", fakedisk::Call::Link, EIO, false, "Input/output error"},
      {"a file system without links", fakedisk::Call::Link, EPERM, true, ""},
      {"the folder's sync", fakedisk::Call::FolderSync, EIO, true,
       std::string(quorvel::NotSyncedFailure) + "Input/output error"},
      {"a folder sync the file system does not do", fakedisk::Call::FolderSync, EINVAL, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases that end with the table in place would otherwise make the next one answer exists.
    std::filesystem::remove(dir.Path("table.csv"));
    {
      // The inner block ends the life of the fake disk before the checks, so that they do not look
      // at the folder while a failure is still set.
      fakedisk::FakeDisk disk(dir.path());
      disk.FailCall(c.call, c.error, 1);
      EXPECT_EQ(quorvel::WriteNewFile("table.csv", "a,b\r\n"), c.answer);
    }
    EXPECT_EQ(dir.Exists("table.csv"), c.written);
    if (c.written) EXPECT_EQ(dir.Read("table.csv"), "a,b\r\n");
    for (const auto& [name, bytes] : support::FolderContents(dir.path())) {
      EXPECT_FALSE(name.starts_with(".")) << name;
    }
  }
}

// A data folder that cannot be listed whole hides sessions: --collect
// refuses with exit code 2 rather than leave them out of the table.
TEST_F(CollectTest, ADataFolderThatCannotBeListedCollectsNothing) {
  WriteStudy("response = \"integer\"\nlowest = 0\nhighest = 9\n");
  // One entry, so that the listing has a name to look at when Stat is the call that fails.
  dir.Write("data/S01.txt", "");
  // Opening the folder, reading its entries and looking at an entry are three steps at which a
  // session could drop out unseen, so a failure of each one has to end in the refusal.
  for (const fakedisk::Call call :
       {fakedisk::Call::OpenFolder, fakedisk::Call::ReadFolder, fakedisk::Call::Stat}) {
    SCOPED_TRACE(static_cast<int>(call));
    fakedisk::FakeDisk disk(dir.path());
    disk.FailCall(call, EIO);
    const quorvel::CollectOutcome outcome = quorvel::CollectStudy("study.toml");
    EXPECT_EQ(outcome.code, 2);
    EXPECT_NE(outcome.trouble.find("Input/output error"), std::string::npos) << outcome.trouble;
    EXPECT_EQ(outcome.table, "");
  }
}

}  // namespace
