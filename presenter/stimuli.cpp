#include "presenter/stimuli.h"

#include <string_view>
#include <utility>

#include "presenter/errorbox.h"
#include "screenkit/boxes.h"
#include "screenkit/colours.h"
#include "screenkit/numentry.h"
#include "screenkit/text.h"
#include "squares/rules.h"
#include "squares/square_line.h"

namespace quorvel {
namespace {

// A line's first StimulusLength characters, and one more to tell a line that
// is cut, decoded from the bytes they stand in so that a byte read as its
// code-page-437 character shows.
StimulusLine ReadStimulusLine(textio::TextFile& file, int number) {
  StimulusLine line;
  line.number = number;
  const std::string kept = textio::ReadLineBytes(file, StimulusLength + 1);
  for (std::string_view bytes = kept; !bytes.empty();) {
    if (line.text.size() == StimulusLength) {
      line.cut = true;
      break;
    }
    const text::Decoded d = text::DecodeFront(bytes, true);
    // Valid UTF-8 beyond ASCII takes two bytes or more.
    if (d.length == 1 && static_cast<unsigned char>(bytes.front()) >= 0x80) line.notUtf8 = true;
    line.text += d.ch;
    bytes.remove_prefix(d.length);
  }
  return line;
}

}  // namespace

bool ReadStimulusLines(textio::TextFile& file, const std::function<void(StimulusLine&)>& take) {
  // The end of the file is tested before each line: a last line without a
  // line end is still read, and an empty line past the limit is still a line.
  for (int number = 1; !textio::AtEndOfFile(file); ++number) {
    StimulusLine line = ReadStimulusLine(file, number);
    take(line);
    if (number > squares::MaxStimuli) return false;
  }
  return true;
}

void ReadStimulusFile(PresentationState& state) {
  textio::OpenForReading(state.StimulusFile, state.StimulusFileName);
  state.NextStimulusSlot = 1;
  const bool withinLimit = ReadStimulusLines(state.StimulusFile, [&](StimulusLine& line) {
    state.StimulusList[state.NextStimulusSlot] = std::move(line.text);
    ++state.NextStimulusSlot;
  });
  if (!withinLimit) ShowLimitError(state, U"Too Many Lines in Stimuli File (Max = 85)!!!");
  // Without a stimulus the row prompt would take nothing but 0.
  if (state.NextStimulusSlot == 1) ShowLimitError(state, U"No Stimuli in Stimuli File!!!");
}

void ChooseSquareRow(PresentationState& state) {
  constexpr boxes::Rect ExitHintBox{52, 21, 78, 23};
  constexpr boxes::Rect QuestionBox{5, 5, 75, 9};
  boxes::ClearScreen(colours::Blue);
  boxes::DrawBox(ExitHintBox, colours::Red, boxes::DoubleLine, colours::Red, colours::LightGrey);
  boxes::CenterInBox(ExitHintBox, U"Enter 0 to EXIT");
  boxes::DrawBox(QuestionBox, colours::Red, boxes::DoubleLine, colours::Red, colours::LightGrey);
  boxes::CenterInBox(QuestionBox, U"  What line of the Digram Square is to be used? ");
  state.HighestRow = static_cast<std::int16_t>(squares::LinesFor(state.NextStimulusSlot - 1));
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
  squareline::ReadTokens(square, [&](squareline::Token token) {
    // Under checked I/O a token that is not an integer has ended the run.
    const std::int32_t number = token.value_or(0);
    outsideList = outsideList || number < 1 || number > stimuli;
    state.ConditionOrder[state.NextConditionSlot] = static_cast<std::int16_t>(number);
    ++state.NextConditionSlot;
    return state.NextConditionSlot <= StimulusSlots;
  });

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
