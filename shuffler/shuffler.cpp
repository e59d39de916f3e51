#include "shuffler/shuffler.h"

#include "screenkit/boxes.h"
#include "screenkit/screen.h"
#include "screenkit/textio.h"

namespace velkora {

void RunShuffler() {
  const std::uint8_t savedAttribute = screen::GetAttribute();
  boxes::ClearScreen(1);
  boxes::WaitForExitKey(1);
  boxes::RestoreScreen(savedAttribute);
  textio::EndProgram(0);
}

}  // namespace velkora
