// Both programs left alone at every kind of prompt, all in the same window,
// beside `sleep` and the peers' input boxes: how often each wakes and how
// much processor it uses; then echo at a line prompt beside the peers.
#pragma once

#include <chrono>

namespace idle {

void Measure(std::chrono::seconds window);

}  // namespace idle
