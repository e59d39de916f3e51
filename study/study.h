// A study: the stimulus file, the square, the kind and range of the responses
// and the pattern of the data files' names, kept in one TOML file, so that a
// lab running many subjects states them once and every session follows them.
//
//   stimuli  = "stimuli.txt"
//   square   = "square.txt"
//   response = "integer"             # real | integer | text | key
//   lowest   = 0                     # real and integer
//   highest  = 9
//   keys     = "fj"                  # key only
//   gap_ms = 500, fixation_ms = 500  # any kind; 0 to 10000
//   min_rt_ms = 100                  # key only; 0 to 10000, 0 none
//   time_limit_ms = 2000             # key only; 0 none, else above min_rt_ms to 60000
//   repeat_ms = 60                   # key only; 20 to 200
//   data     = "data/{subject}.txt"  # {subject} once, in the last part
//
// and what the subject is told, all of it optional:
//
//   instructions = "instructions.txt"  # pages before the first trial
//   practice     = "practice.txt"      # practice stimuli, in file order
//   scale        = "0 = not at all          9 = very much"  # real and integer
//   rest_every   = 20                  # a rest after every 20 trials
//   closing      = "closing.txt"       # pages after the last trial
//   [texts]                            # the subject's texts in the lab's language
//   next_page    = "Weiter mit der Leertaste"
//
// Paths are relative to the study file's folder. Reading a study lists what is
// wrong with it in the form of quorvel --check, with the study file's lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presenter/filecheck.h"
#include "presenter/pages.h"
#include "presenter/state.h"
#include "presenter/texts.h"
#include "squares/findings.h"
#include "study/subjectid.h"

namespace quorvel {

// The study's [web] table, read by quorvel-web; a station's run ignores it.
struct StudyWeb {
  std::string title;        // the page's title; empty: the study file's name
  std::string completeUrl;  // where the page goes after a complete session; empty: nowhere
  bool open = false;        // open enrolment: the server assigns W00001, ...
  std::string idParameter;  // with open: the query parameter of the platform's ID
  int reconnectSeconds = 60;
  int maxSessions = 64;
  int idleSeconds = 1800;
  int startSeconds = 600;
};

// The most keys a key response may offer.
inline constexpr std::size_t MaxResponseKeys = 20;
// The columns of the response box that the list of keys ("f, j or k") may take.
inline constexpr int KeyListColumns = 31;
// The file beside the data files whose lock covers choosing a square line,
// creating a data file and writing its log's head.
inline constexpr std::string_view StudyLockName = ".quorvel.lock";
// The time stamp quorvel --retire adds after a '.' to a retired file's name:
// 20270104T183001.
inline constexpr std::size_t RetiredStampLength = 15;

struct Study {
  std::string file;    // the study file, as named
  std::string sha256;  // of the study file's bytes as read and checked
  // The stimulus and square files, as reached from here: the study's folder
  // joined to a relative path.
  std::string stimuli;
  std::string square;
  ResponseKind response = ResponseKind::Integer;
  std::int16_t integerLow = 0;
  std::int16_t integerHigh = 0;
  double realLow = 0;
  double realHigh = 0;
  std::u32string keys;  // key only: the keys that answer, case kept
  // Trial timing, in milliseconds: the blank screen between trials and the
  // fixation point before each stimulus; for key responses the least
  // response time (0: none), the time limit (0: none) and the repeat span of
  // the held-key rule.
  int gapMs = 0;
  int fixationMs = 0;
  int minResponseMs = 100;
  int timeLimitMs = 0;
  int repeatMs = 60;
  // The data pattern as the study file writes it ("data/{subject}.txt"), and
  // as reached from here.
  std::string dataPattern;
  std::string dataPath;

