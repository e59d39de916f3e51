/*
 * Checks how a study file is read and judged, how names and values come out of it, and what a
 * check of the whole study reports. Read writes a text as study.toml in a temporary working folder
 * and reads it back, and tables of cases compare the formatted findings word for word, line
 * numbers included. Later tests go on to the stimulus and square files, to CheckStudy with its
 * exit code and report, and to StationFindings, where system calls are swapped for ones that
 * refuse. Expected line numbers depend on the order in which StudyWith joins its pieces.
 */
#include "study/study.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "presenter/filefacts.h"
#include "screenkit/text.h"
#include "screenkit/textio/fileops.h"
#include "support/temp_dir.h"
#include "support/lines.h"

namespace {

using support::SplitLines;

constexpr std::string_view Files = "stimuli = \"stimuli.txt\"\nsquare = \"square.txt\"\n";
constexpr std::string_view Pattern = "data = \"data/{subject}.txt\"\n";


// A study of the usual files and pattern with `response` lines of its own.
std::string StudyWith(std::string_view response) {
  return std::string(Files) + std::string(response) + std::string(Pattern);
}

// Each case is read as study.toml in a folder of its own, so that the
// findings name it so.
class StudyFileTest : public testing::Test {
 protected:
  // Replaces the study.toml of the call before, so a loop of cases can go on in one folder. Some
  // tests call this just to put the file in place and leave the result unused, as CheckStudy reads
  // the file itself.
  quorvel::StudyReading Read(const std::string& toml) {
    dir.Write("study.toml", toml);
    return quorvel::ReadStudy("study.toml");
  }

