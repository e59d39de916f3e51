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
  quorvel::StudyReading Read(const std::string& toml) {
    dir.Write("study.toml", toml);
    return quorvel::ReadStudy("study.toml");
  }

  support::TempDir dir;
  support::WorkingDirectory cwd{dir.path()};
};

TEST_F(StudyFileTest, ReportsEveryFindingWithItsLine) {
  struct Case {
    const char* name;
    std::string toml;
    std::vector<std::string> findings;
  };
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
        "lowest, highest, keys and data"}},
      {"a table is no key of a study",
       StudyWith("response = \"text\"\n") + "[more]\nx = 1\n",
       {"study.toml:5: error: unknown key \"more\"; a study has stimuli, square, response, "
        "lowest, highest, keys and data"}},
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
        "lowest, highest, keys and data",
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
    EXPECT_EQ(reading.failure, "");
    EXPECT_EQ(SplitLines(quorvel::FormatStudyFindings(reading)), c.findings);
    const bool errors = std::any_of(c.findings.begin(), c.findings.end(), [](const auto& line) {
      return line.find(": error: ") != std::string::npos;
    });
    EXPECT_EQ(reading.HasErrors(), errors);
  }
}

TEST_F(StudyFileTest, KeepsWhatTheStudySays) {
  std::filesystem::create_directories(dir.Path("studies/lab"));
  dir.Write("studies/lab/study.toml",
            "stimuli = \"../stimuli.txt\"\nsquare = \"/abs/square.txt\"\nresponse = \"real\"\n"
            "lowest = -1\nhighest = 2.5\ndata = \"out/{subject}-a.txt\"\n");
  quorvel::StudyReading reading = quorvel::ReadStudy("studies/lab/study.toml");
  ASSERT_FALSE(reading.HasErrors()) << quorvel::FormatStudyFindings(reading);
  EXPECT_TRUE(reading.filesKnown && reading.responseKnown && reading.patternKnown);
  const quorvel::Study& study = reading.study;
  EXPECT_EQ(study.stimuli, "studies/lab/../stimuli.txt");
  EXPECT_EQ(study.square, "/abs/square.txt");
  EXPECT_EQ(study.response, quorvel::ResponseKind::Real);
  EXPECT_EQ(study.realLow, -1.0);
  EXPECT_EQ(study.realHigh, 2.5);
  EXPECT_EQ(study.dataPattern, "out/{subject}-a.txt");
  EXPECT_EQ(quorvel::DataFileName(study, U"S07"), "studies/lab/out/S07-a.txt");
  EXPECT_EQ(quorvel::DataFileNameInStudy(study, U"S07"), "out/S07-a.txt");
  EXPECT_EQ(quorvel::DataFileName(study, U"Zoë"), "studies/lab/out/Zoë-a.txt");
  EXPECT_EQ(quorvel::DataFolder(study), "studies/lab/out");
  EXPECT_EQ(quorvel::StudyLockFile(study), "studies/lab/out/.quorvel.lock");
  EXPECT_EQ(quorvel::SubjectOfName(study, "S07-a.txt"), U"S07");
  EXPECT_EQ(quorvel::SubjectOfName(study, "a-b-a.txt"), U"a-b");
  EXPECT_EQ(quorvel::SubjectOfName(study, "-a.txt"), std::nullopt) << "no subject";
  EXPECT_EQ(quorvel::SubjectOfName(study, "S07-a.txt.session.csv"), std::nullopt);
  EXPECT_EQ(quorvel::SubjectOfName(study, "S07.txt"), std::nullopt);

  // A study beside the working folder: its names as written.
  dir.Write("study.toml", StudyWith("response = \"key\"\nkeys = \"fj\"\n"));
  reading = quorvel::ReadStudy("study.toml");
  ASSERT_FALSE(reading.HasErrors()) << quorvel::FormatStudyFindings(reading);
  EXPECT_EQ(reading.study.stimuli, "stimuli.txt");
  EXPECT_EQ(reading.study.keys, U"fj");
  EXPECT_EQ(quorvel::DataFolder(reading.study), "data");
}

