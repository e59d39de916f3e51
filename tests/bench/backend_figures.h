// The terminal backend alone, in this process, on a pseudo-terminal: what
// the programs' figures are made of.
#pragma once

namespace backend {

void Measure();

}  // namespace backend
