#include "presenter/trials.h"

#include "screenkit/boxes.h"
#include "screenkit/colours.h"
#include "screenkit/dialogs.h"
#include "screenkit/numentry.h"
#include "screenkit/screen.h"
#include "screenkit/terminal/signalend.h"

namespace quorvel {
namespace {

constexpr boxes::Rect StimulusBox{3, 3, 37, 8};
constexpr boxes::Rect CountBox{25, 14, 55, 16};
constexpr boxes::Rect BreakHintBox{44, 21, 78, 23};
constexpr boxes::Rect ResponseBox{43, 3, 77, 8};

int TrialCount(const PresentationState& state) {
  return state.NextConditionSlot - 1;
}

void WriteGap(textio::TextFile& file) {
  textio::WriteText(file, U"  ", 0);
}

}  // namespace

void RunTrials(PresentationState& state, SessionLog& log) {
  state.DataFileName =
      dialogs::CreateOutputFile(DataFilePrompt, state.SavedAttribute, state.DataFile);
  // Created once the data file is this run's, and so replaced along with it.
  log.Open(state);
  PresentTrials(state, log);
}

void PresentTrials(PresentationState& state, SessionLog& log) {
  const bool keyResponses = state.ResponseKind == ResponseKind::Key;
  const int trials = TrialCount(state);
  for (state.TrialNumber = 1; state.TrialNumber <= trials; ++state.TrialNumber) {
    state.CurrentStimulus = state.ConditionOrder[state.TrialNumber];
    ShowTrialScreen(state);
    TrialTiming timing{screen::PresentTimed(), {}, 0};
    // A key answers only what it sees: one typed before the stimulus stood
    // on the screen is no response to it.
    if (keyResponses) screen::DiscardKeys();
    timing.refusals = TakeResponse(state);
    timing.keys = screen::KeysSincePresentTimed();
    // Keys refused before it are no part of the response: its one key is
    // its first and its last.
    if (keyResponses) timing.keys.first = timing.keys.last;
    const signalend::Hold recordAndRow;  // an ending signal waits until both are synced
    WriteDataRecord(state);
    log.Append(state, timing);
  }
  textio::CloseFile(state.DataFile);
}

void ShowTrialScreen(const PresentationState& state) {
  boxes::ClearScreen(colours::LightGrey);

  boxes::DrawBox(StimulusBox, colours::Brown, boxes::DoubleLine, colours::Brown,
                 colours::LightGrey);
  boxes::CenterText(StimulusBox.x1, StimulusBox.x2, 2, U"Present Stimuli");
  textio::WriteLineEnd(textio::Console);
  screen::PutText(U"          ");
  screen::PutText(state.StimulusList[state.CurrentStimulus]);

  boxes::DrawBox(CountBox, colours::Blue, boxes::DoubleLine, colours::Blue, colours::LightGrey);
  screen::PutText(U"     Presentation ");
  textio::WriteInteger(textio::Console, state.TrialNumber, 0);
  screen::PutText(U" of ");
  textio::WriteInteger(textio::Console, TrialCount(state), 0);

  boxes::DrawBox(BreakHintBox, colours::Red, boxes::DoubleLine, colours::Red, colours::LightGrey);
  boxes::CenterInBox(BreakHintBox, U"Enter Ctrl-Break to EXIT");

  boxes::DrawBox(ResponseBox, colours::Magenta, boxes::DoubleLine, colours::Magenta,
                 colours::LightGrey);
  // From column 47, not the box's 43: where the question has always stood.
  boxes::CenterText(47, ResponseBox.x2, 2, U"     Response?");
  textio::WriteLineEnd(textio::Console);
  screen::PutText(U"             ");
}

namespace {

// The first key among the response keys, echoed where a typed response
// would stand; every other key rings the bell and is refused. A key without
// a character (a cursor or function key) is refused once, its scan code
// with it.
int TakeKeyResponse(PresentationState& state) {
  for (int refusals = 0;; ++refusals) {
    const char32_t key = screen::TakeKey();
    if (key == 0) {
      screen::TakeKey();
    } else if (state.ResponseKeys.find(key) != std::u32string::npos) {
      screen::PutChar(key);
      screen::Present();
      state.TextResponse = std::u32string(1, key);
      return refusals;
    }
    screen::PutChar(7);
  }
}

}  // namespace

int TakeResponse(PresentationState& state) {
  switch (state.ResponseKind) {
    case ResponseKind::Key:
      return TakeKeyResponse(state);
    case ResponseKind::Real:
      return numentry::ReadRealInRange(state.RealResponse, state.RealLow, state.RealHigh);
    case ResponseKind::Integer:
      return numentry::ReadIntegerInRange(state.IntegerResponse, state.IntegerLow,
                                          state.IntegerHigh);
    default:
      state.TextResponse = textio::ReadLineBounded(textio::Keyboard(), TextResponseLength);
      return 0;
  }
}

void WriteDataRecord(PresentationState& state) {
  textio::TextFile& data = state.DataFile;
  textio::WriteText(data, state.SubjectId, RecordSubjectWidth);
  WriteGap(data);
  textio::WriteInteger(data, state.TrialNumber, RecordTrialWidth);
  WriteGap(data);
  textio::WriteText(data, state.StimulusList[state.CurrentStimulus], RecordStimulusWidth);
  WriteGap(data);
  switch (state.ResponseKind) {
    case ResponseKind::Real:
      textio::WriteReal(data, state.RealResponse, RecordRealWidth, RecordRealDecimals);
      break;
    case ResponseKind::Integer:
      textio::WriteInteger(data, state.IntegerResponse, RecordIntegerWidth);
      break;
    default:
      textio::WriteText(data, state.TextResponse, RecordTextWidth);
  }
  textio::WriteLineEnd(data);
  // On disk before the next screen: a break, a kill or a power cut later
  // leaves every finished record complete.
  textio::FlushFile(data);
}

}  // namespace quorvel
