/*
 * Draws line numbers without replacement: FillPool lays down 1 to count, and DrawLine asks
 * RandomBelow for a place among those left. SeedPool goes before the first draw, since the order
 * drawn follows from DrawSeed and the count alone.
 */
#include "shuffler/drawpool.h"

#include <string>

#include "screenkit/colours.h"

namespace velkora {
namespace {

[[noreturn]] void StopAtEmptyPool(textio::TextFile& output) {
  screen::SetViewport(15, 10, 65, 12);
  screen::SetBackground(colours::Blue);
  screen::ClearViewport();
  screen::MoveCursor(4, 2);
  // The foreground stays the light grey that the output-file dialog left.
  screen::PutText(U"You Have Gone Through The Entire File !!!!");
  textio::CloseFile(output);
  textio::EndProgram(0);
}

}  // namespace

void SeedFromClock(DrawPool& pool) {
  pool.DrawSeed = SeedFor(screen::TimeNow());
}

void SeedPool(DrawPool& pool, std::optional<std::uint32_t> given) {
  if (given) {
    pool.DrawSeed = *given;
  } else {
    SeedFromClock(pool);
  }
  // Said at every end, a signal's included, as the kit's end notes are.
  textio::NoteAtEnd("seed " + std::to_string(pool.DrawSeed));
}

// The count may be at most MaxLines, the last slot of LinePool; a count of 0 makes the first draw
// end the program.
void FillPool(DrawPool& pool, std::int16_t count) {
  for (pool.FillIndex = 1; pool.FillIndex <= count; ++pool.FillIndex) {
    pool.LinePool[static_cast<std::size_t>(pool.FillIndex)] = pool.FillIndex;
  }
  pool.PoolCount = count;
}

std::uint16_t RandomBelow(DrawPool& pool, std::uint16_t range) {
  pool.DrawSeed = NextSeed(pool.DrawSeed);
  // A seed of 0x80000000 and a range of 10 give 5; the product needs 64 bits to keep its upper
  // half.
  return static_cast<std::uint16_t>((std::uint64_t{pool.DrawSeed} * range) >> 32);
}

std::int16_t DrawLine(DrawPool& pool, textio::TextFile& output) {
  if (pool.PoolCount <= 0) StopAtEmptyPool(output);
  const auto position =
      static_cast<std::size_t>(RandomBelow(pool, static_cast<std::uint16_t>(pool.PoolCount))) + 1;
  const std::int16_t drawn = pool.LinePool[position];
  // Keeps the remaining entries in order; filling the gap with the last entry instead would change
  // which lines a given seed draws.
  for (auto q = position + 1; q <= static_cast<std::size_t>(pool.PoolCount); ++q) {
    pool.LinePool[q - 1] = pool.LinePool[q];
  }
  --pool.PoolCount;
  return drawn;
}

}  // namespace velkora
