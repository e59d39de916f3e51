#include "presenter/presentation.h"

#include <memory>

#include "presenter/filefacts.h"
#include "presenter/responses.h"
#include "presenter/sessionlog.h"
#include "presenter/state.h"
#include "presenter/stimuli.h"
#include "presenter/trials.h"
#include "screenkit/boxes.h"
#include "screenkit/colours.h"
#include "screenkit/dialogs.h"
#include "screenkit/program.h"
#include "screenkit/screen.h"
#include "screenkit/text.h"

namespace quorvel {
namespace {

void AskForStimulusFile(PresentationState& state) {
  state.StimulusFileName =
      dialogs::AskInputFile(U"Name (and Path) of the File containing Stimuli Names?",
                            colours::Magenta, state.SavedAttribute);
}

void AskForSquareFile(PresentationState& state) {
  state.SquareFileName =
      dialogs::AskInputFile(U"Name (and Path) of the File containing Digram Square?", colours::Blue,
                            state.SavedAttribute);
  textio::OpenForReading(state.SquareFile, state.SquareFileName);
}

void AskForDataFile(PresentationState& state) {
  // The session log is part of the data file's name: its existence is
  // warned of, and O erases it, as the data file's.
  state.DataFile.companionSuffixes = {text::FromUtf8(SessionLogSuffix)};
  state.DataFileName = dialogs::AskOutputFile(DataFilePrompt, state.SavedAttribute, state.DataFile);
}

}  // namespace

void ShowTitleScreen() {
  program::DrawKeyHint();
  constexpr boxes::Rect TitleBox{10, 4, 70, 14};
  boxes::DrawBox(TitleBox, colours::Blue, boxes::DoubleLine, colours::Blue, colours::LightGrey);
  boxes::CenterText(TitleBox.x1, TitleBox.x2, 3, U"Quorvel");
  boxes::CenterText(TitleBox.x1, TitleBox.x2, 5,
                    U"Stimuli in the orders of a digram-balanced square");
  // The rows of a digram-balanced square of four, one after the other.
  static constexpr std::u32string_view SquareRows[] = {U"1  2  3  4", U"3  1  4  2", U"4  3  2  1",
                                                       U"2  4  1  3"};
  program::AnimateTitle(TitleBox, 7, SquareRows);
}

void RunPresentation() {
  // The record holds ninety-odd texts and three file buffers; it lives on the
  // heap for the whole run rather than on the stack.
  const auto owned = std::make_unique<PresentationState>();
  PresentationState& state = *owned;
  // A break ends the reading of an input file that has no end, such as a device.
  state.StimulusFile.stop = screen::CheckBreak;
  state.SquareFile.stop = screen::CheckBreak;
  FileWatch stimulusWatch(state.StimulusFile);
  FileWatch squareWatch(state.SquareFile);
  state.SavedAttribute = program::StartUp();
  ShowTitleScreen();
  AskForStimulusFile(state);
  ReadStimulusFile(state);
  // Each file's facts come from the blocks the run reads, read on to the
  // file's end as soon as the run has what it uses of it.
  state.StimulusFileFacts = stimulusWatch.Finish();
  AskForSquareFile(state);
  ChooseSquareRow(state);
  ReadSquareRow(state);
  state.SquareFileFacts = squareWatch.Finish();
  AskForDataFile(state);
  boxes::ClearScreen(colours::Blue);
  AskResponseKind(state);
  AskSubjectId(state);
  // The log's end line is written where the run really ends: a break or a
  // hang-up at the exit prompt is not a normal end.
  SessionLog log;
  try {
    RunTrials(state, log);
    program::NormalEnd(state.SavedAttribute);
  } catch (const screen::ProgramEnd& end) {
    log.End(HowItEnded(end), end.code);
    throw;
  }
}

}  // namespace quorvel
