// Every screen Quorvel shows, as a whole-screen snapshot under tests/golden.
// Each run types short names in a folder of its own, so the screens read the
// same in every run; a run stops where the program waits for a key that the
// script does not hold, and the screen is compared there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "presenter/presentation.h"
#include "support/fake_disk.h"
#include "support/golden.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"

namespace {

using support::MatchesGolden;

// Four stimuli and a digram-balanced square for them; line 2 presents café first.
constexpr std::string_view Stimuli = "apple\r\ncaf\xC3\xA9\r\nhouse\r\nriver\r\n";
constexpr std::string_view Square = "1 2 4 3\r\n2 3 1 4\r\n3 4 2 1\r\n4 1 3 2\r\n";

// The keys up to each stage: the title key, then the answers typed so far.
const std::string ToStimulusFile = " ";
const std::string ToSquareFile = ToStimulusFile + "stimuli.txt\r";
const std::string ToSquareLine = ToSquareFile + "square.txt\r";
const std::string ToDataFile = ToSquareLine + "2\r";
const std::string ToResponseKind = ToDataFile + "data.txt\r";

std::string Numbers(int count) {
  std::string line;
  for (int i = 1; i <= count; ++i)
    line += (i > 1 ? " " : "") + std::to_string(i);
  return line + "\r\n";
}

// A snapshot, and the keys that bring its screen.
struct Screen {
  const char* golden;
  std::string keys;
};

class QuorvelScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("stimuli.txt", Stimuli);
    dir.Write("square.txt", Square);
    dir.Write("old.txt", "an earlier run");
  }

  // Runs Quorvel on `keys` until it ends or waits for a key the script does
  // not hold; the screen stays as the program left it. Each run starts
  // without the data file (and its log) that a run before may have created.
  void RunOn(const std::string& keys) {
    std::filesystem::remove(dir.Path("data.txt"));
    std::filesystem::remove(dir.Path("data.txt.session.csv"));
    backend = scripted::ScriptedBackend();
    backend.Type(keys);
    try {
      scripted::Run(backend, quorvel::RunPresentation);
    } catch (const scripted::ScriptRanDry&) {
    }
  }

  support::TempDir dir;
  support::WorkingDirectory here{dir.path()};
  scripted::ScriptedBackend backend;
};

TEST_F(QuorvelScreens, TitleShowsTheFourRowsOfItsSquareInTurn) {
  int pauses = 0;
  backend.OnWait([&](int milliseconds) {
    ASSERT_EQ(milliseconds, 300);
    ASSERT_LT(pauses, 4) << "the key is taken after the first cycle";
    ++pauses;
    EXPECT_TRUE(MatchesGolden("quorvel-title-" + std::to_string(pauses)));
  });
  backend.Type(" ");
  EXPECT_THROW(scripted::Run(backend, quorvel::RunPresentation), scripted::ScriptRanDry);
  EXPECT_EQ(pauses, 4);
}

TEST_F(QuorvelScreens, EveryStageWhereItWaitsForTheOperator) {
  const Screen screens[] = {
      {"quorvel-stimulus-file", ToStimulusFile + "stimuli.txt"},
      {"quorvel-stimulus-missing", ToStimulusFile + "missing.txt\rq"},
      {"quorvel-square-file", ToSquareFile + "square.txt"},
      // 9 is beyond the four lines of the square.
      {"quorvel-square-line", ToSquareLine + "9\r2"},
      {"quorvel-data-file", ToDataFile + "data.txt"},
      {"quorvel-data-exists", ToDataFile + "old.txt\rq"},
      {"quorvel-response-kind", ToResponseKind + "i"},
      {"quorvel-range-integer", ToResponseKind + "i\r-5\r5"},
      // 32767 is above the highest lowest bound, 32766.
      {"quorvel-range-refused", ToResponseKind + "i\r32767\r"},
      {"quorvel-range-real", ToResponseKind + "r\r-1.5\r2.5"},
      {"quorvel-text-notice", ToResponseKind + "s\r"},
      {"quorvel-subject", ToResponseKind + "s\rkS0"},
      {"quorvel-trial-real-refused", ToResponseKind + "r\r-10\r10\rS07\rabc\r"},
      {"quorvel-trial-integer-refused", ToResponseKind + "i\r0\r9\rS07\r99\r"},
      {"exit-prompt", ToResponseKind + "s\rkS07\ra\rb\rc\rd\r"},
  };
  for (const Screen& s : screens) {
    SCOPED_TRACE(s.golden);
    RunOn(s.keys);
    EXPECT_TRUE(backend.ScriptDone());
    EXPECT_TRUE(MatchesGolden(s.golden));
  }
}

