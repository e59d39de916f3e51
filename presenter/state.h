// Quorvel's run: its one state record, the limits it holds to and the types
// of its fields. Every stage reads and writes this record; none of them needs
// the driver that runs them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "presenter/texts.h"
#include "screenkit/textio/textio.h"
#include "squares/rules.h"

namespace quorvel {

using squares::MaxStimuli;
// One slot more than the limit: storing into it is how a file is found too long.
inline constexpr int StimulusSlots = MaxStimuli + 1;
inline constexpr std::size_t StimulusLength = 19;
inline constexpr std::size_t SubjectIdLength = 19;
inline constexpr std::size_t TextResponseLength = 19;
// What a trial's response is, and so how the record and the log write it:
// the operator's R, I and S answers, and a study's key responses.
enum class ResponseKind { Real, Integer, Text, Key };

// The data record's fields, each right-aligned in its width, two blanks
// between them: the subject, the trial number, the stimulus and the
// response (a real with four decimals, an integer, or a text).
inline constexpr int RecordGap = 2;
inline constexpr int RecordSubjectWidth = static_cast<int>(SubjectIdLength);
inline constexpr int RecordTrialWidth = 3;
inline constexpr int RecordStimulusWidth = static_cast<int>(StimulusLength);
inline constexpr int RecordRealWidth = 11;
inline constexpr int RecordRealDecimals = 4;
inline constexpr int RecordIntegerWidth = 6;
inline constexpr int RecordTextWidth = static_cast<int>(TextResponseLength);

// A file as the run read it, for the session log: its size and SHA-256, taken
// right after the stage that read it. Not known for what is not a regular
// file (a pipe, a device), nor for a file that could not be read again.
struct FileFacts {
  bool known = false;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

// The whole state of one presentation run; slots are numbered from 1.
struct PresentationState {
  std::int16_t CurrentStimulus = 0;
  std::int16_t NextStimulusSlot = 0;
  std::int16_t TrialNumber = 0;
  std::int16_t SquareRow = 0;
  std::int16_t HighestRow = 0;
  std::int16_t SquareLine = 0;
  std::int16_t NextConditionSlot = 0;
  std::int16_t IntegerLow = 0;
  std::int16_t IntegerHigh = 0;
  std::int16_t IntegerResponse = 0;
  quorvel::ResponseKind ResponseKind = quorvel::ResponseKind::Text;
  double RealResponse = 0;
  double RealLow = 0;
  double RealHigh = 0;
  std::array<std::u32string, StimulusSlots + 1> StimulusList{};
  std::array<std::int16_t, StimulusSlots + 1> ConditionOrder{};
  textio::TextFile DataFile;
  textio::TextFile StimulusFile;
  textio::TextFile SquareFile;
  std::u32string StimulusFileName;
  std::u32string DataFileName;
  std::u32string SquareFileName;
  FileFacts StimulusFileFacts;
  FileFacts SquareFileFacts;
  std::u32string SubjectId;
  // A recruitment platform's ID of the subject, where a web front enrolled
  // them (the log's `# external id:`); empty for a station's subject.
  std::u32string ExternalId;
  std::u32string TextResponse;
  std::uint8_t SavedAttribute = 0;
  // Kind K (a study's key responses): the keys that answer, case kept; the
  // key taken is the trial's TextResponse.
  std::u32string ResponseKeys;
  // A study run: its study file as named and that file's SHA-256, for the
  // session log. Empty in a run without a study.
  std::u32string StudyFileName;
  std::string StudySha256;
  // The program chose SquareRow, not the operator.
  bool SquareRowAssigned = false;
  // A study's trial timing, each 0 where it has none: the blank screen
  // between trials, the fixation point before the stimulus, and for key
  // responses the least response time and the time limit. And how soon the
  // same key again is a held key's repeat.
  int GapMilliseconds = 0;
  int FixationMilliseconds = 0;
  int MinResponseMilliseconds = 0;
  int TimeLimitMilliseconds = 0;
  int RepeatMilliseconds = 60;
  // A study's practice trials, shown in file order before the real ones and
  // never written to the data file: while InPractice, CurrentStimulus is a
  // line of the practice file and TrialNumber counts the practice trials.
  std::array<std::u32string, StimulusSlots + 1> PracticeList{};
  std::int16_t PracticeCount = 0;
  bool InPractice = false;
  // What the subject reads; a study may give its own words.
  SubjectTexts Texts;
  // Real and integer: the line between the stimulus and the progress box.
  std::u32string Scale;
  // A rest after every RestEvery real trials but the last; 0 for none.
  int RestEvery = 0;
  // A study's instructions, as the study names them, and their SHA-256, for
  // the session log; empty without them.
  std::u32string InstructionsFileName;
  std::string InstructionsSha256;
};

// The text of the stimulus the trial under way shows.
inline const std::u32string& ShownStimulus(const PresentationState& state) {
  return state.InPractice ? state.PracticeList[state.CurrentStimulus]
                          : state.StimulusList[state.CurrentStimulus];
}

}  // namespace quorvel
