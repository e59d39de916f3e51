/*
 * Pins down the random drawing of line numbers: how the seed is set, how it steps, how a step
 * becomes a position, and how the drawn entry leaves the pool. The tests share one state, in which
 * a seed is set, the pool is filled with 1 to count and entries are drawn until PoolCount is 0.
 * Each draw moves the seed on one step, so a known seed fixes the whole order. The last tests
 * cover a draw from an empty pool, which ends the run, and the seed being told when a run ends.
 */
#include "shuffler/drawpool.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "screenkit/colours.h"
#include "screenkit/terminal/signalend.h"
#include "screenkit/text.h"
#include "screenkit/textio/textio.h"
#include "shuffler/shuffler.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"

namespace {

using velkora::FillPool;

class DrawPoolTest : public ::testing::Test {
 protected:
  // The entries still in the pool, in their order.
  std::vector<int> Pool() const {
    // Entries count from 1, so slot 0 is passed over and the live ones are slots 1 to PoolCount;
    // what lies beyond is left from earlier draws.
    return {pool().LinePool.begin() + 1, pool().LinePool.begin() + 1 + pool().PoolCount};
  }

  // Stops at PoolCount 0, because one more draw would end the program instead of returning a
  // number.
  std::vector<int> DrawAll() {
    std::vector<int> drawn;
    while (pool().PoolCount > 0)
      drawn.push_back(DrawLine());
    return drawn;
  }

  velkora::DrawPool& pool() const { return state->Pool; }
  std::int16_t DrawLine() { return velkora::DrawLine(state->Pool, state->OutputFile); }
  std::uint16_t RandomBelow(std::uint16_t range) { return velkora::RandomBelow(state->Pool, range); }
  std::uint32_t DrawSeed() const { return state->Pool.DrawSeed; }
  void SetDrawSeed(std::uint32_t seed) { state->Pool.DrawSeed = seed; }