  // What the subject is told. A file as the study file names it, as reached
  // from here, and what the check read of it; a name is empty without it.
  struct Pages {
    std::string named;  // as the study file writes it
    std::string path;
    std::vector<Page> pages;
    std::string sha256;
  };
  Pages instructions;
  Pages closing;
  std::string practiceNamed;
  std::string practice;
  std::vector<std::u32string> practiceStimuli;  // as kept: the first 19 characters
  std::string practiceSha256;
  std::u32string scale;  // real and integer: the line under the stimulus
  int restEvery = 0;     // 0: no rests
  SubjectTexts texts;
  StudyWeb web;
};

// The most trials between two rests.
inline constexpr int MaxRestEvery = 85;
// The widest a scale may be: the trial screen's width less two columns at each side.
inline constexpr int ScaleColumns = 76;

struct StudyReading {
  // Filled where the study file gives a usable value; the run needs all of
  // it, so only a study without errors is for a run.
  Study study;
  bool filesKnown = false;     // stimuli and square
  bool responseKnown = false;  // the response kind, which tells how records read
  bool patternKnown = false;   // data
  std::int64_t dataLine = 0;   // the line of data in the study file
  // In the order of the study file's lines; line 0 for the file as a whole.
  std::vector<findings::Finding> findings;
  // The findings of the files the study names for the subject (pages and
  // practice), each under its own name, in the order of the study's keys.
  std::vector<std::pair<std::string, findings::FileFindings>> fileFindings;
  int restEveryLine = 0;  // where rest_every stands, for a warning about it
  // Why the study file could not be read at all ("no such file"); empty when
  // it was read. Then nothing else is known.
  std::string failure;

  bool HasErrors() const;
};

// Reads and checks a study file.
StudyReading ReadStudy(const std::string& path);

// The findings in the form of quorvel --check, one line each:
// "study.toml:4: error: ...".
std::string FormatStudyFindings(const StudyReading& reading);

// What keeps the user who runs this from running the study here, judged
// without making or changing anything: a data folder that cannot be made or
// written, a lock file that cannot be opened or locked (a lock a station
// holds counts as lockable), names too long for the file system. As errors
// (and a warning) on the data line, for quorvel --check STUDY.
std::vector<findings::Finding> StationFindings(const StudyReading& reading);
// The findings of the files the study names for the subject, each under its
// own name; only the errors where `errorsOnly`.
std::string FormatSubjectFileFindings(const StudyReading& reading, bool errorsOnly = false);

// quorvel --check STUDY: the study's findings, then its stimulus and square
// files checked as --check STIMULI SQUARE checks them.
CheckOutcome CheckStudy(const std::string& path);

// The data file of a subject: the pattern with the ID in place of {subject},
// as reached from here. Its log is SessionLogName of it.
std::string DataFileName(const Study& study, std::u32string_view id);
// The same relative to the study's folder, as the study file writes it.
std::string DataFileNameInStudy(const Study& study, std::u32string_view id);
// The folder that holds the data files, as reached from here ("." for the
// working folder); it may not exist yet.
std::string DataFolder(const Study& study);
// The study's lock file in that folder.
std::string StudyLockFile(const Study& study);
// The subject whose data file has this name (a name in DataFolder, without a
// folder), or nothing when the pattern does not give the name.
std::optional<std::u32string> SubjectOfName(const Study& study, std::string_view name);

// What the study's stimulus and square files hold now, as a run reads them.
struct StudyFiles {
  std::vector<std::u32string> stimuli;  // as kept: the first 19 characters of each line
  // The lines a run offers (n for an even n, 2n for an odd n), each as its
  // stimulus numbers; a line that a run would refuse, or that the file lacks,
  // is empty.
  std::vector<std::vector<int>> lines;
  std::string stimuliSha256;
  std::string squareSha256;
};

// Reads both files of a study. Nothing, with the reason in `failure`
// ("stimuli.txt: no such file"), when either cannot be read or the stimuli
// cannot make a run (none, or more than 85).
std::optional<StudyFiles> ReadStudyFiles(const Study& study, std::string& failure);

}  // namespace quorvel
