// Quorvel, the presentation program: its driver and its title screen.
#pragma once

namespace quorvel {

// The program's entry: runs the stages once each and ends the program.
void RunPresentation();
void ShowTitleScreen();

}  // namespace quorvel