  support::TempDir dir;
  // Has to come after dir, whose path it is built from. The bare name study.toml in Read is looked
  // up from this folder, and the findings repeat the name as it was given.
  support::WorkingDirectory cwd{dir.path()};
};

// The integer limits leave room for a second value: lowest may go up to 32766 and highest down to
// -32767, so 32767 is refused as lowest and accepted as highest. Equal bounds are allowed with a
// warning. Keys that belong to another response kind are reported one by one, without a word about
// their values.
TEST_F(StudyFileTest, ReportsEveryFindingWithItsLine) {
  struct Case {
    const char* name;
    std::string toml;
    // In the order in which they are reported; an empty list means that not even a warning is
    // drawn. A finding about a key that is absent has no line number, as there is no line to point
    // to.
    std::vector<std::string> findings;
  };
  // The key list is measured as it is written out: eleven keys take 11 letters, nine times ", "
  // and one " or ", so 11 + 18 + 4 = 33 columns, above the 31 there are. Ten keys take 10 + 16 + 4
  // = 30 and fit. The time limit has to lie above min_rt_ms, which is 100 for a key study that
  // does not set it, so time_limit_ms = 100 by itself is refused, while 1 passes beside min_rt_ms
  // = 0.
  const std::vector<Case> cases = {
      {"an integer study", StudyWith("response = \"integer\"\nlowest = 0\nhighest = 9\n"), {}},
      {"the widest ranges",
       StudyWith("response = \"integer\"\nlowest = -32768\nhighest = 32767\n") + "# a comment\n",
       {}},
      {"a real study with integer and float bounds",
       StudyWith("response = \"real\"\nlowest = -99999.9999\nhighest = 99_999.9999\n"),
       {}},
      {"a text study", StudyWith("response = \"text\"\n"), {}},
      {"a key study, case kept", StudyWith("response = \"key\"\nkeys = \"fjFJé\"\n"), {}},
      {"nothing at all",
       "",
       {"study.toml: error: no stimuli: the stimulus file's name is needed",
        "study.toml: error: no square: the square file's name is needed",
        "study.toml: error: no response: the response kind (real, integer, text or key) is needed",
        "study.toml: error: no data: the pattern of the data files' names is needed"}},
      {"an unknown key",
       StudyWith("response = \"text\"\nhihgest = 9\n"),
       {"study.toml:4: error: unknown key \"hihgest\"; a study has stimuli, square, response, "
        "lowest, highest, keys, data, fixation_ms, gap_ms, min_rt_ms, time_limit_ms, "
        "repeat_ms, instructions, practice, scale, rest_every, closing, [texts] and [web]"}},
      {"a table is no key of a study",
       StudyWith("response = \"text\"\n") + "[more]\nx = 1\n",
       {"study.toml:5: error: unknown key \"more\"; a study has stimuli, square, response, "
        "lowest, highest, keys, data, fixation_ms, gap_ms, min_rt_ms, time_limit_ms, "
        "repeat_ms, instructions, practice, scale, rest_every, closing, [texts] and [web]"}},
      {"wrong types",
       "stimuli = 3\nsquare = [\"a\"]\nresponse = true\ndata = 1979-05-27\n",
       {"study.toml:1: error: stimuli is an integer; the stimulus file's name is a string",
        "study.toml:2: error: square is an array; the square file's name is a string",
        "study.toml:3: error: response is a boolean; the response kind (real, integer, text or "
        "key) is a string",
        "study.toml:4: error: data is a date or time; the pattern of the data files' names is a "
        "string"}},
      {"an empty name",
       "stimuli = \"\"\n" + std::string(Files.substr(Files.find('\n') + 1)) +
           "response = \"text\"\n" + std::string(Pattern),
       {"study.toml:1: error: stimuli is empty"}},
      {"no such response kind",
       StudyWith("response = \"Integer\"\n"),
       {"study.toml:3: error: response \"Integer\" is no response kind: real, integer, text or "
        "key"}},
      {"keys that belong to other kinds",
       StudyWith("response = \"text\"\nlowest = 1\nhighest = 2\nkeys = \"fj\"\n"),
       {"study.toml:4: error: lowest belongs to real and integer responses, not to text",
        "study.toml:5: error: highest belongs to real and integer responses, not to text",
        "study.toml:6: error: keys belongs to key responses, not to text"}},
      {"keys for an integer response",
       StudyWith("response = \"integer\"\nlowest = 1\nhighest = 2\nkeys = \"fj\"\n"),
       {"study.toml:6: error: keys belongs to key responses, not to integer"}},
      {"a range without its bounds",
       StudyWith("response = \"integer\"\n"),
       {"study.toml: error: no lowest: integer responses need their lowest value",
        "study.toml: error: no highest: integer responses need their highest value"}},
      {"integer bounds out of the dialogs' ranges",
       StudyWith("response = \"integer\"\nlowest = 32767\nhighest = 32768\n"),
       {"study.toml:4: error: lowest 32767 is above 32766",
        "study.toml:5: error: highest 32768 is above 32767"}},
      {"integer bounds below the dialogs' ranges",
       StudyWith("response = \"integer\"\nlowest = -32769\nhighest = -32768\n"),
       {"study.toml:4: error: lowest -32769 is below -32768",
        "study.toml:5: error: highest -32768 is below -32767"}},
      {"an integer highest below the lowest",
       StudyWith("response = \"integer\"\nlowest = 5\nhighest = 4\n"),
       {"study.toml:5: error: highest 4 is below lowest 5"}},
      {"an integer bound that is not an integer",
       StudyWith("response = \"integer\"\nlowest = 0.0\nhighest = \"9\"\n"),
       {"study.toml:4: error: lowest is a floating-point number; integer responses need an "
        "integer",
        "study.toml:5: error: highest is a string; integer responses need an integer"}},
      {"one integer allowed",
       StudyWith("response = \"integer\"\nlowest = 3\nhighest = 3\n"),
       {"study.toml:5: warning: highest equals lowest: 3 is the only response a trial takes"}},
      {"real bounds out of the dialogs' range",
       StudyWith("response = \"real\"\nlowest = -100000\nhighest = 100000.5\n"),
       {"study.toml:4: error: lowest -100000 is below -99999.9999",
        "study.toml:5: error: highest 100000.5 is above 99999.9999"}},
      {"a real highest below the lowest, and not-a-number",
       StudyWith("response = \"real\"\nlowest = 0.5\nhighest = 0.25\n"),
       {"study.toml:5: error: highest 0.25 is below lowest 0.5"}},
      {"a real bound that is no number",
       StudyWith("response = \"real\"\nlowest = nan\nhighest = inf\n"),
       {"study.toml:4: error: lowest is nan; real responses need a number",
        "study.toml:5: error: highest inf is above 99999.9999"}},
      {"a key response without keys",
       StudyWith("response = \"key\"\n"),
       {"study.toml: error: no keys: the keys that answer is needed"}},
      {"keys: one twice",
       StudyWith("response = \"key\"\nkeys = \"fjf\"\n"),
       {"study.toml:4: error: keys holds \"f\" twice"}},
      {"keys: a blank",
       StudyWith("response = \"key\"\nkeys = \"f j\"\n"),
       {"study.toml:4: error: keys holds a blank (character 2)"}},
      {"keys: a control character",
       StudyWith("response = \"key\"\nkeys = \"f\\u0007\"\n"),
       {"study.toml:4: error: keys holds a control character (character 2)"}},
      {"keys: a combining mark",
       StudyWith("response = \"key\"\nkeys = \"e\\u0301\"\n"),
       {"study.toml:4: error: keys holds a combining mark (character 2)"}},
      {"keys: a format character",
       StudyWith("response = \"key\"\nkeys = \"f\\u200bj\"\n"),
       {"study.toml:4: error: keys holds a format character (character 2)"}},
      {"keys: too many",
       StudyWith("response = \"key\"\nkeys = \"abcdefghijklmnopqrstu\"\n"),
       {"study.toml:4: error: keys holds 21 characters; at most 20 keys can answer"}},
      {"keys: empty",
       StudyWith("response = \"key\"\nkeys = \"\"\n"),
       {"study.toml:4: error: keys is empty"}},
      {"keys whose list is wider than the response box",
       StudyWith("response = \"key\"\nkeys = \"abcdefghijk\"\n"),
       {"study.toml:4: error: keys make the list \"a, b, c, d, e, f, g, h, i, j or k\" of 33 "
        "columns; the response box shows 31"}},
      {"the widest list of keys that fits", StudyWith("response = \"key\"\nkeys = \"abcdefghij\"\n"),
       {}},
      {"trial timing at its bounds",
       StudyWith("response = \"key\"\nkeys = \"fj\"\nfixation_ms = 10000\ngap_ms = 0\n"
                 "min_rt_ms = 0\ntime_limit_ms = 1\nrepeat_ms = 200\n"),
       {}},
      {"trial timing beyond its bounds",
       StudyWith("response = \"key\"\nkeys = \"fj\"\nfixation_ms = 10001\ngap_ms = -1\n"
                 "min_rt_ms = 10001\ntime_limit_ms = 60001\nrepeat_ms = 19\n"),
       {"study.toml:5: error: fixation_ms 10001 is above 10000",
        "study.toml:6: error: gap_ms -1 is below 0",
        "study.toml:7: error: min_rt_ms 10001 is above 10000",
        "study.toml:8: error: time_limit_ms 60001 is above 60000",
        "study.toml:9: error: repeat_ms 19 is below 20"}},
      {"a time limit no key could meet",
       StudyWith("response = \"key\"\nkeys = \"fj\"\ntime_limit_ms = 100\n"),
       {"study.toml:5: error: time_limit_ms 100 is not above min_rt_ms 100: no key could answer "
        "in time"}},
      {"timing that is no integer",
       StudyWith("response = \"text\"\ngap_ms = 0.5\nfixation_ms = \"500\"\n"),
       {"study.toml:4: error: gap_ms is a floating-point number; it is a number of "
        "milliseconds, an integer",
        "study.toml:5: error: fixation_ms is a string; it is a number of milliseconds, an "
        "integer"}},
      {"key timing in a study of typed responses",
       StudyWith("response = \"integer\"\nlowest = 0\nhighest = 9\nfixation_ms = 500\n"
                 "min_rt_ms = 0\ntime_limit_ms = 900\nrepeat_ms = 60\n"),
       {"study.toml:7: error: min_rt_ms belongs to key responses, not to integer",
        "study.toml:8: error: time_limit_ms belongs to key responses, not to integer",
        "study.toml:9: error: repeat_ms belongs to key responses, not to integer"}},
      {"a pattern without {subject}",
       std::string(Files) + "response = \"text\"\ndata = \"data/all.txt\"\n",
       {"study.toml:4: error: data \"data/all.txt\": no {subject}: every subject would get the "
        "same file"}},
      {"{subject} twice",
       std::string(Files) + "response = \"text\"\ndata = \"{subject}/{subject}.txt\"\n",
       {"study.toml:4: error: data \"{subject}/{subject}.txt\": {subject} more than once"}},
      {"{subject} in a folder's name",
       std::string(Files) + "response = \"text\"\ndata = \"data/{subject}/s.txt\"\n",
       {"study.toml:4: error: data \"data/{subject}/s.txt\": {subject} stands in a folder's "
        "name; it belongs in the file's name"}},
      {"another placeholder",
       std::string(Files) + "response = \"text\"\ndata = \"{date}/{subject}.txt\"\n",
       {"study.toml:4: error: data \"{date}/{subject}.txt\": {date} is no placeholder; {subject} "
        "is the only one"}},
      {"a lone brace",
       std::string(Files) + "response = \"text\"\ndata = \"{subject}}.txt\"\n",
       {"study.toml:4: error: data \"{subject}}.txt\": a brace outside {subject}"}},
      {"names that start with a dot",
       std::string(Files) + "response = \"text\"\ndata = \"data/.{subject}\"\n",
       {"study.toml:4: error: data \"data/.{subject}\": the names would start with '.', which "
        "marks files that are no data files"}},
      {"names of session logs",
       std::string(Files) + "response = \"text\"\ndata = \"{subject}.session.csv\"\n",
       {"study.toml:4: error: data \"{subject}.session.csv\": the names would end in "
        ".session.csv, which marks session logs"}},
      {"a pattern that names the stimulus and the study file",
       std::string(Files) + "response = \"text\"\ndata = \"{subject}\"\n",
       {"study.toml:4: error: data \"{subject}\" matches the stimulus file stimuli.txt, which "
        "would be taken for a subject's data file",
        "study.toml:4: error: data \"{subject}\" matches the square file square.txt, which would "
        "be taken for a subject's data file",
        "study.toml:4: error: data \"{subject}\" matches the study file study.toml, which would "
        "be taken for a subject's data file"}},
      {"not TOML",
       std::string(Files) + "response = \"text\n",
       {"study.toml:3: error: not valid TOML: unescaped control characters other than TAB "
        "(U+0009) are explicitly prohibited (column 17)"}},
      {"not TOML, where the parser saw a line end",
       std::string(Files) + "response = \"real\"\nlowest = -i\nnf\n",
       {"study.toml:4: error: not valid TOML: expected 'inf', saw '-i\\n' (column 12)"}},
      {"control characters where a finding quotes the file: as TOML writes them",
       std::string(Files) + "\"a\\nb\" = 1\nresponse = \"te\\txt\"\n" +
           "data = \"d/{subject}{x\\u0007}\"\n",
       {"study.toml:3: error: unknown key \"a\\nb\"; a study has stimuli, square, response, "
        "lowest, highest, keys, data, fixation_ms, gap_ms, min_rt_ms, time_limit_ms, "
        "repeat_ms, instructions, practice, scale, rest_every, closing, [texts] and [web]",
        "study.toml:4: error: response \"te\\txt\" is no response kind: real, integer, text or "
        "key",
        "study.toml:5: error: data \"d/{subject}{x\\u0007}\": {x\\u0007} is no placeholder; "
        "{subject} is the only one"}},
      {"a NUL in a name, where the system would end it",
       "stimuli = \"stimuli.txt\\u0000.bak\"\nsquare = \"square.txt\"\nresponse = \"text\"\n"
       "data = \"d/{subject}\\u0000.txt\"\n",
       {"study.toml:1: error: stimuli holds a NUL character (\\u0000), which no file's name can "
        "hold",
        "study.toml:4: error: data holds a NUL character (\\u0000), which no file's name can "
        "hold"}},
      {"a key given twice",
       StudyWith("response = \"text\"\nresponse = \"key\"\n"),
       {"study.toml:4: error: not valid TOML: cannot redefine existing string 'response' "
        "(column 12)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const quorvel::StudyReading reading = Read(c.toml);
    // failure is for a file that could not be read. A text that is not TOML was read and gives a
    // finding with its line, so failure stays empty in these cases.
    EXPECT_EQ(reading.failure, "");
    EXPECT_EQ(SplitLines(quorvel::FormatStudyFindings(reading)), c.findings);
    // Warnings alone must leave HasErrors false, so the expected value is drawn from the text of
    // the findings: the case of equal bounds has a line, but no error among its lines.
    const bool errors = std::any_of(c.findings.begin(), c.findings.end(), [](const auto& line) {
      return line.find(": error: ") != std::string::npos;
    });
    EXPECT_EQ(reading.HasErrors(), errors);
  }
}

// [web], which quorvel-web reads: every key optional, each checked for its
// type and range, open enrolment only with the parameter that brings the ID.
TEST_F(StudyFileTest, ReadsTheWebTable) {
  const std::string study = StudyWith("response = \"text\"\n");  // 4 lines
  struct Case {
    const char* name;
    std::string web;
    std::vector<std::string> findings;
  };
  const std::vector<Case> cases = {
      {"nothing of it", "", {}},
      {"an empty table", "[web]\n", {}},
      {"an unknown key", "[web]\ntitel = \"x\"\n",
       {"study.toml:6: error: unknown key \"titel\" in web; web has title, complete_url, open, "
        "id_parameter, reconnect_s, max_sessions, idle_s and start_s"}},
      {"not a table", "web = 1\n", {"study.toml:5: error: web is an integer; web is a table"}},
      {"open without its parameter", "[web]\nopen = true\n",
       {"study.toml:5: error: web.open needs web.id_parameter, the query parameter that brings "
        "the platform's ID"}},
      {"a completion address that is no web address", "[web]\ncomplete_url = \"javascript:x\"\n",
       {"study.toml:6: error: web.complete_url is no http:// or https:// address"}},
      {"a control character in the title", "[web]\ntitle = \"a\\u0007b\"\n",
       {"study.toml:6: error: web.title holds a control character"}},
      {"numbers out of range and of the wrong type",
       "[web]\nmax_sessions = 0\nreconnect_s = 86401\nidle_s = 1.5\nopen = \"yes\"\n",
       {"study.toml:6: error: web.max_sessions is no whole number from 1 to 10000",
        "study.toml:7: error: web.reconnect_s is no whole number from 1 to 86400",
        "study.toml:8: error: web.idle_s is no whole number from 1 to 86400",
        "study.toml:9: error: web.open is a string; it is true or false"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The table goes behind the study's other lines because in TOML the keys after a table header
    // belong to that table; put in front, it would swallow response and data.
    EXPECT_EQ(SplitLines(quorvel::FormatStudyFindings(Read(study + c.web))), c.findings);
  }
  const quorvel::StudyReading reading =
      Read(study + "[web]\ntitle = \"Ratings\"\ncomplete_url = \"https://example.org/done?cc=1\"\n"
                   "open = true\nid_parameter = \"PROLIFIC_PID\"\nreconnect_s = 30\n"
                   "max_sessions = 10\nidle_s = 600\nstart_s = 300\n");
  // Values are compared below, so a study with errors ends the test here and shows its findings.
  ASSERT_FALSE(reading.HasErrors()) << quorvel::FormatStudyFindings(reading);
  const quorvel::StudyWeb& web = reading.study.web;
  EXPECT_EQ(web.title, "Ratings");
  EXPECT_EQ(web.completeUrl, "https://example.org/done?cc=1");
  EXPECT_TRUE(web.open);
  EXPECT_EQ(web.idParameter, "PROLIFIC_PID");
  // The four numbers are compared as one list, so a failure shows them together. Each differs from
  // the default of its key checked below, so a key that was read but not stored would show.
  EXPECT_EQ(std::vector<int>({web.reconnectSeconds, web.maxSessions, web.idleSeconds, web.startSeconds}),
            std::vector<int>({30, 10, 600, 300}));
  // A study without [web] still carries numbers to work with, not zeros.
  const quorvel::StudyWeb defaults = Read(study).study.web;
  EXPECT_EQ(std::vector<int>({defaults.reconnectSeconds, defaults.maxSessions, defaults.idleSeconds,
                              defaults.startSeconds}),
            std::vector<int>({60, 64, 1800, 600}));
}

TEST_F(StudyFileTest, KeepsWhatTheStudySays) {
  // Just the study file is made here, not the files it names: ReadStudy takes those names without
  // needing the files to exist. Opening them is left to ReadStudyFiles.
  std::filesystem::create_directories(dir.Path("studies/lab"));
  dir.Write("studies/lab/study.toml",
            "stimuli = \"../stimuli.txt\"\nsquare = \"/abs/square.txt\"\nresponse = \"real\"\n"
            "lowest = -1\nhighest = 2.5\ndata = \"out/{subject}-a.txt\"\n");
  // The path has folders in it, so that names counted from the study's folder can be told from
  // names counted from the working folder.
  quorvel::StudyReading reading = quorvel::ReadStudy("studies/lab/study.toml");
  ASSERT_FALSE(reading.HasErrors()) << quorvel::FormatStudyFindings(reading);
  // Three separate flags, so that one part of a study can be usable while another is not; with no
  // errors they are set together.
  EXPECT_TRUE(reading.filesKnown && reading.responseKnown && reading.patternKnown);
  const quorvel::Study& study = reading.study;
  // The name is joined to the study's folder as it stands, with the ".." unresolved. The absolute
  // name of the square file gets nothing in front.
  EXPECT_EQ(study.stimuli, "studies/lab/../stimuli.txt");
  EXPECT_EQ(study.square, "/abs/square.txt");
  EXPECT_EQ(study.response, quorvel::ResponseKind::Real);
  // Written as the integer -1 in the TOML text; the bounds of a real study take integers as well
  // as fractions.
  EXPECT_EQ(study.realLow, -1.0);
  EXPECT_EQ(study.realHigh, 2.5);
  // The pattern is kept as written, without the study's folder; DataFileName adds the folder when
  // it makes a name, and DataFileNameInStudy leaves it off.
  EXPECT_EQ(study.dataPattern, "out/{subject}-a.txt");
  EXPECT_EQ(quorvel::DataFileName(study, U"S07"), "studies/lab/out/S07-a.txt");
  EXPECT_EQ(quorvel::DataFileNameInStudy(study, U"S07"), "out/S07-a.txt");
  // The ID is held as UTF-32 and goes into the file name as UTF-8.
  EXPECT_EQ(quorvel::DataFileName(study, U"Zoë"), "studies/lab/out/Zoë-a.txt");
  EXPECT_EQ(quorvel::DataFolder(study), "studies/lab/out");
  // The lock lies in the data folder under a name that starts with a dot. Patterns whose names
  // would start with a dot are refused, so it cannot be taken for a data file.
  EXPECT_EQ(quorvel::StudyLockFile(study), "studies/lab/out/.quorvel.lock");
  // The way back from DataFileName: the fixed parts of the pattern are cut off and what remains is
  // the subject. Here nothing stands before {subject} and "-a.txt" after it, so "a-b-a.txt" gives
  // "a-b", and a name that does not end that way gives no subject.
  EXPECT_EQ(quorvel::SubjectOfName(study, "S07-a.txt"), U"S07");
  EXPECT_EQ(quorvel::SubjectOfName(study, "a-b-a.txt"), U"a-b");
  EXPECT_EQ(quorvel::SubjectOfName(study, "-a.txt"), std::nullopt) << "no subject";
  EXPECT_EQ(quorvel::SubjectOfName(study, "S07-a.txt.session.csv"), std::nullopt);
  EXPECT_EQ(quorvel::SubjectOfName(study, "S07.txt"), std::nullopt);

  // A study beside the working folder: its names as written.
  dir.Write("study.toml", StudyWith("response = \"key\"\nkeys = \"fj\"\n"));
  // The same object is filled again, so what is checked from here on comes from the second study.
  // With no folder in its path the names get no prefix.
  reading = quorvel::ReadStudy("study.toml");
  ASSERT_FALSE(reading.HasErrors()) << quorvel::FormatStudyFindings(reading);
  EXPECT_EQ(reading.study.stimuli, "stimuli.txt");
  EXPECT_EQ(reading.study.keys, U"fj");
  EXPECT_EQ(quorvel::DataFolder(reading.study), "data");
  // A key study's timing by default: anticipations refused, no limit.
  EXPECT_EQ(reading.study.minResponseMs, 100);
  EXPECT_EQ(reading.study.timeLimitMs, 0);
  EXPECT_EQ(reading.study.repeatMs, 60);
  EXPECT_EQ(reading.study.gapMs, 0);
  EXPECT_EQ(reading.study.fixationMs, 0);

  dir.Write("study.toml", StudyWith("response = \"key\"\nkeys = \"fj\"\nmin_rt_ms = 150\n"
                                    "time_limit_ms = 2000\nrepeat_ms = 40\ngap_ms = 700\n"
                                    "fixation_ms = 300\n"));
  reading = quorvel::ReadStudy("study.toml");
  ASSERT_FALSE(reading.HasErrors()) << quorvel::FormatStudyFindings(reading);
  // None of these five numbers is the default checked above, so a key that was ignored would be
  // noticed.
  EXPECT_EQ(reading.study.minResponseMs, 150);
  EXPECT_EQ(reading.study.timeLimitMs, 2000);
  EXPECT_EQ(reading.study.repeatMs, 40);
  EXPECT_EQ(reading.study.gapMs, 700);
  EXPECT_EQ(reading.study.fixationMs, 300);
}

TEST_F(StudyFileTest, TellsWhyAStudyCannotBeRead) {
  std::filesystem::create_directory(dir.Path("folder.toml"));
  const std::pair<const char*, const char*> cases[] = {
      {"missing.toml", "no such file"},
      {"nowhere/study.toml", "no such folder"},
      {"folder.toml", "is a folder, not a file"},
  };
  // The reason comes without the path. HasErrors is true as well, so a caller that asks nothing
  // else does not take an unread study for a good one.
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    const quorvel::StudyReading reading = quorvel::ReadStudy(path);
    EXPECT_EQ(reading.failure, reason);
    EXPECT_TRUE(reading.HasErrors());
  }
  // 70 KiB of "#" is one long comment and valid TOML, so the size is what gets it refused.
  dir.Write("huge.toml", std::string(70 * 1024, '#'));
  EXPECT_EQ(quorvel::ReadStudy("huge.toml").failure, "larger than 64 KiB: not a study file");
}

TEST_F(StudyFileTest, ReadsTheStudysFilesAsARunDoes) {
  // Five stimuli: a run offers ten lines; line 3 holds a number outside 1 to
  // 5, line 4 too few numbers; the file ends after line 6.
  const std::string stimuli = "a\r\nb\r\nc\r\nd\r\nthis one is longer than 19\r\n";
  const std::string square =
      "1 2 5 3 4\r\n2 3 1 4 5  \r\n3 4 2 5 6\r\n4 5 3\r\n5 1 4 2 3\r\n\t1 2 3 4 5\x1a junk";
  dir.Write("stimuli.txt", stimuli);
  dir.Write("square.txt", square);
  const quorvel::StudyReading reading = Read(StudyWith("response = \"text\"\n"));
  std::string failure;
  const std::optional<quorvel::StudyFiles> files = quorvel::ReadStudyFiles(reading.study, failure);
  ASSERT_TRUE(files) << failure;
  // A stimulus is cut to 19 characters: "this one is longer " keeps its last blank and loses "than
  // 19".
  EXPECT_EQ(files->stimuli,
            (std::vector<std::u32string>{U"a", U"b", U"c", U"d", U"this one is longer "}));
  const std::vector<std::vector<int>> lines = {
      {1, 2, 5, 3, 4}, {2, 3, 1, 4, 5}, {}, {}, {5, 1, 4, 2, 3}, {1, 2, 3, 4, 5}, {}, {}, {}, {}};
  EXPECT_EQ(files->lines, lines);
  // Digests are over the raw bytes: the stimulus that was cut goes in whole, and so does the
  // square's junk after 0x1A.
  EXPECT_EQ(files->stimuliSha256, quorvel::Sha256Hex(stimuli));
  EXPECT_EQ(files->squareSha256, quorvel::Sha256Hex(square));

  // The filler string is replaced from its start to its end by what the lambda returns: 86 lines
  // of one stimulus each, one more than the 85 a study may have.
  const std::pair<std::string, std::string> failures[] = {
      {"", "stimuli.txt: no stimuli"},
      {std::string(86 * 3, 's')
           .replace(0, std::string::npos,
                    [] {
                      std::string lines;
                      for (int k = 0; k < 86; ++k)
                        lines += "s\r\n";
                      return lines;
                    }()),
       "stimuli.txt: more than 85 stimuli"},
  };
  // failure still holds the text of the pass before, so comparing it after each call shows that a
  // failing read sets it anew.
  for (const auto& [bytes, expected] : failures) {
    dir.Write("stimuli.txt", bytes);
    EXPECT_FALSE(quorvel::ReadStudyFiles(reading.study, failure));
    EXPECT_EQ(failure, expected);
  }
  std::filesystem::remove(dir.Path("square.txt"));
  // The last case left 86 stimuli in the file. With good ones back in place, the missing square
  // file is the one reason left to fail.
  dir.Write("stimuli.txt", stimuli);
  EXPECT_FALSE(quorvel::ReadStudyFiles(reading.study, failure));
  EXPECT_EQ(failure, "square.txt: no such file");
}

TEST_F(StudyFileTest, CheckGivesTheStudysFindingsThenTheFiles) {
  // In this small square 1 precedes 2 once and 2 precedes 1 once, and each number stands once in
  // each column. The files therefore draw no finding, and the total in the summary shows the
  // study's own.
  dir.Write("stimuli.txt", "house\r\ncat\r\n");
  dir.Write("square.txt", "1 2\r\n2 1\r\n");
  Read(StudyWith("response = \"integer\"\nlowest = 3\nhighest = 3\n"));
  // The code is 0 with nothing worse than warnings, 1 with errors, and 2 when a file could not be
  // read. With code 2 the reason is in trouble, and the report keeps just the findings made so
  // far, without a summary.
  quorvel::CheckOutcome outcome = quorvel::CheckStudy("study.toml");
  EXPECT_EQ(outcome.code, 0) << "warnings allowed";
  EXPECT_EQ(outcome.report,
            "study.toml:5: warning: highest equals lowest: 3 is the only response a trial takes\n"
            "2 stimuli; square of 2 lines, each usable; digram-balanced and Latin; 1 warning\n");
  EXPECT_EQ(outcome.trouble, "");

  // The files' findings count too; a long name draws no warning, as no
  // dialog takes it.
  const std::string longName = "stimuli-of-the-spring-term-experiment-2024.txt";
  dir.Write(longName, "house\r\nhouse\r\n");
  Read("stimuli = \"" + longName + "\"\nsquare = \"square.txt\"\nresponse = \"text\"\n" +
       std::string(Pattern));
  outcome = quorvel::CheckStudy("study.toml");
  EXPECT_EQ(outcome.code, 0);
  // The warning bears the name and line of the stimulus file, not of study.toml, and is counted in
  // the same total. Repeated stimuli still count one by one: two lines, two stimuli.
  EXPECT_EQ(outcome.report, longName + ":2: warning: the same stimulus as line 1: \"house\"\n" +
                                "2 stimuli; square of 2 lines, each usable; digram-balanced and "
                                "Latin; 1 warning\n");

  // A study with errors still has its files checked where it names them.
  Read(StudyWith("response = \"integer\"\nlowest = 5\nhighest = 4\n"));
  outcome = quorvel::CheckStudy("study.toml");
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.report,
            "study.toml:5: error: highest 4 is below lowest 5\n"
            "2 stimuli; square of 2 lines, each usable; digram-balanced and Latin; 1 error\n");

  Read("response = \"text\"\n" + std::string(Pattern));
  outcome = quorvel::CheckStudy("study.toml");
  EXPECT_EQ(outcome.code, 1);
  // With neither file named there is nothing to measure, so this sentence stands where the summary
  // would. The code is 1 because of the two missing names, not 2, as no read was tried.
  EXPECT_EQ(SplitLines(outcome.report).back(), "stimulus and square files not checked");

  // A file the study names that cannot be read: exit code 2, the study's
  // findings kept.
  std::filesystem::remove(dir.Path("square.txt"));
  // Equal bounds again, for a study with exactly one finding of its own, so that the report can be
  // seen to keep it although the check breaks off.
  Read(StudyWith("response = \"integer\"\nlowest = 3\nhighest = 3\n"));
  outcome = quorvel::CheckStudy("study.toml");
  EXPECT_EQ(outcome.code, 2);
  EXPECT_EQ(outcome.trouble, "square.txt: no such file");
  EXPECT_EQ(SplitLines(outcome.report).size(), 1u);

  outcome = quorvel::CheckStudy("none.toml");
  EXPECT_EQ(outcome.code, 2);
  EXPECT_EQ(outcome.trouble, "none.toml: no such file");
}

// The user's rights as the file table reports them, for a test run as root:
// the paths refused each call, and the error a lock gets.
std::string refusedAccess;
// The functions below keep the signatures of the calls they stand for, which leaves no parameter
// for a case's wishes, so those lie in these variables. Paths are compared as text: "data" does
// not refuse "./data", so a case has to spell the path as the checking code passes it.
std::string refusedOpen;
int lockError = 0;
// Fails as the system call does, with -1 and the reason in errno, and hands other paths to the
// real call, so the rest of a case runs on the real file system.
int RefusingAccess(int folder, const char* path, int mode, int flags) {
  if (path == refusedAccess) {
    errno = EACCES;
    return -1;
  }
  return ::faccessat(folder, path, mode, flags);
}
// mode has a fixed place here, where open itself takes it as a variable argument; the system looks
// at it when a file is created.
int RefusingOpen(const char* path, int flags, mode_t mode) {
  if (path == refusedOpen) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, mode);
}
// Works by error and not by path: while lockError is set, no lock succeeds, which is how a share
// without locks behaves.
int RefusingLock(int fd, int operation) {
  if (lockError != 0) {
    errno = lockError;
    return -1;
  }
  return ::flock(fd, operation);
}

// What keeps this user from running the study here, found without making
// anything; a station running (holding the lock) is no such thing.
TEST_F(StudyFileTest, TheCheckFindsWhatStandsInTheRunningUsersWay) {
  const std::string files = "stimuli = \"s.txt\"\nsquare = \"q.txt\"\nresponse = \"text\"\n";
  struct Case {
    const char* what;
    // Called after the folder and the refusals are cleared, so it sets up just what its own case
    // needs.
    std::function<void(support::TempDir&)> make;
    std::string pattern;
    std::vector<std::string> findings;
  };
  // 230 characters from the pattern and 19 from the ID make 249 bytes; the longest name made from
  // them has 28 more and reaches 277, above 255. With 180 an ASCII ID gives 180 + 19 + 28 = 227
  // and fits, but 19 characters of four UTF-8 bytes give 180 + 76 + 28 = 284. That depends on the
  // ID, so the second case is a warning and the first an error.
  const std::string x230(230, 'x');
  // For data/new neither folder exists, so the nearest one that does, ".", has to be writable;
  // refusing that one is enough to stop both from being made. A folder that can still be made is
  // no finding.
  const std::vector<Case> cases = {
      {"a folder still to be made", [](support::TempDir&) {}, "data/{subject}.txt", {}},
      {"a data folder that is a file", [](support::TempDir& d) { d.Write("data", ""); },
       "data/{subject}.txt", {"study.toml:4: error: data folder data is not a folder"}},
      {"a data folder this user cannot write",
       [](support::TempDir& d) {
         std::filesystem::create_directory(d.Path("data"));
         refusedAccess = "data";
       },
       "data/{subject}.txt",
       {"study.toml:4: error: data folder data is not writable by this user: Permission denied"}},
      {"a data folder that cannot be made",
       [](support::TempDir&) { refusedAccess = "."; }, "data/new/{subject}.txt",
       {"study.toml:4: error: data folder data/new cannot be made by this user: . is not "
        "writable: Permission denied"}},
      {"a lock file that is a folder",
       [](support::TempDir& d) { std::filesystem::create_directories(d.Path("data/.quorvel.lock")); },
       "data/{subject}.txt",
       {"study.toml:4: error: lock file data/.quorvel.lock is a folder, not a regular file"}},
      {"a lock file this user cannot open",
       [](support::TempDir& d) {
         std::filesystem::create_directory(d.Path("data"));
         d.Write("data/.quorvel.lock", "");
         refusedOpen = "data/.quorvel.lock";
       },
       "data/{subject}.txt",
       {"study.toml:4: error: lock file data/.quorvel.lock cannot be opened by this user: "
        "Permission denied"}},
      {"a lock file on a share without locks",
       [](support::TempDir& d) {
         std::filesystem::create_directory(d.Path("data"));
         d.Write("data/.quorvel.lock", "");
         // ENOLCK says that locks are not to be had at all, unlike EWOULDBLOCK, which says that
         // somebody else holds this one and is no obstacle.
         lockError = ENOLCK;
       },
       "data/{subject}.txt",
       {"study.toml:4: error: lock file data/.quorvel.lock cannot be locked: No locks available"}},
      {"names too long for the file system", [](support::TempDir&) {}, "data/" + x230 + "{subject}",
       {"study.toml:4: error: the names of a 19-character ID's files reach 277 bytes; the file "
        "system of . takes 255"}},
      {"names too long for IDs outside ASCII", [](support::TempDir&) {},
       "data/" + std::string(180, 'x') + "{subject}",
       {"study.toml:4: warning: the names of a 19-character ID of characters outside ASCII reach "
        "up to 284 bytes; the file system of . takes 255"}},
  };
  // A copy of the system's table with three calls exchanged; the others still reach the system.
  fileops::Operations table = fileops::System();
  table.faccessat = RefusingAccess;
  table.open = RefusingOpen;
  table.flock = RefusingLock;
  // Install hands back the table that was in force, which has to be put back after the loop. The
  // loop uses EXPECT for its checks, since a fatal assertion would leave the test with the
  // refusing calls still in place for the tests after it.
  const fileops::Operations saved = fileops::Install(table);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder, lock file or refusal left from the case before would give this one findings that
    // are not its own.
    std::filesystem::remove_all(dir.Path("data"));
    refusedAccess.clear();
    refusedOpen.clear();
    lockError = 0;
    c.make(dir);
    const quorvel::StudyReading reading =
        Read(files + "data = \"" + c.pattern + "\"\n");
    // Taken after study.toml is written, so the comparison below covers StationFindings alone.
    const auto before = support::FolderContents(dir.path());
    std::vector<std::string> lines;
    for (const findings::Finding& f : quorvel::StationFindings(reading))
      lines.push_back(findings::FormatFinding("study.toml", f));
    EXPECT_EQ(lines, c.findings);
    EXPECT_EQ(support::FolderContents(dir.path()), before) << "nothing made or changed";
  }
  // Put back before the last part, which is to meet the real flock.
  fileops::Install(saved);

  // A station holding the lock: it can be locked, by that station.
  std::filesystem::create_directories(dir.Path("data"));
  // A descriptor of the test's own plays the station. flock locks per open file, so the check,
  // opening the file for itself in the same process, would be refused the lock just as another
  // program would, and must report nothing for it.
  const int station = ::open(dir.Path("data/.quorvel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_EQ(::flock(station, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(quorvel::StationFindings(Read(files + "data = \"data/{subject}.txt\"\n")).empty());
  ::close(station);
}

}  // namespace

