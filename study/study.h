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
//   data     = "data/{subject}.txt"  # {subject} once, in the last part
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
#include "presenter/state.h"
#include "squares/findings.h"
#include "study/subjectid.h"

namespace quorvel {

// The most keys a key response may offer.
inline constexpr std::size_t MaxResponseKeys = 20;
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
  // The data pattern as the study file writes it ("data/{subject}.txt"), and
  // as reached from here.
  std::string dataPattern;
  std::string dataPath;
};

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
