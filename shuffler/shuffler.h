// Velkora, the line shuffler.
#pragma once

namespace velkora {

// The program's entry: runs the stages once each and ends the program.
void RunShuffler();

}  // namespace velkora
