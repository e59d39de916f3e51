#include "presenter/sessionlog.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "presenter/presentation.h"
#include "screenkit/terminal/signalend.h"
#include "screenkit/text.h"
#include "support/fake_disk.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"
#include "support/session_rows.h"

namespace {

// 2024-03-01 09:30:00 UTC, where the scripted wall clock starts.
constexpr std::int64_t ScriptStartNs = 1709285400'000'000'000;

TEST(SessionLog, FormatsTimesInIso8601WithMillisecondsAndTheOffset) {
  const struct {
    std::int64_t wallNs;
    int offsetSeconds;
    const char* expected;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00.000+00:00"},
      {ScriptStartNs + 1'234'999'999, 0, "2024-03-01T09:30:01.234+00:00"},
      {ScriptStartNs, 5400, "2024-03-01T11:00:00.000+01:30"},
      // The offset carries the day back over midnight and the leap day.
      {ScriptStartNs - 9 * 3600'000'000'000, -5 * 3600, "2024-02-29T19:30:00.000-05:00"},
      {-1'000'000, 0, "1969-12-31T23:59:59.999+00:00"},
      {4102444799'999'000'000, 0, "2099-12-31T23:59:59.999+00:00"},
  };
  for (const auto& c : cases) {
    std::string out(quorvel::IsoTimeLength, '?');
    quorvel::FormatIsoTime(c.wallNs, c.offsetSeconds, out.data());
    EXPECT_EQ(out, c.expected);
  }
}

// Reaction times to the microsecond, rounded half up, never truncated.
TEST(SessionLog, WritesTimesAsMillisecondsWithThreeDecimals) {
  const struct {
    std::int64_t ns;
    const char* expected;
  } cases[] = {
      {812'347'000, "812.347"},  {812'347'499, "812.347"}, {812'347'500, "812.348"},
      {999'999'500, "1000.000"}, {0, "0.000"},             {499, "0.000"},
      {500, "0.001"},            {-1'400, "-0.001"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quorvel::Milliseconds(c.ns), c.expected) << c.ns;
}

TEST(SessionLog, QuotesTextFieldsByTheCsvRules) {
  const struct {
    std::u32string text;
    const char* expected;
  } cases[] = {
      {U"house", "\"house\""},
      {U"", "\"\""},
      {U"a,b", "\"a,b\""},
      {U"say \"hi\"", "\"say \"\"hi\"\"\""},
      {U"#1", "\"#1\""},
      {U"NA", "\"NA\""},
      {U"M\u00e4dchen",
       "\"M\xC3\xA4"
       "dchen\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quorvel::CsvText(c.text), c.expected);
}

TEST(SessionLog, TellsHowARunEnded) {
  EXPECT_EQ(quorvel::HowItEnded({0, {}}), "normal end");
  EXPECT_EQ(quorvel::HowItEnded({255, {}}), "break");
  EXPECT_EQ(quorvel::HowItEnded({101, "Runtime error 101 at 0001:0040.\r\n"}), "error 101");
  EXPECT_EQ(quorvel::HowItEnded({129, {}}), "signal 1");
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Whole runs in-process, on the scripted keyboard and its virtual clock, in
// a time zone 90 minutes east of UTC.
class SessionLogRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = ::getenv("TZ")) savedZone_ = tz;
    ::setenv("TZ", "<+0130>-1:30", 1);
    ::tzset();
    stimuli = dir.Write("stimuli.txt", StimulusBytes);
    square = dir.Write("square.txt", SquareBytes);
    data = dir.Path("data.txt");
    log = data + ".session.csv";
  }

  void TearDown() override {
    if (savedZone_) {
      ::setenv("TZ", savedZone_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // The title key and the set-up up to the first trial: square line 2, then
  // `setUp` (kind, range and subject) as typed.
  void TypeSetUp(const std::string& dataName, const std::string& setUp) {
    backend.Type(" ").Type(stimuli + "\r").Type(square + "\r").Type("2\r").Type(dataName + "\r");
    backend.Type(setUp);
  }

  scripted::RunResult Run() { return scripted::Run(backend, quorvel::RunPresentation); }

  std::vector<std::string> Head(const std::string& response) const {
    return {"# program: quorvel " QUORVEL_VERSION,
            "# started: 2024-03-01T11:00:01.200+01:30",
            "# data file: " + data,
            "# stimulus file: " + stimuli,
            "# stimulus file size: " + std::to_string(StimulusBytes.size()) + " bytes",
            "# stimulus file sha256: " + std::string(StimulusSha256),
            "# square file: " + square,
            "# square file size: " + std::to_string(SquareBytes.size()) + " bytes",
            "# square file sha256: " + std::string(SquareSha256),
            "# square line: 2",
            "# response: " + response,
            "# subject: S07",
            "# terminal: 80 x 25, scripted",
            "trial,stimulus_number,stimulus,response,shown_at,first_key_ms,response_ms,refusals,phase"};
  }

  // Stimuli that a careless CSV reader would break: a comma, quotes, a
  // comment mark and a missing-value mark.
  static constexpr std::string_view StimulusBytes = "a,b\r\nsay \"hi\"\r\n#1\r\nNA\r\n";
  // Line 2 presents #1, NA, a,b, say "hi".
  static constexpr std::string_view SquareBytes = "1 2 4 3\r\n3 4 1 2\r\n2 3 1 4\r\n4 1 3 2\r\n";
  // Their digests, by sha256sum; the square's covers the lines after the one read.
  static constexpr std::string_view StimulusSha256 =
      "f851e5900a3d52ba0ec704156542e5bbb8afecb7043d9668c76304d9de94e76f";
  static constexpr std::string_view SquareSha256 =
      "fca6237ee8c50ee1f9adfb7caed0b3a88bbefb692ed3aeba8471ecb72ed1474c";

  scripted::ScriptedBackend backend;
  support::TempDir dir;
  std::string stimuli, square, data, log;
  std::optional<std::string> savedZone_;
};

TEST_F(SessionLogRun, RecordsWhenEachTrialWasShownAndHowLongItsResponseTook) {
  // The title cycle ends at 1200 ms: trial 1 is shown then, and each trial
  // after the last key of the one before.
  TypeSetUp(data, "i\r0\r9\rS07\r");
  backend.At(1700, U'4').At(1900, U'\r');                                 // trial 1
  backend.At(2100, U'x').At(2200, U'\r').At(2500, U'7').At(2600, U'\r');  // trial 2
  backend.At(2600, U'1').At(2601, U'2').At(3000, U'\r').At(3100, U'3').At(3150, U'\r');
  backend.At(4000, 0).At(4000, 75).At(4300, U'0').At(4310, U'\r');  // trial 4
  backend.Type("q");
  const scripted::RunResult result = Run();
  EXPECT_EQ(result.code, 0) << result.report;
  EXPECT_EQ(result.notices, "");

  std::vector<std::string> expected = Head("integer, from 0 to 9");
  for (const char* row : {
           "1,3,\"#1\",4,2024-03-01T11:00:01.200+01:30,500.000,700.000,0,trial",
           "2,4,\"NA\",7,2024-03-01T11:00:01.900+01:30,200.000,700.000,1,trial",
           // 12 is refused as higher than 9: the first key is the 1.
           "3,1,\"a,b\",3,2024-03-01T11:00:02.600+01:30,0.000,550.000,1,trial",
           // A cursor key is the first key of the response too.
           "4,2,\"say \"\"hi\"\"\",0,2024-03-01T11:00:03.150+01:30,850.000,1160.000,0,trial",
           "# end: normal end at 2024-03-01T11:00:04.310+01:30",
       }) {
    expected.push_back(row);
  }
  EXPECT_EQ(LinesOf(dir.Read("data.txt.session.csv")), expected);
  EXPECT_TRUE(
      sessionrows::RowsMatchRecords(dir.Read("data.txt.session.csv"), dir.Read("data.txt")));
}

TEST_F(SessionLogRun, QuotesTextResponsesAndKeepsRealsAsTheDataFileHasThem) {
  TypeSetUp(data,
            "s\r"
            " S07\r");
  backend.Type("#\r").Type("x,y\r").Type("\"\r").Type("NA\r").Type("q");
  ASSERT_EQ(Run().code, 0);
  EXPECT_TRUE(
      sessionrows::RowsMatchRecords(dir.Read("data.txt.session.csv"), dir.Read("data.txt")));
  const std::vector<std::string> lines = LinesOf(dir.Read("data.txt.session.csv"));
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[10], "# response: text, at most 19 characters");
  const std::vector<std::string> responses = {"\"#\"", "\"x,y\"", "\"\"\"\"", "\"NA\""};
  for (std::size_t k = 0; k < responses.size(); ++k) {
    const std::string& row = lines[14 + k];
    const std::size_t at = row.find(responses[k] + ",2024-");
    EXPECT_NE(at, std::string::npos) << row;
  }

  scripted::ScriptedBackend again;
  again.Type(" ").Type(stimuli + "\r").Type(square + "\r").Type("2\r").Type(data + "\r");
  again.Type("o\r").Type("r\r-1\r1\rS07\r").Type("-0.00001\r0.03125\r1\r-1\r").Type("q");
  ASSERT_EQ(scripted::Run(again, quorvel::RunPresentation).code, 0);
  const std::vector<std::string> real = LinesOf(dir.Read("data.txt.session.csv"));
  ASSERT_EQ(real.size(), 19u) << "the O answer replaced the log along with the data file";
  EXPECT_EQ(real[10], "# response: real, from -1.0000 to 1.0000");
  EXPECT_TRUE(real[14].starts_with("1,3,\"#1\",-0.0000,")) << real[14];
  EXPECT_TRUE(real[15].starts_with("2,4,\"NA\",0.0313,")) << real[15];
}

TEST_F(SessionLogRun, ABreakLeavesARowForEachRecordAndSaysSo) {
  TypeSetUp(data, "i\r0\r9\rS07\r");
  backend.Type("1\r").Type("2\r").At(5000, U'3').At(5100, 3);
  EXPECT_EQ(Run().code, 255);
  EXPECT_EQ(LinesOf(dir.Read("data.txt")).size(), 2u);
  EXPECT_TRUE(
      sessionrows::RowsMatchRecords(dir.Read("data.txt.session.csv"), dir.Read("data.txt")));
  const std::vector<std::string> lines = LinesOf(dir.Read("data.txt.session.csv"));
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_TRUE(lines[14].starts_with("1,3,\"#1\",1,")) << lines[14];
  EXPECT_TRUE(lines[15].starts_with("2,4,\"NA\",2,")) << lines[15];
  EXPECT_EQ(lines[16], "# end: break at 2024-03-01T11:00:05.100+01:30");
}

// The data file is complete and closed at the exit prompt, but the run has
// not ended yet: a break there is no normal end.
TEST_F(SessionLogRun, ABreakAtTheExitPromptIsNoNormalEnd) {
  TypeSetUp(data, "i\r0\r9\rS07\r");
  backend.Type("1\r2\r3\r4\r").At(6000, 3);
  EXPECT_EQ(Run().code, 255);
  EXPECT_TRUE(
      sessionrows::RowsMatchRecords(dir.Read("data.txt.session.csv"), dir.Read("data.txt")));
  const std::vector<std::string> lines = LinesOf(dir.Read("data.txt.session.csv"));
  ASSERT_EQ(lines.size(), 19u);
  EXPECT_EQ(lines[18], "# end: break at 2024-03-01T11:00:06.000+01:30");
}

// A signal ends the run through a hook, which cannot ask for the time zone:
// the log notes its offset from the start, before any row. Two zones, so that
// an offset left over from an earlier log cannot pass for both.
TEST_F(SessionLogRun, ASignalBeforeTheFirstRowWritesTheLocalOffset) {
  const screen::Installed installed(backend);
  const std::pair<const char*, const char*> zones[] = {{"<-05>5", "-05:00"},
                                                       {"<+0130>-1:30", "+01:30"}};
  for (const auto& [zone, offset] : zones) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    const std::string name = std::string("data") + offset + ".txt";
    auto state = std::make_unique<quorvel::PresentationState>();
    state->DataFileName = text::FromUtf8(dir.Write(name, ""));
    quorvel::SessionLog sessionLog;
    sessionLog.Open(*state);
    signalend::RunHooks(15);
    const std::vector<std::string> lines = LinesOf(dir.Read(name + ".session.csv"));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("# end: signal 15 at ")) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(offset)) << lines.back();
  }
}

// The end line a signal writes is synced like every other line of the log,
// through the same file operations, so that it survives a power cut after it.
TEST_F(SessionLogRun, TheEndLineOfASignalIsOnDisk) {
  const screen::Installed installed(backend);
  std::filesystem::create_directory(dir.Path("watched"));
  const std::string name = dir.Write("watched/data.txt", "");
  fakedisk::FakeDisk disk(dir.Path("watched"));
  auto state = std::make_unique<quorvel::PresentationState>();
  state->DataFileName = text::FromUtf8(name);
  quorvel::SessionLog sessionLog;
  sessionLog.Open(*state);
  signalend::RunHooks(15);
  const std::vector<std::string> lines = LinesOf(disk.AfterPowerCut()["data.txt.session.csv"]);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("# end: signal 15 at ")) << lines.back();
}

// The run uses the stimulus file up to its Ctrl-Z; its SHA-256 is taken over
// all of it, 64 MiB here, and a break during that reading ends the run at the
// next block.
TEST_F(SessionLogRun, ABreakWhileAFileIsHashedEndsTheRun) {
  const std::string big = dir.Write("big-stimuli.txt", "a\r\nb\r\n\x1a");
  std::filesystem::resize_file(big, 64 << 20);
  std::filesystem::create_directory(dir.Path("watched"));
  fakedisk::FakeDisk disk(dir.Path("watched"));
  constexpr int BreakAt = 20;
  int lastRead = 0;
  disk.OnRead([&](int n) {
    lastRead = n;
    if (n == BreakAt) backend.At(0, 3);
  });
  backend.Type(" ").Type(big + "\r");
  EXPECT_EQ(Run().code, 255);
  EXPECT_LE(lastRead, BreakAt + 1);
}

TEST_F(SessionLogRun, NoLogBesideADataFileThatIsNotARegularFile) {
  const std::string link = dir.Path("to-null");
  std::filesystem::create_symlink("/dev/null", link);
  TypeSetUp(link, "o\ri\r0\r9\rS07\r");
  backend.Type("1\r2\r3\r4\r").Type("q");
  const scripted::RunResult result = Run();
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.notices, "");
  EXPECT_FALSE(dir.Exists("to-null.session.csv"));
}

TEST_F(SessionLogRun, ALogThatCannotBeWrittenLeavesTheRunAndSaysSoAtTheEnd) {
  std::filesystem::create_directory(log);
  // Warned of as the log that exists, and answered O.
  TypeSetUp(data, "o\ri\r0\r9\rS07\r");
  backend.Type("1\r2\r3\r4\r").Type("q");
  const scripted::RunResult result = Run();
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(LinesOf(dir.Read("data.txt")).size(), 4u);
  EXPECT_EQ(result.notices, "the session log " + log +
                                " not written: is a folder; the run went on without it\n");
}

// An older log of the data file's name is warned of as the data file is, and
// O replaces it by a new file: the file a link there leads to, and a file the
// old log's name shares with another name, keep what they held.
TEST_F(SessionLogRun, AnOlderLogIsReplacedNeverWrittenThroughALinkOrEmptied) {
  const std::string victim = dir.Write("victim.txt", "not a log");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string kept;  // the file that must keep its bytes
  };
  const Case cases[] = {
      {"a symbolic link", [&] { std::filesystem::create_symlink(victim, log); }, "victim.txt"},
      {"a file with a second name",
       [&] {
         dir.Write("data.txt.session.csv", "an older log");
         std::filesystem::create_hard_link(log, dir.Path("older-log.csv"));
       },
       "older-log.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(data);
    std::filesystem::remove(log);
    c.make();
    const std::string before = dir.Read(c.kept);
    scripted::ScriptedBackend fresh;
    backend = std::move(fresh);
    TypeSetUp(data, "o\ri\r0\r9\rS07\r");
    backend.Type("1\r2\r3\r4\r").Type("q");
    const scripted::RunResult result = Run();
    EXPECT_EQ(result.code, 0) << result.report;
    EXPECT_EQ(result.notices, "");
    EXPECT_EQ(dir.Read(c.kept), before);
    EXPECT_FALSE(std::filesystem::is_symlink(log));
    EXPECT_TRUE(sessionrows::RowsMatchRecords(dir.Read("data.txt.session.csv"), dir.Read("data.txt")));
  }
}

// The end line of a signal goes to the log the run holds, not to whatever
// its name leads to by then.
TEST_F(SessionLogRun, TheEndLineOfASignalGoesToTheLogTheRunHolds) {
  const screen::Installed installed(backend);
  const std::string victim = dir.Write("victim.txt", "not a log");
  auto state = std::make_unique<quorvel::PresentationState>();
  state->DataFileName = text::FromUtf8(dir.Write("data.txt", ""));
  quorvel::SessionLog sessionLog;
  sessionLog.Open(*state);
  std::filesystem::rename(log, dir.Path("moved.csv"));
  std::filesystem::create_symlink(victim, log);
  signalend::RunHooks(15);
  EXPECT_EQ(dir.Read("victim.txt"), "not a log");
  const std::vector<std::string> lines = LinesOf(dir.Read("moved.csv"));
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("# end: signal 15 at ")) << lines.back();
}

// However many ways notice the end (a hang-up is a SIGHUP and the terminal's
// end at once), the log has one end line: the first one written.
TEST_F(SessionLogRun, OneEndLineHoweverManyWaysTheEndIsNoticed) {
  const screen::Installed installed(backend);
  const std::function<void(quorvel::SessionLog&)> ends[] = {
      [](quorvel::SessionLog& log) {
        log.End("signal 1");
        signalend::RunHooks(1);
      },
      [](quorvel::SessionLog& log) {
        signalend::RunHooks(1);
        signalend::RunHooks(1);
        log.End("signal 1");
      },
  };
  for (const auto& end : ends) {
    auto state = std::make_unique<quorvel::PresentationState>();
    state->DataFileName = text::FromUtf8(data);
    std::filesystem::remove(log);
    dir.Write("data.txt", "");
    quorvel::SessionLog sessionLog;
    sessionLog.Open(*state);
    end(sessionLog);
    const std::string text = dir.Read("data.txt.session.csv");
    std::size_t endLines = 0;
    for (const std::string& line : LinesOf(text))
      endLines += line.starts_with("# end: ") ? 1 : 0;
    EXPECT_EQ(endLines, 1u) << text;
  }
}

// Time stopped by Ctrl-Z is no part of a response: the times leave it out,
// and a comment line after the trial's row says how long it was. A stop
// outside the trials (here at the exit prompt) is not logged.
TEST_F(SessionLogRun, TimeStoppedDuringATrialIsLeftOutAndTold) {
  TypeSetUp(data, "i\r0\r9\rS07\r");
  backend.At(1700, U'4').At(1900, U'\r');                          // trial 1, shown at 1200
  backend.At(2100, U'7').Stopped(6174).At(8500, U'\r');           // trial 2, shown at 1900
  backend.Stopped(300).At(9000, U'1').At(9100, U'\r');            // trial 3, shown at 8500
  backend.At(9200, U'2').At(9300, U'\r').Stopped(1000).Type("q");  // trial 4, then the exit
  const scripted::RunResult result = Run();
  EXPECT_EQ(result.code, 0) << result.report;
  const std::vector<std::string> lines = LinesOf(dir.Read("data.txt.session.csv"));
  ASSERT_EQ(lines.size(), 21u);
  const std::vector<std::string> trials(lines.begin() + 14, lines.end() - 1);
  EXPECT_EQ(trials, (std::vector<std::string>{
                        "1,3,\"#1\",4,2024-03-01T11:00:01.200+01:30,500.000,700.000,0,trial",
                        "2,4,\"NA\",7,2024-03-01T11:00:01.900+01:30,200.000,426.000,0,trial",
                        "# stopped: trial 2, 6174 ms",
                        // Stopped before its first key: 500 ms less 300.
                        "3,1,\"a,b\",1,2024-03-01T11:00:08.500+01:30,200.000,300.000,0,trial",
                        "# stopped: trial 3, 300 ms",
                        "4,2,\"say \"\"hi\"\"\",2,2024-03-01T11:00:09.100+01:30,100.000,200.000,0,trial",
                    }));
  EXPECT_TRUE(lines.back().starts_with("# end: normal end at ")) << lines.back();
  EXPECT_TRUE(
      sessionrows::RowsMatchRecords(dir.Read("data.txt.session.csv"), dir.Read("data.txt")));
}

}  // namespace
