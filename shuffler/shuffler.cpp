#include "shuffler/shuffler.h"

#include <memory>
#include <string_view>

#include "screenkit/boxes.h"
#include "screenkit/colours.h"
#include "screenkit/dialogs.h"
#include "screenkit/program.h"
#include "screenkit/screen.h"

namespace velkora {
namespace {

void AskForInputFile(ShufflerState& state) {
  state.InputName = dialogs::AskInputFile(U"Name (and Path) of the File you want Randomized?",
                                          colours::Magenta, state.SavedAttribute);
}

constexpr std::u32string_view OutputPrompt = U"Name of Output File for Stimuli (Include Path)?";

void AskForOutputFile(ShufflerState& state) {
  boxes::ClearScreen(colours::Blue);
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
  constexpr boxes::Rect TitleBox{10, 4, 70, 14};
  boxes::DrawBox(TitleBox, colours::Brown, boxes::DoubleLine, colours::Brown, colours::LightGrey);
  boxes::CenterText(TitleBox.x1, TitleBox.x2, 2, U"Velkora");
  boxes::CenterText(TitleBox.x1, TitleBox.x2, 4,
                    U"Writes the lines of a file once each, in random order");
  // The six orders of three lines, one after the other.
  static constexpr std::u32string_view Orders[] = {
      U"Line 1\nLine 2\nLine 3", U"Line 2\nLine 3\nLine 1", U"Line 3\nLine 1\nLine 2",
      U"Line 1\nLine 3\nLine 2", U"Line 2\nLine 1\nLine 3", U"Line 3\nLine 2\nLine 1",
  };
  program::AnimateTitle(TitleBox, 6, Orders);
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
  // The record holds 170 lines and two file buffers; it lives on the heap for
  // the whole run rather than on the stack.
  const auto owned = std::make_unique<ShufflerState>();
  ShufflerState& state = *owned;
  state.GivenSeed = seed;
  // A break ends the reading of an input file that has no end, such as a device.
  state.InputFile.stop = screen::CheckBreak;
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
