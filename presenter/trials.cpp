#include "presenter/trials.h"

#include "screenkit/boxes.h"
#include "screenkit/dialogs.h"
#include "screenkit/numentry.h"
#include "screenkit/screen.h"
#include "screenkit/signalend.h"

namespace quorvel {
namespace {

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
  boxes::ClearScreen(7);

  boxes::DrawBox(3, 3, 37, 8, 6, boxes::DoubleLine, 6, 7);
  boxes::CenterText(3, 37, 2, U"Present Stimuli");
  textio::WriteLineEnd(textio::Console);
  screen::PutText(U"          ");
  screen::PutText(state.StimulusList[state.CurrentStimulus]);

  boxes::DrawBox(25, 14, 55, 16, 1, boxes::DoubleLine, 1, 7);
  screen::PutText(U"     Presentation ");
  textio::WriteInteger(textio::Console, state.TrialNumber, 0);
  screen::PutText(U" of ");
  textio::WriteInteger(textio::Console, TrialCount(state), 0);

  boxes::DrawBox(44, 21, 78, 23, 4, boxes::DoubleLine, 4, 7);
  boxes::CenterInBox(44, 21, 78, 23, U"Enter Ctrl-Break to EXIT");

  boxes::DrawBox(43, 3, 77, 8, 5, boxes::DoubleLine, 5, 7);
  boxes::CenterText(47, 77, 2, U"     Response?");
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
