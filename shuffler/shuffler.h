// Velkora, the line shuffler: its state record, its driver and its stages.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "screenkit/textio/textio.h"
#include "shuffler/drawpool.h"

namespace velkora {

// The characters kept of each line read.
inline constexpr std::size_t LineLength = 255;

// The whole state of one shuffler run; slots are numbered from 1.
struct ShufflerState {
  std::int16_t ReadIndex = 0;
  std::int16_t DrawnLine = 0;
  std::int16_t LineCount = 0;
  std::int16_t LinesLeft = 0;
  // Each line as the bytes it was read from, so that it is written unchanged.
  std::array<std::string, MaxLines + 1> LineTable{};
  // FillIndex, PoolCount, LinePool and the generator's DrawSeed.
  DrawPool Pool;
  textio::TextFile OutputFile;
  textio::TextFile InputFile;
  std::u32string InputName;
  std::u32string OutputName;
  std::uint8_t SavedAttribute = 0;
  // velkora --seed: the seed to draw with instead of the time of day.
  std::optional<std::uint32_t> GivenSeed;
};

// The program's entry: runs the stages once each and ends the program.
void RunShuffler();
// The same, drawing with `seed` where one is given instead of the time of day.
void RunShufflerWithSeed(std::optional<std::uint32_t> seed);
// The animated title screen; returns once a key has been taken.
void ShowTitleScreen();
// Opens the input file and reads up to MaxLines lines into the line table.
void ReadInputLines(ShufflerState& state);
// Writes every line once, in the order of the draws, and closes the output.
void WriteShuffledLines(ShufflerState& state);

}  // namespace velkora
