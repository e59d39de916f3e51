/*
 * Checks how a study's sessions are read back from its data folder: which files are sessions, how
 * each one ended, and which line of the square comes next. The fixture makes a four-stimulus study
 * in a temporary folder. Write lays a session down as a data file and a log, Scan reads the
 * folder, and the tests compare the result with literal values. HeldLock plays a run that still
 * has its data file open. Files must be written before they are locked, and a lock must outlive
 * the scan meant to see it. Expected log line numbers follow from the length of Head.
 */
#include "study/sessions.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "presenter/filefacts.h"
#include "screenkit/text.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace {

// The order of these words is the numbering the square uses: 1 is house, 2 cat, 3 tree, 4 river.
// Names and Lines repeat the two files in parsed form, so a change here has to be made there too.
constexpr std::string_view Stimuli = "house\r\ncat\r\ntree\r\nriver\r\n";
constexpr std::string_view Square = "1 2 3 4\r\n3 1 4 2\r\n4 3 2 1\r\n2 4 1 3\r\n";
const std::vector<std::vector<int>> Lines = {
    {1, 2, 3, 4}, {3, 1, 4, 2}, {4, 3, 2, 1}, {2, 4, 1, 3}};
const std::vector<std::string> Names = {"house", "cat", "tree", "river"};

// A data file of its own held as a run holds it, for as long as this lives.
class HeldLock {
 public:
  // flock belongs to the open file description, so a second open of the file meets this lock even
  // within one process; that lets a test be both the run and the reader. There is no O_CREAT, so
  // the file must exist. LOCK_NB makes a lock held elsewhere fail the check at once instead of
  // hanging the test.
  explicit HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  // The descriptor is not duplicated here, so closing it also releases the lock.
  ~HeldLock() { ::close(fd_); }
  // A copy would close the same descriptor twice and drop the lock early. With copying deleted
  // there is no implicit move either, so a list has to hold these through pointers.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

// A session as the tests lay it down: `trials` records of the square line
// `line`, the log beside them unless `log` is false.
struct Session {
  std::string subject;
  int line = 1;
  // From 0 to 4, as a square line has four places; 0 gives an empty data file.
  int trials = 4;
  std::string end = "normal end";  // empty: no end line
  bool log = true;
  // False leaves the square line out of the log's head, which moves the lines after it up by one.
  bool logsLine = true;
  std::string started = "2024-03-01T10:00:00.000+01:00";
};

class SessionsTest : public testing::Test {
 protected:
  // The study is read by a relative name, so results name files as data/s-S01.txt, without the
  // temporary folder in front. That needs the working folder changed already; cwd, being a member,
  // is built before SetUp runs.
  void SetUp() override {
    dir.Write("stimuli.txt", Stimuli);
    dir.Write("square.txt", Square);
    dir.Write("study.toml",
              "stimuli = \"stimuli.txt\"\nsquare = \"square.txt\"\nresponse = \"integer\"\n"
              "lowest = 0\nhighest = 9\ndata = \"data/s-{subject}.txt\"\n");
    std::filesystem::create_directory(dir.Path("data"));
    reading = quorvel::ReadStudy("study.toml");
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on with a
    // study that was misread.
    ASSERT_FALSE(reading.HasErrors()) << quorvel::FormatStudyFindings(reading);
    std::string failure;
    files = *quorvel::ReadStudyFiles(reading.study, failure);
  }

  static std::string DataName(const std::string& subject) { return "data/s-" + subject + ".txt"; }

  static std::string Head(const Session& s) {
    std::string head = "# program: quorvel 1.0.0\r\n# started: " + s.started +
                       "\r\n# data file: " + DataName(s.subject) +
                       "\r\n# study: study.toml\r\n# study sha256: 00\r\n"
                       "# stimulus file: stimuli.txt\r\n# stimulus file size: 24 bytes\r\n"
                       "# stimulus file sha256: " +
                       quorvel::Sha256Hex(Stimuli) +
                       "\r\n# square file: square.txt\r\n# square file size: 36 bytes\r\n"
                       "# square file sha256: " +
                       quorvel::Sha256Hex(Square) + "\r\n";
    if (s.logsLine) head += "# square line: " + std::to_string(s.line) + " (assigned)\r\n";
    return head + "# response: integer, from 0 to 9\r\n# subject: " + s.subject +
           "\r\n# terminal: 80 x 25, TERM=xterm\r\n"
           "trial,stimulus_number,stimulus,response,shown_at,first_key_ms,response_ms,"
           "refusals\r\n";
  }

