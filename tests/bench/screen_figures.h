// Quorvel's screens one by one: the bytes of each first frame and of each
// whole repaint beside the cheapest erase-first repaint of the same screen,
// the title's period, a key's reaction at a prompt that waits for one key;
// Velkora's title; the peak memory of a whole run of each.
#pragma once

namespace screens {

void Measure();

}  // namespace screens
