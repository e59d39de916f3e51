#include "presenter/stimuli.h"

#include "presenter/errorbox.h"
#include "screenkit/boxes.h"
#include "screenkit/colours.h"
#include "screenkit/numentry.h"
#include "screenkit/text.h"

namespace quorvel {

void ReadStimulusFile(PresentationState& state) {
  textio::OpenForReading(state.StimulusFile, state.StimulusFileName);
  state.NextStimulusSlot = 1;
  while (!textio::AtEndOfFile(state.StimulusFile)) {
    state.StimulusList[state.NextStimulusSlot] =
        textio::ReadLineBounded(state.StimulusFile, StimulusLength);
    ++state.NextStimulusSlot;
    if (state.NextStimulusSlot > StimulusSlots) {
      ShowLimitError(state, U"Too Many Lines in Stimuli File (Max = 85)!!!");
    }
  }
}

void ChooseSquareRow(PresentationState& state) {
  constexpr boxes::Rect ExitHintBox{52, 21, 78, 23};
  constexpr boxes::Rect QuestionBox{5, 5, 75, 9};
  boxes::ClearScreen(colours::Blue);
  boxes::DrawBox(ExitHintBox, colours::Red, boxes::DoubleLine, colours::Red, colours::LightGrey);
  boxes::CenterInBox(ExitHintBox, U"Enter 0 to EXIT");
  boxes::DrawBox(QuestionBox, colours::Red, boxes::DoubleLine, colours::Red, colours::LightGrey);
  boxes::CenterInBox(QuestionBox, U"  What line of the Digram Square is to be used? ");
  // A digram-balanced square has n lines for an even n and 2n for an odd n.
  const int stimuli = state.NextStimulusSlot - 1;
  state.HighestRow = static_cast<std::int16_t>(stimuli % 2 == 1 ? 2 * stimuli : stimuli);
  numentry::ReadIntegerInRange(state.SquareRow, 0, state.HighestRow);
  if (state.SquareRow == 0) {
    boxes::EndRestored(state.SavedAttribute);
  }
}

void ReadSquareRow(PresentationState& state) {
  textio::TextFile& square = state.SquareFile;
  if (state.SquareRow > 1) {
    state.SquareLine = 1;
    do {
      textio::ReadLineBounded(square, 0);
      ++state.SquareLine;
    } while (state.SquareLine != state.SquareRow);
  }

  const int stimuli = state.NextStimulusSlot - 1;
  bool outsideList = false;
  state.NextConditionSlot = 1;
  // Blanks after the last number end the line like its line end: an invisible
  // trailing blank must not pull the next line's numbers into this order.
  textio::SkipBlanks(square);
  while (!textio::AtEndOfLine(square)) {
    const std::int32_t number = textio::ReadIntegerToken(square);
    outsideList = outsideList || number < 1 || number > stimuli;
    state.ConditionOrder[state.NextConditionSlot] = static_cast<std::int16_t>(number);
    ++state.NextConditionSlot;
    if (state.NextConditionSlot > StimulusSlots) break;
    textio::SkipBlanks(square);
  }

  if (state.NextConditionSlot > StimulusSlots) {
    ShowLimitError(state, U"Too many Conditions in Digram Square (Max = 85)!!!");
  }
  if (state.NextConditionSlot != state.NextStimulusSlot) {
    ShowLimitError(state, U"# of Conditions in Digram Square DOES NOT EQUAL # of Stimuli!!!");
  }
  // Every number names a slot of the stimulus list; one outside it would show
  // a stimulus that does not exist.
  if (outsideList) {
    ShowLimitError(state, U"Digram Square holds a Stimulus # outside 1 to " +
                              text::FromUtf8(std::to_string(stimuli)) + U"!!!");
  }
}

}  // namespace quorvel