  scripted::ScriptedBackend backend;
  // Declared after the backend, since members are built in that order and the backend must exist
  // before it is installed and outlast it.
  screen::Installed installed{backend};
  std::unique_ptr<velkora::ShufflerState> state = std::make_unique<velkora::ShufflerState>();
};

TEST_F(DrawPoolTest, SeedFromClockPacksSecondsHundredthsHoursMinutes) {
  struct Case {
    screen::TimeOfDay time;
    std::uint32_t seed;
  };
  // Seconds fill the top byte, then hundredths, hours and minutes: 12:34:56.78 is 56 * 2^24 + 78 *
  // 2^16 + 12 * 2^8 + 34 = 944639010.
  const Case cases[] = {
      {{12, 34, 56, 78}, 944639010u}, {{0, 0, 0, 0}, 0u},
      {{23, 59, 59, 99}, 996349755u}, {{0, 1, 0, 0}, 1u},
      {{1, 0, 0, 0}, 256u},
  };
  for (const Case& c : cases) {
    backend.SetTimeOfDay(c.time);
    // A leftover seed must be replaced, not mixed in; midnight has to give exactly 0.
    SetDrawSeed(12345);
    velkora::SeedFromClock(state->Pool);
    EXPECT_EQ(DrawSeed(), c.seed) << c.time.hours << ":" << c.time.minutes << ":" << c.time.seconds
                                  << "." << c.time.hundredths;
  }
}

TEST_F(DrawPoolTest, GeneratorStepsFromZero) {
  SetDrawSeed(0);
  // Each seed is the one before times 134775813, plus 1, mod 2^32. The range of one shows that the
  // seed steps even when the result is settled beforehand.
  for (std::uint32_t expected : {1u, 134775814u, 3698175007u, 870078620u, 1172187917u}) {
    EXPECT_EQ(RandomBelow(1), 0) << "a range of one always gives 0";
    EXPECT_EQ(DrawSeed(), expected);
  }
  // (2^32 - 1) * 134775813 + 1 = 1 - 134775813 mod 2^32 = 4294967296 - 134775812.
  EXPECT_EQ(velkora::NextSeed(0xFFFFFFFFu), 4160191484u) << "wraps mod 2^32";
}

TEST_F(DrawPoolTest, RandomBelowIsTheUpperHalfOfTheProduct) {
  struct Case {
    std::uint32_t before;  // the seed before the step
    std::uint32_t after;   // and after it
    std::uint16_t range;
    std::uint16_t value;
  };
  const Case cases[] = {
      {134775814u, 3698175007u, 3, 2},           // 3698175007 * 3 / 2^32 = 2.58
      {134775814u, 3698175007u, 65535, 56428},   // 3698175007 * 65535 / 2^32 = 56428.8
      {2796574515u, 2147483648u, 5, 2},          // 2^31: the middle of 0..4
      {1298181734u, 4294967295u, 5, 4},          // 2^32 - 1: the top of the range
      {1298181734u, 4294967295u, 65535, 65534},  // and of the widest
      {649090867u, 0u, 65535, 0},                // 0: the bottom
  };
  for (const Case& c : cases) {
    // The seed steps first and the value comes from the new seed: 2147483648 * 5 / 2^32 = 2.5, cut
    // down to 2.
    SetDrawSeed(c.before);
    EXPECT_EQ(RandomBelow(c.range), c.value) << c.before << " " << c.range;
    EXPECT_EQ(DrawSeed(), c.after) << c.before;
  }
}

TEST_F(DrawPoolTest, FillPoolPutsOneToCountInAscendingOrder) {
  FillPool(state->Pool, 170);
  EXPECT_EQ(pool().PoolCount, 170);
  // The fill loop's counter is part of the pool and is left one past the last entry.
  EXPECT_EQ(pool().FillIndex, 171);
  for (int k = 1; k <= 170; ++k)
    ASSERT_EQ(pool().LinePool[k], k);

  // A mark no fill would write, so that a stray write to the first slot shows.
  pool().LinePool[1] = 99;
  FillPool(state->Pool, 0);
  EXPECT_EQ(pool().PoolCount, 0);
  EXPECT_EQ(pool().LinePool[1], 99) << "no entry is written";
}

TEST_F(DrawPoolTest, PoolsDrawnFromSeedZero) {
  struct Case {
    std::int16_t count;
    std::vector<int> order;
    std::uint32_t seedAfter;  // one step a draw: the count-th seed from 0
  };
  // For five entries the steps give positions 1, 1, 3, 1, 1 in a pool that shrinks each time. The
  // third seed, 3698175007, times the 3 entries left is 2.58 * 2^32, so offset 2 is taken: the
  // last of 3, 4, 5.
  const Case cases[] = {
      {5, {1, 2, 5, 3, 4}, 1172187917u},
      {10, {1, 2, 9, 4, 5, 8, 6, 3, 7, 10}, 1828254910u},
  };
  for (const Case& c : cases) {
    SetDrawSeed(0);
    FillPool(state->Pool, c.count);
    EXPECT_EQ(DrawAll(), c.order) << c.count;
    EXPECT_EQ(DrawSeed(), c.seedAfter) << c.count;
  }
}

TEST_F(DrawPoolTest, ADrawClosesTheGapByMovingLaterEntriesDown) {
  FillPool(state->Pool, 5);
  SetDrawSeed(2796574515u);  // the next step gives position 3
  EXPECT_EQ(DrawLine(), 3);
  // Moving the last entry into the gap would also keep the right numbers, but would change which
  // one a later position gives.
  EXPECT_EQ(Pool(), (std::vector<int>{1, 2, 4, 5})) << "not 1, 2, 5, 4";
  EXPECT_EQ(pool().PoolCount, 4);
}

TEST_F(DrawPoolTest, APoolOfOneGivesItsEntryAndStillAdvancesTheSeed) {
  FillPool(state->Pool, 1);
  SetDrawSeed(7);
  EXPECT_EQ(DrawLine(), 1);
  EXPECT_EQ(pool().PoolCount, 0);
  EXPECT_EQ(DrawSeed(), 943430692u);  // 7 * 134775813 + 1
}

TEST_F(DrawPoolTest, EveryNumberIsDrawnOnceAndTheRestStayAscending) {
  // The seeds include both ends of the 32-bit range, where the step starts from nothing or wraps.
  for (std::uint32_t seed : {0u, 1u, 944639010u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    SetDrawSeed(seed);
    FillPool(state->Pool, velkora::MaxLines);
    std::vector<int> drawn;
    while (pool().PoolCount > 0) {
      drawn.push_back(DrawLine());
      const std::vector<int> left = Pool();
      // Checked after every draw, as a wrong order midway would no longer show once the pool is
      // empty.
      ASSERT_TRUE(std::is_sorted(left.begin(), left.end()));
      ASSERT_EQ(std::count(left.begin(), left.end(), drawn.back()), 0);
    }
    std::sort(drawn.begin(), drawn.end());
    std::vector<int> all(velkora::MaxLines);
    for (int k = 0; k < velkora::MaxLines; ++k)
      all[k] = k + 1;
    EXPECT_EQ(drawn, all);
  }
}

TEST_F(DrawPoolTest, DrawingFromAnEmptyPoolStopsAndKeepsWhatWasWritten) {
  support::TempDir dir;
  const scripted::RunResult result = scripted::Run(backend, [&] {
    screen::SetForeground(colours::LightGrey);
    state->OutputFile.name = text::FromUtf8(dir.Path("out.txt"));
    EXPECT_EQ(textio::CreateForWriting(state->OutputFile), textio::Creation::Ok);
    // The test does not flush this itself, so the bytes reach the file only if the ending hands
    // them on.
    textio::WriteBytes(state->OutputFile, "kept\r\n");
    FillPool(state->Pool, 0);
    DrawLine();
  });
  // The draw does not come back to its caller, yet the code is 0: running out of lines is a
  // regular end, not an error.
  EXPECT_FALSE(result.returned);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(dir.Read("out.txt"), "kept\r\n");
  EXPECT_EQ(scripted::TextAt(18, 11, 42), "You Have Gone Through The Entire File !!!!");
  EXPECT_EQ(scripted::AttrAt(18, 11), 0x17);
  EXPECT_EQ(scripted::AttrAt(15, 10), 0x17);
  EXPECT_EQ(scripted::AttrAt(65, 12), 0x17);
  EXPECT_EQ(scripted::AttrAt(14, 10), 0x07) << "no frame, no shadow";
  EXPECT_EQ(scripted::AttrAt(66, 13), 0x07);
  // The message starts in column 18 and is 42 characters long, so the cursor rests in column 60,
  // just behind it.
  EXPECT_EQ(scripted::CursorCell(), std::make_pair(60, 11));
}

// What the ending-signal hooks write to standard error, caught in a pipe.
std::string StderrOfSignalEnd() {
  int ends[2];
  EXPECT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(ends[1], STDERR_FILENO);
  // Standard error is the pipe only during this call, and is put back before anything is checked,
  // so that test failures are still seen.
  signalend::RunHooks(SIGTERM);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(ends[1]);
  std::string out(256, '\0');
  // The write ends are closed by now, so a pipe nobody wrote to gives 0 at once instead of
  // waiting; that and a failed read both become an empty string.
  const ssize_t got = ::read(ends[0], out.data(), out.size());
  ::close(ends[0]);
  out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return out;
}

TEST_F(DrawPoolTest, TheSeedIsToldAtTheEndWhileTheRunLasts) {
  struct Case {
    std::optional<std::uint32_t> given;
    std::uint32_t seed;
  };
  backend.SetTimeOfDay({12, 34, 56, 78});
  // A given 0 is a seed like any other and must not fall back to the clock; only the last case,
  // with none given, takes the time set above.
  for (const Case c : {Case{42u, 42u}, Case{0u, 0u}, Case{4294967295u, 4294967295u},
                       Case{std::nullopt, 944639010u}}) {
    SCOPED_TRACE(c.seed);
    // Drops notes left by earlier code, which would otherwise be told along with this seed.
    textio::TakeEndNotes();
    {
      const textio::NotesOnSignalEnd notes("velkora");
      velkora::SeedPool(state->Pool, c.given);
      EXPECT_EQ(DrawSeed(), c.seed);
      EXPECT_EQ(StderrOfSignalEnd(), "velkora: seed " + std::to_string(c.seed) + "\n")
          << "for an ending signal";
      EXPECT_EQ(textio::TakeEndNotes(), "seed " + std::to_string(c.seed) + "\n")
          << "for the ends that return to main, which put the name in front";
    }
    // The notes object is gone here, so the same hooks must find nothing to write.
    EXPECT_EQ(StderrOfSignalEnd(), "") << "a run that is over tells nothing";
  }
}

}  // namespace
