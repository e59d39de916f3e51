/*
 * Shows a limit error on a scripted screen and checks its wait, its bell, the exit code and the
 * untouched key.
 */
#include "presenter/errorbox.h"

#include <gtest/gtest.h>

#include "support/scripted_backend.h"

namespace {

TEST(ErrorBoxTest, StaysFourSecondsAndTakesNoKey) {
  scripted::ScriptedBackend backend;
  bool shown = false;
  backend.OnWait([&](int milliseconds) {
    // Waits of other lengths are ignored, so the later check of shown proves that the bell count
    // was tested at all.
    if (milliseconds != 4000) return;
    shown = true;
    EXPECT_EQ(backend.Bells(), 1);
  });
  // Due at 0 ms, the key is there for the whole wait; a box that took keys would use it up.
  backend.At(0, U'k');
  const scripted::RunResult result = scripted::Run(backend, [] {
    quorvel::PresentationState state;
    state.SavedAttribute = 0x07;
    quorvel::ShowLimitError(state, U"Too Many Lines in Stimuli File (Max = 85)!!!");
  });
  EXPECT_TRUE(shown);
  EXPECT_EQ(result.code, 1) << "a failure, as a script running the program must see";
  EXPECT_EQ(backend.Clock(), 4000);
  EXPECT_FALSE(backend.ScriptDone()) << "the key stays waiting";
  EXPECT_EQ(scripted::NotRestored(), "");
}

}  // namespace
