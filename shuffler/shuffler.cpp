#include "shuffler/shuffler.h"

#include <memory>
#include <string_view>

#include "screenkit/boxes.h"
#include "screenkit/dialogs.h"
#include "screenkit/program.h"
#include "screenkit/screen.h"

namespace velkora {
namespace {

constexpr int TitleStepMilliseconds = 300;

void AskForInputFile(ShufflerState& state) {
  state.InputName = dialogs::AskInputFile(U"Name (and Path) of the File you want Randomized?", 5,
                                          state.SavedAttribute);
}

constexpr std::u32string_view OutputPrompt = U"Name of Output File for Stimuli (Include Path)?";

void AskForOutputFile(ShufflerState& state) {
  boxes::ClearScreen(1);
  // The output may be the input itself, or any file the operator agreed to
  // erase: it stays whole until the shuffled lines are complete beside it.
  state.OutputFile.overwrite = textio::Overwrite::Replace;
  state.OutputName = dialogs::AskOutputFile(OutputPrompt, state.SavedAttribute, state.OutputFile);
}

void CreateOutputAndPool(ShufflerState& state) {
  state.OutputName =
      dialogs::CreateOutputFile(OutputPrompt, state.SavedAttribute, state.OutputFile);
  state.LineCount = static_cast<std::int16_t>(state.ReadIndex - 1);
  state.LinesLeft = static_cast<std::int16_t>(state.LineCount - 1);
  SeedPool(state.Pool, state.GivenSeed);
  FillPool(state.Pool, state.LineCount);
}

void WriteDrawnLine(ShufflerState& state) {
  state.DrawnLine = DrawLine(state.Pool, state.OutputFile);
  textio::WriteBytes(state.OutputFile, state.LineTable[static_cast<std::size_t>(state.DrawnLine)]);
}

}  // namespace

void ShowTitleScreen() {
  program::DrawKeyHint();
  boxes::DrawBox(10, 4, 70, 14, 6, boxes::DoubleLine, 6, 7);
  boxes::CenterText(10, 70, 2, U"Velkora");
  boxes::CenterText(10, 70, 4, U"Writes the lines of a file once each, in random order");
  static constexpr std::u32string_view Orders[][3] = {
      {U"Line 1", U"Line 2", U"Line 3"}, {U"Line 2", U"Line 3", U"Line 1"},
      {U"Line 3", U"Line 1", U"Line 2"}, {U"Line 1", U"Line 3", U"Line 2"},
      {U"Line 2", U"Line 1", U"Line 3"}, {U"Line 3", U"Line 2", U"Line 1"},
  };
  do {
    for (const auto& order : Orders) {
      boxes::CenterText(10, 70, 6, order[0]);
      boxes::CenterText(10, 70, 7, order[1]);
      boxes::CenterText(10, 70, 8, order[2]);
      screen::Pause(TitleStepMilliseconds);
    }
  } while (!screen::KeyWaiting());
  screen::TakeKey();
}

void ReadInputLines(ShufflerState& state) {
  textio::OpenForReading(state.InputFile, state.InputName);
  for (state.ReadIndex = 1; !textio::AtEndOfFile(state.InputFile) && state.ReadIndex <= MaxLines;
       ++state.ReadIndex) {
    state.LineTable[static_cast<std::size_t>(state.ReadIndex)] =
        textio::ReadLineBytes(state.InputFile, LineLength);
  }
}

void WriteShuffledLines(ShufflerState& state) {
  for (; state.LinesLeft > 0; --state.LinesLeft) {
    WriteDrawnLine(state);
    textio::WriteLineEnd(state.OutputFile);
  }
  WriteDrawnLine(state);
  textio::CloseFile(state.OutputFile);
}

void RunShuffler() {
  RunShufflerWithSeed(std::nullopt);
}

void RunShufflerWithSeed(std::optional<std::uint32_t> seed) {
  const SeedNotice notice;
  // The record holds 170 lines and two file buffers; it lives on the heap for
  // the whole run rather than on the stack.
  const auto owned = std::make_unique<ShufflerState>();
  ShufflerState& state = *owned;
  state.GivenSeed = seed;
  state.SavedAttribute = program::StartUp();
  ShowTitleScreen();
  AskForInputFile(state);
  ReadInputLines(state);
  AskForOutputFile(state);
  CreateOutputAndPool(state);
  WriteShuffledLines(state);
  program::NormalEnd(state.SavedAttribute);
}

}  // namespace velkora
