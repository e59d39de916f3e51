// The draw pool of Velkora: the numbers of the lines not yet written, and the
// clock-seeded generator that picks which of them comes next.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "screenkit/screen.h"
#include "screenkit/textio/textio.h"

namespace velkora {

// Capacity of the pool, and of the line table it numbers.
inline constexpr int MaxLines = 170;

// The pool's part of the shuffler's state; entries are numbered from 1.
struct DrawPool {
  std::int16_t FillIndex = 0;
  std::int16_t PoolCount = 0;
  std::array<std::int16_t, MaxLines + 1> LinePool{};
  // The generator's state, kept for the whole run.
  std::uint32_t DrawSeed = 0;
};

// One step of the generator: a linear congruential generator modulo 2^32.
constexpr std::uint32_t NextSeed(std::uint32_t seed) {
  return seed * 134775813u + 1u;
}

// The seed for a time of day: its bytes, from the most significant down, are
// seconds, hundredths, hours, minutes.
constexpr std::uint32_t SeedFor(const screen::TimeOfDay& time) {
  return static_cast<std::uint32_t>(time.seconds) << 24 |
         static_cast<std::uint32_t>(time.hundredths) << 16 |
         static_cast<std::uint32_t>(time.hours) << 8 | static_cast<std::uint32_t>(time.minutes);
}

// Sets the generator's state from the time of day.
void SeedFromClock(DrawPool& pool);

// Sets the generator's state to `given` (velkora --seed), or without one from
// the time of day. From then on every end of the run, a signal's included,
// says "velkora: seed N" on standard error once the screen is given back, so
// that the same order can be made again.
void SeedPool(DrawPool& pool, std::optional<std::uint32_t> given);

// Puts the line numbers 1 to `count` into the pool, in ascending order.
void FillPool(DrawPool& pool, std::int16_t count);

// Advances the generator one step and returns a value in 0 to range - 1
// (range >= 1): the upper 32 bits of the 64-bit product of seed and range.
std::uint16_t RandomBelow(DrawPool& pool, std::uint16_t range);

// Takes one line number out of the pool at random; the later entries move
// down to close the gap. With the pool empty it shows the message that the
// whole file has been gone through, closes `output` so that every line
// written stays in it, and ends the program with exit code 0, leaving the
// screen as it is.
std::int16_t DrawLine(DrawPool& pool, textio::TextFile& output);

}  // namespace velkora
