#include "presenter/errorbox.h"

#include "screenkit/boxes.h"
#include "screenkit/colours.h"
#include "screenkit/screen.h"

namespace quorvel {

void ShowLimitError(const PresentationState& state, std::u32string_view message) {
  constexpr boxes::Rect ErrorBox{5, 5, 75, 9};
  boxes::ClearScreen(colours::Blue);
  boxes::DrawBox(ErrorBox, colours::Red, boxes::DoubleLine, colours::Red, colours::LightGrey);
  boxes::CenterInBox(ErrorBox, message);
  screen::PutChar(7);
  screen::Pause(4000);
  // The run could not be done: a script that runs the program must see so.
  boxes::EndRestored(state.SavedAttribute, 1);
}

}  // namespace quorvel
