// quorvel --study STUDY: one session of a study. The study answers every
// set-up dialog (the stimulus and square files, the square line, the data
// file, the kind and range of the responses), so that the operator types
// only the subject ID. The square line is the program's choice, made under
// the study's lock together with the creation of the data file and its log's
// head, so that stations sharing one data folder balance the lines between
// them and never collide.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "presenter/state.h"
#include "study/study.h"

namespace quorvel {

// The red box's texts for a subject ID the study cannot take.
inline constexpr std::u32string_view NotInFileNameText = U"Cannot Be Used in a File Name";
inline constexpr std::u32string_view HasDataFileText = U"Already Has a Data File";
inline constexpr std::u32string_view CannotBeCreatedText = U"Cannot Be Created";
inline constexpr std::u32string_view CannotBeLockedText = U"Cannot Be Locked";
inline constexpr std::u32string_view CannotBeOpenedText = U"Cannot Be Opened";
// Shown in the subject box while another station holds the study's lock.
inline constexpr std::u32string_view WaitingForStationText = U"Waiting for another station\u2026";
inline constexpr std::u32string_view AnotherSubjectQuestion =
    U"Do You Want to Name Another Subject [N] or Exit [X]?   ";

// How long a run waits before it tries again for a lock another station holds.
inline constexpr int StudyLockRetryMilliseconds = 20;
// How long a run waits for the study's lock before it says so.
inline constexpr int StudyLockPatienceMilliseconds = 500;

// A study fit for a run, and what its stimulus and square files hold, as
// the check before the run read them: the run reads neither again.
struct PreparedStudy {
  Study study;
  StudyFiles files;
  FileFacts stimulusFacts;
  FileFacts squareFacts;
};

// The check before a run, as quorvel --check STUDY makes it.
struct StudyStart {
  int code = 0;         // 0: the run may start; 1: the study has errors; 2: it cannot be read
  std::string errors;   // for standard error: the errors, one a line; warnings are not told
  std::string trouble;  // one line for standard error, without the program's name
  std::optional<PreparedStudy> prepared;  // with code 0
};
StudyStart PrepareStudyRun(const std::string& path);

// The run's entry: the title screen, the subject prompt, the session, the
// end. Does not return.
void RunStudy(const PreparedStudy& prepared);

}  // namespace quorvel
