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
// The red box's text for a study whose pages or practice changed after its check.
inline constexpr std::u32string_view ChangedFilesText = U"A File of the Study Changed Since Its Check";
inline constexpr std::u32string_view AnotherSubjectQuestion =
    U"Do You Want to Name Another Subject [N] or Exit [X]?   ";
// The study's lock is shared by every subject: another name cannot help, but
// the same subject may get it once the file system's trouble has passed.
inline constexpr std::u32string_view TryAgainQuestion = U"Do You Want to Try Again [R] or Exit [X]?   ";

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

// The same for a subject ID given beforehand (quorvel --study STUDY
// --subject=ID): no prompt, and a subject the study cannot take ends the run
// with the refusal's own exit code and a line on standard error, where the
// prompt would show the red box and ask again.
// `externalId`: the platform's ID of the subject, for the log; may be empty.
void RunStudyForSubject(const PreparedStudy& prepared, const std::u32string& subject,
                        const std::u32string& externalId = {});

// Exit codes of the refusals of a given subject ID, apart from every code
// of a failed file operation, a break and a signal.
inline constexpr int SubjectTooLongCode = 20;      // longer than the prompt takes
inline constexpr int SubjectNotInFileNameCode = 21;
inline constexpr int SubjectHasDataFileCode = 22;
inline constexpr int SubjectCannotBeCreatedCode = 23;
inline constexpr int SubjectCannotBeLockedCode = 24;

// The subject ID as the prompt would take it from a typed line: its first 19
// characters at most. Nothing for a line longer than that, which the prompt
// would have cut: a given ID is never changed.
std::optional<std::u32string> GivenSubjectId(std::string_view utf8);

}  // namespace quorvel
