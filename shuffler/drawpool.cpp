#include "shuffler/drawpool.h"

#include "screenkit/screen.h"
#include "screenkit/textio.h"
#include "shuffler/shuffler.h"

namespace velkora {
namespace {

std::uint32_t drawSeed = 0;

[[noreturn]] void StopAtEmptyPool(ShufflerState& state) {
  screen::SetViewport(15, 10, 65, 12);
  screen::SetBackground(1);
  screen::ClearViewport();
  screen::MoveCursor(4, 2);
  // The foreground stays the light grey that the output-file dialog left.
  screen::PutText(U"You Have Gone Through The Entire File !!!!");
  textio::CloseFile(state.OutputFile);
  textio::EndProgram(0);
}

}  // namespace

std::uint32_t DrawSeed() {
  return drawSeed;
}

void SetDrawSeed(std::uint32_t seed) {
  drawSeed = seed;
}

void SeedFromClock() {
  drawSeed = SeedFor(screen::TimeNow());
}

void FillPool(ShufflerState& state, std::int16_t count) {
  for (state.FillIndex = 1; state.FillIndex <= count; ++state.FillIndex) {
    state.LinePool[static_cast<std::size_t>(state.FillIndex)] = state.FillIndex;
  }
  state.PoolCount = count;
}

std::uint16_t RandomBelow(std::uint16_t range) {
  drawSeed = NextSeed(drawSeed);
  return static_cast<std::uint16_t>((std::uint64_t{drawSeed} * range) >> 32);
}

std::int16_t DrawLine(ShufflerState& state) {
  if (state.PoolCount <= 0) StopAtEmptyPool(state);
  const auto position =
      static_cast<std::size_t>(RandomBelow(static_cast<std::uint16_t>(state.PoolCount))) + 1;
  const std::int16_t drawn = state.LinePool[position];
  for (auto q = position + 1; q <= static_cast<std::size_t>(state.PoolCount); ++q) {
    state.LinePool[q - 1] = state.LinePool[q];
  }
  --state.PoolCount;
  return drawn;
}

}  // namespace velkora