TEST_F(StudyFileTest, TellsWhyAStudyCannotBeRead) {
  std::filesystem::create_directory(dir.Path("folder.toml"));
  const std::pair<const char*, const char*> cases[] = {
      {"missing.toml", "no such file"},
      {"nowhere/study.toml", "no such folder"},
      {"folder.toml", "is a folder, not a file"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    const quorvel::StudyReading reading = quorvel::ReadStudy(path);
    EXPECT_EQ(reading.failure, reason);
    EXPECT_TRUE(reading.HasErrors());
  }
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
  EXPECT_EQ(files->stimuli,
            (std::vector<std::u32string>{U"a", U"b", U"c", U"d", U"this one is longer "}));
  const std::vector<std::vector<int>> lines = {
      {1, 2, 5, 3, 4}, {2, 3, 1, 4, 5}, {}, {}, {5, 1, 4, 2, 3}, {1, 2, 3, 4, 5}, {}, {}, {}, {}};
  EXPECT_EQ(files->lines, lines);
  EXPECT_EQ(files->stimuliSha256, quorvel::Sha256Hex(stimuli));
  EXPECT_EQ(files->squareSha256, quorvel::Sha256Hex(square));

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
  for (const auto& [bytes, expected] : failures) {
    dir.Write("stimuli.txt", bytes);
    EXPECT_FALSE(quorvel::ReadStudyFiles(reading.study, failure));
    EXPECT_EQ(failure, expected);
  }
  std::filesystem::remove(dir.Path("square.txt"));
  dir.Write("stimuli.txt", stimuli);
  EXPECT_FALSE(quorvel::ReadStudyFiles(reading.study, failure));
  EXPECT_EQ(failure, "square.txt: no such file");
}

TEST_F(StudyFileTest, CheckGivesTheStudysFindingsThenTheFiles) {
  dir.Write("stimuli.txt", "house\r\ncat\r\n");
  dir.Write("square.txt", "1 2\r\n2 1\r\n");
  Read(StudyWith("response = \"integer\"\nlowest = 3\nhighest = 3\n"));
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
  EXPECT_EQ(SplitLines(outcome.report).back(), "stimulus and square files not checked");

  // A file the study names that cannot be read: exit code 2, the study's
  // findings kept.
  std::filesystem::remove(dir.Path("square.txt"));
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
std::string refusedOpen;
int lockError = 0;
int RefusingAccess(int folder, const char* path, int mode, int flags) {
  if (path == refusedAccess) {
    errno = EACCES;
    return -1;
  }
  return ::faccessat(folder, path, mode, flags);
}
int RefusingOpen(const char* path, int flags, mode_t mode) {
  if (path == refusedOpen) {
    errno = EACCES;
    return -1;
  }
  return ::open(path, flags, mode);
}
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
    std::function<void(support::TempDir&)> make;
    std::string pattern;
    std::vector<std::string> findings;
  };
  const std::string x230(230, 'x');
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
  fileops::Operations table = fileops::System();
  table.faccessat = RefusingAccess;
  table.open = RefusingOpen;
  table.flock = RefusingLock;
  const fileops::Operations saved = fileops::Install(table);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.Path("data"));
    refusedAccess.clear();
    refusedOpen.clear();
    lockError = 0;
    c.make(dir);
    const quorvel::StudyReading reading =
        Read(files + "data = \"" + c.pattern + "\"\n");
    const auto before = support::FolderContents(dir.path());
    std::vector<std::string> lines;
    for (const findings::Finding& f : quorvel::StationFindings(reading))
      lines.push_back(findings::FormatFinding("study.toml", f));
    EXPECT_EQ(lines, c.findings);
    EXPECT_EQ(support::FolderContents(dir.path()), before) << "nothing made or changed";
  }
  fileops::Install(saved);

  // A station holding the lock: it can be locked, by that station.
  std::filesystem::create_directories(dir.Path("data"));
  const int station = ::open(dir.Path("data/.quorvel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_EQ(::flock(station, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(quorvel::StationFindings(Read(files + "data = \"data/{subject}.txt\"\n")).empty());
  ::close(station);
}

}  // namespace
