// Every screen Velkora shows, as a whole-screen snapshot under tests/golden,
// from runs that type short names in a folder of their own.
#include <gtest/gtest.h>

#include <string>

#include "shuffler/shuffler.h"
#include "support/golden.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"

namespace {

using support::MatchesGolden;

class VelkoraScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("in.txt", "a\r\nb\r\nc\r\n");
    dir.Write("empty.txt", "");
  }

  support::TempDir dir;
  support::WorkingDirectory here{dir.path()};
  scripted::ScriptedBackend backend;
};

TEST_F(VelkoraScreens, TitleShowsItsSixOrdersInTurn) {
  int pauses = 0;
  backend.OnWait([&](int milliseconds) {
    ASSERT_EQ(milliseconds, 300);
    ASSERT_LT(pauses, 6) << "the key is taken after the first cycle";
    ++pauses;
    EXPECT_TRUE(MatchesGolden("velkora-title-" + std::to_string(pauses)));
  });
  backend.Type(" ");
  EXPECT_THROW(scripted::Run(backend, velkora::RunShuffler), scripted::ScriptRanDry);
  EXPECT_EQ(pauses, 6);
}

TEST_F(VelkoraScreens, EveryStageWhereItWaitsForTheOperator) {
  struct Screen {
    const char* golden;
    std::string keys;
  };
  const Screen screens[] = {
      {"velkora-input-file", " in.txt"},
      {"velkora-output-file", " in.txt\rout.txt"},
      // The same prompt as Quorvel's end: the kit draws both.
      {"exit-prompt", " in.txt\rout.txt\r"},
  };
  for (const Screen& s : screens) {
    SCOPED_TRACE(s.golden);
    backend = scripted::ScriptedBackend();
    backend.Type(s.keys);
    EXPECT_THROW(scripted::Run(backend, velkora::RunShuffler), scripted::ScriptRanDry);
    EXPECT_TRUE(MatchesGolden(s.golden));
  }
}

// The output dialog's warning for a file that exists, here the input itself.
TEST_F(VelkoraScreens, TheWarningForAnOutputFileThatExists) {
  backend.Type(" in.txt\rin.txt\rq");
  EXPECT_THROW(scripted::Run(backend, velkora::RunShuffler), scripted::ScriptRanDry);
  EXPECT_TRUE(backend.ScriptDone());
  EXPECT_TRUE(MatchesGolden("velkora-output-exists"));
}

// An input without a line stops at the empty pool: the message stays on
// the output dialog's screen, which is not restored.
TEST_F(VelkoraScreens, TheEmptyPoolStopLeavesItsMessage) {
  backend.Type(" empty.txt\rout.txt\r");
  EXPECT_EQ(scripted::Run(backend, velkora::RunShuffler).code, 0);
  EXPECT_TRUE(MatchesGolden("velkora-empty-pool"));
}

}  // namespace