// The red boxes of the data-file dialog: a name in a folder that does not
// exist, a file that another run holds (this test, by its lock), a name
// longer than 40 characters.
TEST_F(QuorvelScreens, TheDataFileDialogsRedBoxes) {
  const std::string held = dir.Write("held.txt", "another run's records");
  const int otherRun = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(::flock(otherRun, LOCK_EX | LOCK_NB), 0);
  const Screen screens[] = {
      {"quorvel-data-cannot-be-created", ToDataFile + "missing/data.txt\rq"},
      {"quorvel-data-in-use", ToDataFile + "held.txt\ro\rq"},
      {"quorvel-data-too-long",
       ToDataFile + "data/lexical-decision-2026-12-25-station1-S01.txt\rq"},
  };
  for (const Screen& s : screens) {
    SCOPED_TRACE(s.golden);
    RunOn(s.keys);
    EXPECT_TRUE(backend.ScriptDone());
    EXPECT_TRUE(MatchesGolden(s.golden));
  }
  ::close(otherRun);
}

// On a file system without locks the data file is refused where it is
// created, after the subject.
TEST_F(QuorvelScreens, ADataFileThatCannotBeLocked) {
  fakedisk::FakeDisk disk(dir.path());
  disk.FailLocks(ENOLCK);
  RunOn(ToResponseKind + "i\r0\r9\rS07\rq");
  EXPECT_TRUE(backend.ScriptDone());
  EXPECT_TRUE(MatchesGolden("quorvel-data-cannot-be-locked"));
}

// A break ends the run where it is and leaves the screen as it stands.
TEST_F(QuorvelScreens, ABreakDuringATrialLeavesItsScreen) {
  backend.Type(ToResponseKind + "s\rkS07\rab").Break();
  EXPECT_EQ(scripted::Run(backend, quorvel::RunPresentation).code, 255);
  EXPECT_TRUE(MatchesGolden("quorvel-trial-break"));
}

TEST_F(QuorvelScreens, TheErrorBoxWithEachLimitMessage) {
  std::string manyLines;
  for (int i = 1; i <= 86; ++i)
    manyLines += "s\r\n";
  dir.Write("many.txt", manyLines);
  dir.Write("empty.txt", "");
  dir.Write("long-line.txt", Numbers(86));
  dir.Write("short-line.txt", Numbers(3));
  const Screen screens[] = {
      {"quorvel-error-too-many-lines", " many.txt\r"},
      {"quorvel-error-no-stimuli", " empty.txt\r"},
      {"quorvel-error-too-many-conditions", ToSquareFile + "long-line.txt\r1\r"},
      {"quorvel-error-count-differs", ToSquareFile + "short-line.txt\r1\r"},
  };
  for (const Screen& s : screens) {
    SCOPED_TRACE(s.golden);
    backend = scripted::ScriptedBackend();
    bool shown = false;
    backend.OnWait([&](int milliseconds) {
      if (milliseconds != 4000) return;
      shown = true;
      EXPECT_TRUE(MatchesGolden(s.golden));
    });
    backend.Type(s.keys);
    EXPECT_EQ(scripted::Run(backend, quorvel::RunPresentation).code, 1);
    EXPECT_TRUE(shown);
  }
}

}  // namespace