  // The trial is pasted behind a 0 into the seconds, so it must be a single digit: trial 2 gives
  // 10:00:02.000. The stimulus number counts from 1, hence the step down to index Names.
  static std::string Row(int trial, int number, int response) {
    return std::to_string(trial) + "," + std::to_string(number) + ",\"" +
           Names[static_cast<std::size_t>(number - 1)] + "\"," + std::to_string(response) +
           ",2024-03-01T10:00:0" + std::to_string(trial) + ".000+01:00,812.347,1204.5,0\r\n";
  }

  void Write(const Session& s) {
    std::string data;
    std::string log = Head(s);
    for (int k = 1; k <= s.trials; ++k) {
      const int number =
          Lines[static_cast<std::size_t>(s.line - 1)][static_cast<std::size_t>(k - 1)];
      // k % 10 keeps the response within the 0 to 9 the study allows.
      data += support::Record(s.subject, k, Names[static_cast<std::size_t>(number - 1)],
                              std::to_string(k % 10), support::IntegerWidth);
      log += Row(k, number, k % 10);
    }
    // Without an end line a log fits both a run in progress and a killed one; the lock on the data
    // file tells them apart.
    if (!s.end.empty()) log += "# end: " + s.end + " at 2024-03-01T10:01:00.000+01:00\r\n";
    dir.Write(DataName(s.subject), data);
    if (s.log) dir.Write(DataName(s.subject) + ".session.csv", log);
  }

  quorvel::SessionScan Scan() const { return quorvel::ScanSessions(reading.study, files); }

