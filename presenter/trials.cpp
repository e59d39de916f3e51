#include "presenter/trials.h"

#include "screenkit/boxes.h"
#include "screenkit/colours.h"
#include "screenkit/dialogs.h"
#include "screenkit/numentry.h"
#include "screenkit/screen.h"
#include "screenkit/signalend.h"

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
  const int trials = TrialCount(state);
  for (state.TrialNumber = 1; state.TrialNumber <= trials; ++state.TrialNumber) {
    state.CurrentStimulus = state.ConditionOrder[state.TrialNumber];
    ShowTrialScreen(state);
    TrialTiming timing{screen::PresentTimed(), {}, 0};
    timing.refusals = TakeResponse(state);
    timing.keys = screen::KeysSincePresentTimed();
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

int TakeResponse(PresentationState& state) {
  switch (state.ResponseKind) {
    case U'R':
      return numentry::ReadRealInRange(state.RealResponse, state.RealLow, state.RealHigh);
    case U'I':
      return numentry::ReadIntegerInRange(state.IntegerResponse, state.IntegerLow,
                                          state.IntegerHigh);
    default:
      state.TextResponse = textio::ReadLineBounded(textio::Keyboard(), TextResponseLength);
      return 0;
  }
}

void WriteDataRecord(PresentationState& state) {
  textio::TextFile& data = state.DataFile;
  textio::WriteText(data, state.SubjectId, 19);
  WriteGap(data);
  textio::WriteInteger(data, state.TrialNumber, 3);
  WriteGap(data);
  textio::WriteText(data, state.StimulusList[state.CurrentStimulus], 19);
  WriteGap(data);
  switch (state.ResponseKind) {
    case U'R':
      textio::WriteReal(data, state.RealResponse, 11, 4);
      break;
    case U'I':
      textio::WriteInteger(data, state.IntegerResponse, 6);
      break;
    default:
      textio::WriteText(data, state.TextResponse, 19);
  }
  textio::WriteLineEnd(data);
  // On disk before the next screen: a break, a kill or a power cut later
  // leaves every finished record complete.
  textio::FlushFile(data);
}

}  // namespace quorvel