// What the subject is told, as --check STUDY finds it: the study's own keys
// with their lines, then each file it names with that file's lines, then the
// summary, whose totals count them all.
TEST_F(StudyFileTest, CheckFindsWhatIsWrongWithWhatTheSubjectIsTold) {
  // Four stimuli make four trials. With rest_every = 4 the rest would fall after the last one, so
  // it draws a warning; with 2 there is one in the middle.
  dir.Write("stimuli.txt", "house\r\ncat\r\ntree\r\nriver\r\n");
  dir.Write("square.txt", "1 2 3 4\r\n3 1 4 2\r\n4 3 2 1\r\n2 4 1 3\r\n");
  // Accepted in spite of its mixture: a byte order mark, lines ending in LF, CR LF or CR alone, an
  // empty line and an indent inside a page, and a separator with blanks behind it. The two
  // separators make three pages, beginning Welcome, Second page and Last.
  dir.Write("good.txt",
            "\xEF\xBB\xBFWelcome.\n\n  Judge each word.\r\n---  \r\nSecond page\r---\r\nLast\n");
  dir.Write("practice.txt", "dog\r\nbird\r\n");
  // One column more than the 70 that a page's line and texts.rest may take.
  const std::string wide(71, 'x');
  struct Case {
    const char* name;
    std::string response;  // the response lines
    std::string keys;      // the keys of what the subject is told
    std::string pages;     // bytes of pages.txt, where the keys name it
    std::vector<std::string> findings;
  };
  const std::string integer = "response = \"integer\"\nlowest = 0\nhighest = 9\n";
  const std::string key = "response = \"key\"\nkeys = \"fj\"\n";
  // Stands last in the report; the totals are added behind a semicolon when there are findings.
  const std::string summary = "4 stimuli; square of 4 lines, each usable; digram-balanced and Latin";
  // A missing page or practice file is an ordinary finding on the line that names it, so the
  // summary still follows. "Needs {k} once" covers both too few and too many: "{k}{n}{k}" is
  // refused for having it twice, as "{k}" is for lacking {n}.
  const std::vector<Case> cases = {
      {"all of it, in a German study",
       integer,
       "instructions = \"good.txt\"\npractice = \"practice.txt\"\nscale = \"0 = gar nicht   9 = "
       "sehr\"\nrest_every = 2\nclosing = \"good.txt\"\n[texts]\nnext_page = \"Weiter mit der "
       "Leertaste\"\nprogress = \"Durchgang {k} von {n}\"\ntoo_high = \"Zu hoch!\"\n",
       "",
       {summary}},
      {"files missing",
       integer,
       "instructions = \"none.txt\"\npractice = \"no-practice.txt\"\nclosing = \"none.txt\"\n",
       "",
       {"study.toml:7: error: instructions \"none.txt\": no such file",
        "study.toml:8: error: practice \"no-practice.txt\": no such file",
        "study.toml:9: error: closing \"none.txt\": no such file", summary + "; 3 errors"}},
      {"a page file's errors",
       integer,
       "instructions = \"pages.txt\"\n",
       "caf\xE9\r\n\ttabbed\r\nbell\a\r\n" + wide + "\r\n---\r\n \r\n---\r\nlast page\r\n",
       {"pages.txt:1: error: not UTF-8",
        "pages.txt:2: error: a tab (character 1); a page is laid out with blanks",
        "pages.txt:3: error: a control character, U+0007 (character 5)",
        "pages.txt:4: error: 71 columns wide; a page's line takes at most 70",
        "pages.txt:6: error: page 2 is empty", summary + "; 5 errors"}},
      {"a page of 19 lines, and wide characters counting two",
       integer,
       "closing = \"pages.txt\"\n",
       std::string("a\r\n") + [] {
         std::string s;
         for (int i = 0; i < 18; ++i) s += "\xE5\xAD\x97\r\n";  // one wide character a line
         return s;
       }() + "---\r\n" + [] {
         // 36 characters in 108 bytes, but two columns each: 72 is over the limit of 70, which a
         // count of characters would miss.
         std::string s;
         for (int i = 0; i < 36; ++i) s += "\xE5\xAD\x97";
         return s;
       }() + "\r\n",
       {"pages.txt:1: error: page 1 has 19 lines; a page takes at most 18",
        "pages.txt:21: error: 72 columns wide; a page's line takes at most 70",
        summary + "; 2 errors"}},
      {"the practice file as a stimulus file",
       integer,
       "practice = \"pages.txt\"\n",
       "dog\r\ndog\r\n",
       {"pages.txt:2: warning: the same stimulus as line 1: \"dog\"", summary + "; 1 warning"}},
      {"an empty practice file", integer, "practice = \"pages.txt\"\n", "",
       {"pages.txt: error: no stimuli", summary + "; 1 error"}},
      {"texts too wide, placeholders missing, unknown texts",
       integer,
       "[texts]\nend = \"Eine beliebige Taste beendet das Programm\"\nprogress = \"Durchgang "
       "{k}\"\npractice_progress = \"{k}{n}{k}\"\nrest = \"" +
           wide + "\"\nnext = \"x\"\nbegin = 3\n",
       "",
       {"study.toml:8: error: texts.end is 41 columns wide; where it stands there are 25",
        "study.toml:9: error: texts.progress needs {n} once",
        "study.toml:10: error: texts.practice_progress needs {k} once",
        "study.toml:11: error: texts.rest is 71 columns wide; where it stands there are 70",
        "study.toml:12: error: unknown text \"next\"; [texts] has next_page, begin, "
        "practice_done, rest, present, response, progress, practice_progress, break_hint, end, "
        "bad_number, too_high, too_low, too_small and key_labels",
        "study.toml:13: error: texts.begin is an integer; a text is a string",
        summary + "; 6 errors"}},
      {"keys of another response kind",
       key,
       "scale = \"0 1 2\"\n[texts]\ntoo_low = \"Zu niedrig\"\nkey_labels = \"f = Wort   j = "
       "Nichtwort\"\n",
       "",
       {"study.toml:6: error: scale belongs to real and integer responses, not to key; key "
        "responses have texts.key_labels",
        "study.toml:8: error: texts.too_low belongs to real and integer responses, not to key",
        summary + "; 2 errors"}},
      {"key labels for an integer study, a scale too wide",
       integer,
       "scale = \"" + std::string(77, '-') + "\"\n[texts]\nkey_labels = \"f = yes\"\n",
       "",
       {"study.toml:7: error: scale is 77 columns wide; where it stands there are 76",
        "study.toml:9: error: texts.key_labels belongs to key responses, not to integer",
        summary + "; 2 errors"}},
      {"rest_every out of range", integer, "rest_every = 0\n", "",
       {"study.toml:7: error: rest_every 0 is below 1", summary + "; 1 error"}},
      {"rest_every above the limit", integer, "rest_every = 86\n", "",
       {"study.toml:7: error: rest_every 86 is above 85", summary + "; 1 error"}},
      {"no rest would ever come", integer, "rest_every = 4\n", "",
       {"study.toml:7: warning: rest_every 4 is not below the 4 trials: no rest ever comes",
        summary + "; 1 warning"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written in each pass, empty where the keys do not name it, so the bytes of the case before
    // are not left in it.
    dir.Write("pages.txt", c.pages);
    Read(StudyWith(c.response) + c.keys);
    const quorvel::CheckOutcome outcome = quorvel::CheckStudy("study.toml");
    EXPECT_EQ(SplitLines(outcome.report), c.findings);
    // The last line is the summary, which speaks of errors when there are some. With warnings
    // alone the word is absent and the code has to be 0.
    const bool errors = SplitLines(outcome.report).back().find("error") != std::string::npos;
    EXPECT_EQ(outcome.code, errors ? 1 : 0);
    // Empty even in the case of missing pages: code 2 and trouble are kept for the study file and
    // its stimulus and square files.
    EXPECT_EQ(outcome.trouble, "");
  }
}
