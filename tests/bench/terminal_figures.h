// The terminal layer against its floors: how exactly a key and a trial's
// frame are timed, the system calls per key and per title step, how long the
// 4-second box stands, and the memory at the first frame beside dialog's.
#pragma once

namespace terminalfigures {

void Measure();

}  // namespace terminalfigures