  support::TempDir dir;
  // Built from dir's path, so it has to be declared after dir; members are destroyed in reverse,
  // which ends this one first.
  support::WorkingDirectory cwd{dir.path()};
  quorvel::StudyReading reading;
  quorvel::StudyFiles files;
};

// Sessions are looked up by index below, in the order S01 to S05.
TEST_F(SessionsTest, ReadsEachSessionWithItsLog) {
  Write({"S01", 2});
  Write({"S02", 3, 2, "break"});
  Write({"S03", 4, 1, ""});
  Write({"S04", 1, 4, "", false});
  // Held, but its log has ended: the run is past its last trial.
  Write({"S05", 1});
  // What is no data file: other names, hidden files, a folder, a stray log.
  dir.Write("data/notes.txt", "x");
  dir.Write("data/.s-hidden.txt", "x");
  dir.Write("data/.quorvel.lock", "");
  // The name fits the pattern, so a matching name alone does not make a data file.
  std::filesystem::create_directory(dir.Path("data/s-folder.txt"));
  dir.Write("data/s-gone.txt.session.csv", "# subject: gone\r\n");

  // S03 has one record and no end line, so with its lock it reads as running. S05 has its end line
  // and reads as complete in spite of the lock. Both locks stay until the test ends.
  const HeldLock running(dir.Path(DataName("S03")));
  const HeldLock ending(dir.Path(DataName("S05")));
  const quorvel::SessionScan scan = Scan();
  EXPECT_EQ(scan.failure, "");
  EXPECT_EQ(scan.strayLogs, std::vector<std::string>{"data/s-gone.txt.session.csv"});
  ASSERT_EQ(scan.sessions.size(), 5u);

  const quorvel::StudySession& s1 = scan.sessions[0];
  EXPECT_EQ(s1.dataFile, "data/s-S01.txt");
  EXPECT_EQ(s1.dataName, "data/s-S01.txt");
  EXPECT_EQ(s1.logFile, "data/s-S01.txt.session.csv");
  EXPECT_TRUE(s1.hasLog);
  EXPECT_EQ(s1.subject, U"S01");
  EXPECT_EQ(s1.started, "2024-03-01T10:00:00.000+01:00");
  // 10:00 at +01:00 is 09:00 UTC, 1709283600 seconds after the epoch, here in milliseconds.
  EXPECT_EQ(s1.startedMs, std::int64_t{1709283600000});
  EXPECT_EQ(s1.squareLine, 2);
  EXPECT_TRUE(s1.lineLogged);
  EXPECT_TRUE(s1.lineAssigned);
  EXPECT_EQ(s1.stimulusSha256, files.stimuliSha256);
  EXPECT_EQ(s1.squareSha256, files.squareSha256);
  ASSERT_EQ(s1.records.size(), 4u);
  EXPECT_EQ(s1.records[1].line, 2);
  // A record's field keeps its padding, 16 blanks and S01 making 19 characters, while the
  // session's own subject is the bare ID.
  EXPECT_EQ(s1.records[1].subject, U"                S01");
  EXPECT_EQ(s1.records[1].trial, 2);
  EXPECT_EQ(s1.records[1].stimulus, U"              house");
  EXPECT_EQ(s1.records[1].response, U"     2");
  ASSERT_EQ(s1.rows.size(), 4u);
  EXPECT_EQ(s1.rows[1].line, 18);
  EXPECT_EQ(s1.rows[1].trial, "2");
  EXPECT_EQ(s1.rows[1].stimulusNumber, "1");
  EXPECT_EQ(s1.rows[1].stimulus, "house");
  EXPECT_EQ(s1.rows[1].response, "2");
  EXPECT_EQ(s1.rows[1].firstKeyMs, "812.347");
  EXPECT_EQ(s1.rows[1].responseMs, "1204.5");
  EXPECT_EQ(s1.end, "normal end");
  EXPECT_FALSE(s1.running);
  EXPECT_TRUE(s1.complete);
  EXPECT_TRUE(s1.problems.empty());

  // State and end are checked apart because one does not give the other: S04 is complete but,
  // lacking a log, has no end to show.
  struct Expected {
    quorvel::SessionState state;
    std::string end;
    bool counts;
  };
  const Expected expected[] = {
      {quorvel::SessionState::Complete, "normal end", true},
      {quorvel::SessionState::Broken, "break", false},
      {quorvel::SessionState::Running, "running", true},
      {quorvel::SessionState::Complete, "", true},
      {quorvel::SessionState::Complete, "normal end", true},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(quorvel::StateOf(scan.sessions[i]), expected[i].state);
    EXPECT_EQ(quorvel::SessionEnd(scan.sessions[i]), expected[i].end);
    EXPECT_EQ(quorvel::Counts(scan.sessions[i]), expected[i].counts);
  }
  // Without a log: the subject from the name, the line from the records.
  EXPECT_FALSE(scan.sessions[3].hasLog);
  EXPECT_EQ(scan.sessions[3].subject, U"S04");
  EXPECT_EQ(scan.sessions[3].squareLine, 1);
  EXPECT_FALSE(scan.sessions[3].lineLogged);
}

TEST_F(SessionsTest, KilledSessionsAndNoFolderAtAll) {
  EXPECT_TRUE(Scan().sessions.empty()) << "an empty folder";
  // filesystem::remove takes a folder away when it is empty, which holds here as no session has
  // been written yet.
  std::filesystem::remove(dir.Path("data"));
  const quorvel::SessionScan none = Scan();
  EXPECT_TRUE(none.sessions.empty());
  EXPECT_EQ(none.failure, "") << "a study that has not begun";

  std::filesystem::create_directory(dir.Path("data"));
  // Neither session has an end line or a lock, so both read as killed. What decides whether they
  // count is the fourth record: S01 stops at three, S02 has it.
  Write({"S01", 2, 3, ""});
  Write({"S02", 3, 4, ""});
  const quorvel::SessionScan scan = Scan();
  ASSERT_EQ(scan.sessions.size(), 2u);
  EXPECT_EQ(quorvel::SessionEnd(scan.sessions[0]), "killed");
  EXPECT_FALSE(quorvel::Counts(scan.sessions[0])) << "killed before its last record";
  EXPECT_EQ(quorvel::SessionEnd(scan.sessions[1]), "killed");
  EXPECT_TRUE(quorvel::Counts(scan.sessions[1])) << "killed after its last record";
}

TEST_F(SessionsTest, ANameThatIsNotUtf8IsReadUnderItsOwnBytes) {
  // Latin-1 é: the subject reads as the code-page-437 character of the byte.
  dir.Write("data/s-Ren\xE9.txt", support::Record("Ren\xE9", 1, "house", "1", 6));
  const quorvel::SessionScan scan = Scan();
  ASSERT_EQ(scan.sessions.size(), 1u);
  EXPECT_EQ(scan.sessions[0].dataFile, "data/s-Ren\xE9.txt");
  // Byte 0xE9 is U+0398 in code page 437. The file name above keeps the raw byte; the conversion
  // is for the subject.
  EXPECT_EQ(scan.sessions[0].subject, U"Ren\u0398");
  EXPECT_EQ(scan.sessions[0].records.size(), 1u);
  EXPECT_TRUE(scan.sessions[0].problems.empty());
}

TEST_F(SessionsTest, TheNextLineIsTheOneWithFewestCountedSessions) {
  struct Case {
    const char* name;
    std::vector<Session> sessions;
    std::vector<std::string> running;  // subjects whose data file a run holds
    std::vector<int> counts;
    int next;
  };
  const std::vector<Case> cases = {
      {"no session yet: line 1", {}, {}, {0, 0, 0, 0}, 1},
      {"complete sessions fill the lines in turn", {{"a", 1}, {"b", 2}}, {}, {1, 1, 0, 0}, 3},
      {"a broken session does not count: its line is given again",
       {{"a", 1}, {"b", 2}, {"c", 3, 2, "break"}},
       {},
       {1, 1, 0, 0},
       3},
      {"a killed one with fewer records neither",
       {{"a", 1}, {"b", 2, 0, ""}, {"c", 3}},
       {},
       {1, 0, 1, 0},
       2},
      {"all records count, however the run ended afterwards",
       {{"a", 1, 4, "break"}, {"b", 2, 4, "signal 1"}, {"c", 3, 4, ""}},
       {},
       {1, 1, 1, 0},
       4},
      {"a session in progress counts", {{"a", 1}, {"b", 2, 1, ""}}, {"b"}, {1, 1, 0, 0}, 3},
      {"a tie goes to the lowest line",
       {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 3}, {"f", 1}},
       {},
       {2, 1, 2, 1},
       2},
      {"a session without a log counts on the line its records follow",
       {{"a", 3, 4, "", false}},
       {},
       {0, 0, 1, 0},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sessions left from the case before would be counted with this one's.
    std::filesystem::remove_all(dir.Path("data"));
    std::filesystem::create_directory(dir.Path("data"));
    for (const Session& s : c.sessions)
      Write(s);
    // Pointers, because a HeldLock can be neither copied nor moved. The locks have to last through
    // both Scan and NextSquareLine, which reads the folder itself, and they are let go at the end
    // of each pass.
    std::vector<std::unique_ptr<HeldLock>> locks;
    for (const std::string& subject : c.running)
      locks.push_back(std::make_unique<HeldLock>(dir.Path(DataName(subject))));
    const quorvel::SessionScan scan = Scan();
    EXPECT_EQ(quorvel::CountedPerLine(scan.sessions, 4), c.counts);
    EXPECT_EQ(quorvel::LineWithFewestSessions(scan.sessions, 4), c.next);
    std::string failure;
    EXPECT_EQ(quorvel::NextSquareLine(reading.study, files, failure), c.next);
    EXPECT_EQ(failure, "");
  }
}

TEST_F(SessionsTest, ReadsTheLogByTheCsvRules) {
  // Wanted for its data file, since a log without one is a stray and makes no session. The log is
  // replaced below.
  Write({"S01", 1, 2, ""});
  // Fields with commas, quotes and a line end inside quotes; a row may be
  // followed by the note of where a run stopped; whole milliseconds too.
  const std::string log = Head({"S01", 1}) +
                          "1,1,\"a, \"\"b\"\"\r\nc\",7,2024-03-01T10:00:01.000+01:00,812,1204,0\r\n"
                          "# stopped: trial 2, 5000 ms\r\n"
                          "2,2,\"cat\",8,2024-03-01T10:00:02.000+01:00,,,3\r\n"
                          "3,x\r\n"
                          "4,3,\"tree\"x,1,,,,0\r\n"
                          "5,4,\"river\"\rx,1,,,,0\r\n"
                          "# end: signal 15 at 2024-03-01T10:00:03.000+01:00\r\n";
  dir.Write(DataName("S01") + ".session.csv", log);
  const quorvel::SessionScan scan = Scan();
  ASSERT_EQ(scan.sessions.size(), 1u);
  const quorvel::StudySession& s = scan.sessions[0];
  // Five rows are written and two are kept; the "# stopped" note between them is neither a row nor
  // a problem.
  ASSERT_EQ(s.rows.size(), 2u);
  EXPECT_EQ(s.rows[0].stimulus, "a, \"b\"\r\nc");
  EXPECT_EQ(s.rows[0].firstKeyMs, "812");
  EXPECT_EQ(s.rows[1].line, 20) << "counted past the line end inside quotes";
  EXPECT_EQ(s.rows[1].firstKeyMs, "");
  EXPECT_EQ(s.rows[1].refusals, "3");
  EXPECT_EQ(s.end, "signal 15");
  // After a closing quote only a comma or the row's end may come; a CR
  // alone is neither.
  const std::vector<std::string> problems = {
      "line 21: no row of 8 fields", "line 22: no row of 8 fields", "line 23: no row of 8 fields"};
  ASSERT_EQ(s.problems.size(), problems.size());
  for (std::size_t i = 0; i < problems.size(); ++i) {
    EXPECT_EQ(s.problems[i].file, "data/s-S01.txt.session.csv");
    EXPECT_EQ(s.problems[i].text, problems[i]);
  }

  // The row is well formed; it is refused and not kept because no header row came before it.
  dir.Write(DataName("S01") + ".session.csv", "# subject: S01\r\n1,1,\"house\",7,,,,0\r\n");
  // Taken by value: the scan is a temporary, and a reference into it would dangle after this
  // statement.
  const quorvel::StudySession headless = Scan().sessions.at(0);
  ASSERT_EQ(headless.problems.size(), 1u);
  EXPECT_EQ(headless.problems[0].text, "line 2: no header row where one belongs");
  EXPECT_TRUE(headless.rows.empty());
}

TEST_F(SessionsTest, AStartThatNeverWasIsNoStart) {
  // 23:59:59.999 at -14:00 is 13:59:59.999 UTC on the next day, 1 March. 2000 is a leap year
  // because it divides by 400; 1900 does not. Hours end at 23, minutes and seconds at 59, in the
  // offset's hours and minutes as well.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2024-02-29T23:59:59.999-14:00", std::int64_t{1709301599999}},
      {"2000-02-29T00:00:00.000+00:00", std::int64_t{951782400000}},
      {"2023-02-29T10:00:00.000+01:00", std::nullopt},
      {"1900-02-29T10:00:00.000+01:00", std::nullopt},
      {"2024-04-31T10:00:00.000+01:00", std::nullopt},
      {"2024-03-01T24:00:00.000+01:00", std::nullopt},
      {"2024-03-01T10:60:00.000+01:00", std::nullopt},
      {"2024-03-01T10:00:60.000+01:00", std::nullopt},
      {"2024-03-01T10:00:00.000+24:00", std::nullopt},
      {"2024-03-01T10:00:00.000+01:60", std::nullopt},
  };
  for (const auto& [started, ms] : cases) {
    SCOPED_TRACE(started);
    Session session{"S01"};
    session.started = started;
    Write(session);
    const quorvel::StudySession s = Scan().sessions.at(0);
    // The text is kept as written even where it names no real time; it is startedMs that stays
    // empty.
    EXPECT_EQ(s.started, started);
    EXPECT_EQ(s.startedMs, ms);
  }
}

