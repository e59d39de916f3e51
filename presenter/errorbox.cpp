#include "presenter/errorbox.h"

#include "screenkit/boxes.h"
#include "screenkit/screen.h"

namespace quorvel {

void ShowLimitError(const PresentationState& state, std::u32string_view message) {
  boxes::ClearScreen(1);
  boxes::DrawBox(5, 5, 75, 9, 4, boxes::DoubleLine, 4, 7);
  boxes::CenterInBox(5, 5, 75, 9, message);
  screen::PutChar(7);
  screen::Pause(4000);
  boxes::EndRestored(state.SavedAttribute);
}

}  // namespace quorvel
