// What the tests of Quorvel's stages share: a fresh state, the scripted
// keyboard, a folder for files, and the message of the error box.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "presenter/state.h"
#include "screenkit/text.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"

namespace quorvel_testing {

class StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend.OnWait([this](int milliseconds) {
      if (milliseconds == 4000) limitMessage = Trimmed(scripted::TextAt(6, 7, 69));
    });
    state->SavedAttribute = screen::StartAttribute;
  }

  template <typename Stage>
  scripted::RunResult RunStage(Stage stage) {
    return scripted::Run(backend, [&] { stage(*state); });
  }

  // Opens a square file the way the driver does after its dialog.
  void OpenSquare(std::string_view bytes) {
    state->SquareFileName = text::FromUtf8(dir.Write("square.txt", bytes));
    textio::OpenForReading(state->SquareFile, state->SquareFileName);
  }

  static std::string Trimmed(std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }

  scripted::ScriptedBackend backend;
  support::TempDir dir;
  std::unique_ptr<quorvel::PresentationState> state =
      std::make_unique<quorvel::PresentationState>();
  std::string limitMessage;
};

}  // namespace quorvel_testing
