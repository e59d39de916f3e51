// The checks of outside files in bounded memory: quorvel --check and
// digram-square --check on a square file of 3 million short lines, each line
// wrong, with their peak memory, time and lines of output.
#pragma once

namespace checks {

void Measure();

}  // namespace checks