TEST_F(SessionsTest, ALineThatIsNoRecordKeepsTheSessionFromBeingComplete) {
  const struct {
    const char* name;
    std::string data;
    std::string problem;
    std::size_t records;
  } cases[] = {
      {"a record cut short",
       support::Record("S01", 1, "house", "1", 6) + support::Record("S01", 2, "cat", "2", 6) +
           support::Record("S01", 3, "tree", "3", 6) + "                S01    4",
       "line 4 has no line end: a record cut short", 3},
      {"a record of another width",
       support::Record("S01", 1, "house", "1", 6) + support::Record("S01", 2, "cat", "2.0000", 11) +
           support::Record("S01", 3, "tree", "3", 6) + support::Record("S01", 4, "river", "4", 6),
       "line 2 is no record of a 53-character line", 3},
      {"a trial that is no number",
       support::Record("S01", 1, "house", "1", 6) + support::Record("S01", 2, "cat", "2", 6) +
           support::Record("S01", 3, "tree", "3", 6) +
           "                S01    x              river       4\r\n",
       "line 4 is no record of a 53-character line", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write(DataName("S01"), c.data);
    const quorvel::StudySession s = Scan().sessions.at(0);
    EXPECT_EQ(s.records.size(), c.records);
    ASSERT_EQ(s.problems.size(), 1u);
    EXPECT_EQ(s.problems[0].file, "data/s-S01.txt");
    EXPECT_EQ(s.problems[0].text, c.problem);
    EXPECT_FALSE(s.complete);
    EXPECT_FALSE(quorvel::Counts(s));
  }
}

// What a session read holds, field by field, for comparing two readings.
std::string Shown(const quorvel::StudySession& s) {
  std::string shown = s.dataFile + "|" + s.logFile + "|" + (s.hasLog ? "log" : "no log") + "|" +
                      s.end + "|" + s.started + "|" + std::to_string(s.squareLine) + "|" +
                      (s.running ? "running" : "") + "|" + (s.complete ? "complete" : "") + "\n";
  for (const quorvel::SessionRecord& r : s.records) {
    shown += "record " + std::to_string(r.line) + " " + std::to_string(r.trial) + " [" +
             text::ToUtf8(r.subject) + "][" + text::ToUtf8(r.stimulus) + "][" +
             text::ToUtf8(r.response) + "]\n";
  }
  // Pointers avoid copying the two lists. The "--" after each list makes a row that landed in the
  // wrong one show up as a difference.
  for (const auto* rows : {&s.rows, &s.practiceRows}) {
    for (const quorvel::LogRow& r : *rows) {
      shown += "row " + std::to_string(r.line) + " " + r.trial + "," + r.stimulusNumber + "," +
               r.stimulus + "," + r.response + "," + r.shownAt + "," + r.firstKeyMs + "," +
               r.responseMs + "," + r.refusals + "\n";
    }
    shown += "--\n";
  }
  for (const quorvel::SessionProblem& p : s.problems)
    shown += "problem " + p.file + ": " + p.text + "\n";
  return shown;
}

// Sessions read one after another into one session, as --collect reads
// them, each as it is read on its own: nothing of a longer session before
// it stays behind, records, rows or problems.
TEST_F(SessionsTest, ASessionReadIntoTheOneBeforeHoldsOnlyItsOwn) {
  Write({"S01", 2});
  Write({"S02", 3, 2, "break"});
  Write({"S03", 1, 4, "", false});
  Write({"S05", 4, 3});
  dir.Write("data/s-S06.txt", support::Record("S06", 1, "tree", "1", 6) + "cut");
  dir.Write("data/s-S06.txt.session.csv", "# subject: S06\r\nno,header\r\n");
  // Fuller sessions come before barer ones: S03 without a log follows S01 with one, S02 with two
  // records follows S01 with four, and S05 follows S06, whose two files are both faulty.
  const std::vector<std::string> order = {"s-S01.txt", "s-S03.txt", "s-S01.txt", "s-S02.txt",
                                          "s-S06.txt", "s-S05.txt", "s-S03.txt"};
  // Declared outside the loop on purpose; a new object in each pass would have nothing to carry
  // over.
  quorvel::StudySession reused;
  for (const std::string& name : order) {
    SCOPED_TRACE(name);
    quorvel::ReadSessionNamed(reading.study, files, name, reused);
    EXPECT_EQ(Shown(reused), Shown(quorvel::ReadSessionNamed(reading.study, files, name)));
  }
}

// The census a start takes before the study's lock, and the look under it:
// the same counts and refusals as reading every session under the lock, with
// only what changed in between read again.
TEST_F(SessionsTest, UnderTheLockOnlyWhatChangedSinceTheCensusIsReadAgain) {
  Write({"S01", 1});
  Write({"S02", 2, 2, ""});  // broken: counts on no line
  Write({"S03", 3});
  Write({"S04", 1});
  // Broken S02 has an entry like the others, although it counts on no line; without it a later
  // change to S02 could not be noticed.
  const quorvel::Census census = quorvel::TakeCensus(reading.study, files, U"S09");
  ASSERT_EQ(census.failure, "");
  ASSERT_EQ(census.entries.size(), 4u);

  // Keeps using the one census above, so a call compares the folder as it is now with that first
  // look.
  const auto recheck = [&](std::u32string_view id) {
    return quorvel::RecheckCensus(reading.study, files, census, id);
  };
  quorvel::CensusOutcome same = recheck(U"S09");
  EXPECT_EQ(same.readAgain, 0u);
  EXPECT_EQ(same.counted, quorvel::CountedPerLine(Scan().sessions, 4));
  EXPECT_EQ(same.counted, (std::vector<int>{2, 0, 1, 0}));
  EXPECT_EQ(same.taken, std::nullopt);

  // Since the census: S02 finished on line 2, S05 began on line 2, S04 was
  // retired, and a session of S09 appeared.
  Write({"S02", 2});
  Write({"S05", 2, 1, ""});
  const HeldLock running(dir.Path(DataName("S05")));
  std::filesystem::remove(dir.Path(DataName("S04")));
  std::filesystem::remove(dir.Path(DataName("S04") + ".session.csv"));
  quorvel::CensusOutcome changed = recheck(U"S08");
  // S02 is read because it changed and S05 because it is new. S01 and S03 are as they were, and
  // S04 is gone, which takes no reading.
  EXPECT_EQ(changed.readAgain, 2u);
  EXPECT_EQ(changed.counted, quorvel::CountedPerLine(Scan().sessions, 4));
  EXPECT_EQ(changed.counted, (std::vector<int>{1, 2, 1, 0}));
  EXPECT_EQ(quorvel::LineWithFewest(changed.counted), 4);
  Write({"S09", 4, 1, ""});
  // value_or turns a missing answer into an empty string, so the check fails instead of reading an
  // empty optional.
  EXPECT_TRUE(recheck(U"S09").taken.value_or("").starts_with("data/s-S09.txt"));

  // By its name with case folded; by its record field, " S06" being S06's.
  EXPECT_TRUE(recheck(U"s03").taken.value_or("").starts_with("data/s-S03.txt"));
  EXPECT_EQ(recheck(U"S07").taken, std::nullopt);
  // Padded on the left to 19 characters, " S06" and "S06" give the same record field, so the data
  // could not tell the two apart although the file names differ.
  Write({" S06", 1});
  // A census of its own, as this one is asked about S06. Nothing changes after it, so the clash is
  // found without reading a file again.
  const quorvel::Census forS06 = quorvel::TakeCensus(reading.study, files, U"S06");
  const quorvel::CensusOutcome s06 = quorvel::RecheckCensus(reading.study, files, forS06, U"S06");
  EXPECT_EQ(s06.readAgain, 0u);
  EXPECT_EQ(s06.taken, std::optional<std::string>("data/s- S06.txt"));
}

}  // namespace
