// Key trials in-process, with keys scripted to the millisecond on the virtual
// clock: a held key, keys pressed together, anticipations, a screen too
// small, the time limit, the fixation point and the gap, each interval an
// absolute deadline; and the screens they show.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "presenter/sessionlog.h"
#include "presenter/state.h"
#include "presenter/trials.h"
#include "screenkit/textio/fileops.h"
#include "screenkit/text.h"
#include "support/golden.h"
#include "support/records.h"
#include "support/scripted_backend.h"
#include "support/session_rows.h"
#include "support/temp_dir.h"

namespace {

using sessionrows::Fields;
using sessionrows::Lines;

struct Key {
  std::int64_t atMs;
  char32_t key;
};

// What one trial left: its record's response, its row's fields and the notes
// after the row.
struct TrialSeen {
  std::string response;  // in the record, blanks trimmed
  std::int64_t shownMs = 0;  // shown_at on the virtual clock
  std::string firstKeyMs, responseMs, refusals;
  std::string rowResponse;
  std::vector<std::string> notes;
};

class KeyTrialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = ::getenv("TZ")) savedZone_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    state->ResponseKind = quorvel::ResponseKind::Key;
    state->ResponseKeys = U"fj";
    state->SubjectId = U"S1";
    state->StimulusList[1] = U"house";
    state->StimulusList[2] = U"cat";
    state->ConditionOrder[1] = 1;
    state->ConditionOrder[2] = 2;
    state->NextConditionSlot = 3;
    state->MinResponseMilliseconds = 100;
    state->SavedAttribute = screen::StartAttribute;
  }

  void TearDown() override {
    if (savedZone_) {
      ::setenv("TZ", savedZone_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // Runs the two trials on `keys` and reads back what they left.
  std::vector<TrialSeen> Run(const std::vector<Key>& keys) {
    for (const Key& k : keys)
      backend.At(k.atMs, k.key);
    const std::string data = dir.Path("data.txt");
    std::filesystem::remove(data);
    std::filesystem::remove(data + ".session.csv");
    const scripted::RunResult result = scripted::Run(backend, [&] {
      state->DataFileName = text::FromUtf8(data);
      state->DataFile.name = state->DataFileName;
      ASSERT_EQ(textio::CreateForWriting(state->DataFile), textio::Creation::Ok);
      quorvel::SessionLog log;
      ASSERT_TRUE(log.Open(*state));
      quorvel::PresentTrials(*state, log);
    });
    EXPECT_TRUE(result.returned) << result.code << result.report;
    std::vector<TrialSeen> trials;
    for (const std::string& record : Lines(dir.Read("data.txt"))) {
      if (record.empty()) continue;
      TrialSeen seen;
      seen.response = sessionrows::Trimmed(record.substr(47));
      trials.push_back(seen);
    }
    std::size_t trial = 0;
    for (const std::string& line : Lines(dir.Read("data.txt.session.csv"))) {
      if (line.starts_with("trial,") || line.empty()) continue;
      if (line.starts_with("# ")) {
        if (trial > 0 && trial <= trials.size()) trials[trial - 1].notes.push_back(line);
        continue;
      }
      ++trial;
      if (trial > trials.size()) break;
      const std::vector<std::string> f = Fields(line);
      TrialSeen& seen = trials[trial - 1];
      seen.rowResponse = f[3];
      // 2024-03-01T09:30:SS.mmm+00:00, and 09:30:00.000 is the clock's 0.
      seen.shownMs = std::stoll(f[4].substr(14, 2)) * 60'000 +
                     std::stoll(f[4].substr(17, 2)) * 1000 + std::stoll(f[4].substr(20, 3)) -
                     30 * 60'000;
      seen.firstKeyMs = f[5];
      seen.responseMs = f[6];
      seen.refusals = f[7];
    }
    return trials;
  }

  scripted::ScriptedBackend backend;
  support::TempDir dir;
  std::unique_ptr<quorvel::PresentationState> state =
      std::make_unique<quorvel::PresentationState>();

 private:
  std::optional<std::string> savedZone_;
};

// Repeats of a held key 33 ms apart, as a terminal sends them.
std::vector<Key> HeldFrom(std::int64_t fromMs, std::int64_t toMs, char32_t key) {
  std::vector<Key> keys;
  for (std::int64_t t = fromMs; t <= toMs; t += 33)
    keys.push_back({t, key});
  return keys;
}

std::vector<Key> Joined(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(KeyTrialTest, OnePressIsOneAnswer) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    bool pressesReported;
    std::vector<std::string> responses;
    std::vector<std::string> firstKeyMs;  // both times: the answering key's
    std::vector<std::string> refusals;
    std::vector<std::vector<std::string>> notes;
  };
  const Case cases[] = {
      {"a key held for 1.2 s answers trial 1; its repeats answer nothing, a fresh press trial 2",
       Joined({{200, U'f'}}, Joined(HeldFrom(700, 1400, U'f'), {{2000, U'j'}})),
       false,
       {"f", "j"},
       // Trial 2 stood from 260 ms, when trial 1's answer was final.
       {"200.000", "1740.000"},
       {"0", "0"},
       {{}, {"# held key: trial 2"}}},
      {"the repeats right after the key take its answer back",
       Joined(HeldFrom(300, 900, U'f'), {{1500, U'j'}, {2500, U'f'}}),
       false,
       {"j", "f"},
       {"1500.000", "940.000"},
       {"0", "0"},
       {{"# held key: trial 1"}, {}}},
      {"two keys 3 ms apart answer one trial; the second is dropped, not refused",
       {{300, U'f'}, {303, U'j'}, {1000, U'j'}},
       false,
       {"f", "j"},
       {"300.000", "640.000"},
       {"0", "0"},
       {{}, {}}},
      {"keys sooner than 100 ms are anticipations: refused, told after the row",
       {{40, U'f'}, {99, U'j'}, {100, U'x'}, {400, U'j'}, {1000, U'f'}},
       false,
       {"j", "f"},
       {"400.000", "540.000"},
       {"3", "0"},
       {{"# early keys: trial 1, 2, first at 40.000 ms"}, {}}},
      {"where the terminal reports presses, the answer is final at once",
       {{200, U'f'}, {203, U'j'}, {1000, U'f'}},
       true,
       {"f", "f"},
       // j came 3 ms into trial 2: an anticipation there.
       {"200.000", "800.000"},
       {"0", "1"},
       {{}, {"# early keys: trial 2, 1, first at 3.000 ms"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend = scripted::ScriptedBackend();
    backend.SetReportsKeyPresses(c.pressesReported);
    const std::vector<TrialSeen> trials = Run(c.keys);
    ASSERT_EQ(trials.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      SCOPED_TRACE(k + 1);
      EXPECT_EQ(trials[k].response, c.responses[k]);
      EXPECT_EQ(trials[k].firstKeyMs, c.firstKeyMs[k]);
      EXPECT_EQ(trials[k].responseMs, c.firstKeyMs[k]);
      EXPECT_EQ(trials[k].refusals, c.refusals[k]);
      EXPECT_EQ(trials[k].notes, c.notes[k]);
    }
  }
}

// A held key repeating slower than the repeat span is known by its even
// beat: here it runs through the gap between the trials, and the trial after
// it waits for a fresh press.
TEST_F(KeyTrialTest, AHeldKeyAtASlowEvenBeatAnswersNothing) {
  state->GapMilliseconds = 500;
  std::vector<Key> keys = {{200, U'f'}};
  for (std::int64_t t = 400; t <= 1100; t += 100)
    keys.push_back({t, U'f'});
  keys.push_back({2000, U'j'});
  const std::vector<TrialSeen> trials = Run(keys);
  ASSERT_EQ(trials.size(), 2u);
  EXPECT_EQ(trials[0].response, "f");
  EXPECT_EQ(trials[1].response, "j");
  EXPECT_EQ(trials[1].shownMs, 760) << "the answer final at 260 ms, then the gap's 500";
  EXPECT_EQ(trials[1].firstKeyMs, "1240.000");
  EXPECT_EQ(trials[1].notes, std::vector<std::string>{"# held key: trial 2"});
}

// While the terminal is too small the trial's clock stands still: shown_at
// is when the stimulus was first seen, the hidden time is left out of the
// key's time and of the time limit, and keys typed meanwhile are dropped.
TEST_F(KeyTrialTest, OnlyTheTimeTheStimulusIsSeenCounts) {
  state->TimeLimitMilliseconds = 1000;
  // Trial 1 shows at 0 but is first seen at 400; hidden again from 600 to
  // 900, when an f typed is dropped; j at 1100 is 400 + 300 ms seen.
  backend.Hidden(0, 400).Hidden(600, 300);
  // Trial 2 stands from 1160; hidden from 1500 for 250 ms, and no key: its
  // time runs out at 1160 + 1000 + 250.
  backend.Hidden(1500, 250);
  const std::vector<TrialSeen> trials = Run({{700, U'f'}, {1100, U'j'}, {2500, U'f'}});
  ASSERT_EQ(trials.size(), 2u);
  EXPECT_EQ(trials[0].shownMs, 400);
  EXPECT_EQ(trials[0].response, "j");
  EXPECT_EQ(trials[0].firstKeyMs, "400.000");
  EXPECT_EQ(trials[0].notes, (std::vector<std::string>{"# hidden: trial 1, 700 ms"}));
  EXPECT_EQ(trials[1].shownMs, 1160);
  EXPECT_EQ(trials[1].response, "");
  EXPECT_EQ(trials[1].rowResponse, "");
  EXPECT_EQ(trials[1].firstKeyMs, "");
  EXPECT_EQ(trials[1].responseMs, "");
  EXPECT_EQ(trials[1].notes,
            (std::vector<std::string>{"# no answer: trial 2", "# hidden: trial 2, 250 ms"}));
  EXPECT_EQ(backend.Clock(), 1160 + 1000 + 250);
}

// Gap, fixation, stimulus: each ends at its deadline to the millisecond, the
// gap counted from the moment the answer before was final.
TEST_F(KeyTrialTest, GapFixationAndTimeLimitHoldTheirDeadlines) {
  state->FixationMilliseconds = 500;
  state->GapMilliseconds = 300;
  state->TimeLimitMilliseconds = 800;
  // Trial 1: fixation 0-500, f at 700, final at 760; gap to 1060; trial 2's
  // fixation to 1560; no key, so its time runs out at 2360.
  const std::vector<TrialSeen> trials = Run({{200, U'j'}, {700, U'f'}});
  ASSERT_EQ(trials.size(), 2u);
  EXPECT_EQ(trials[0].shownMs, 500);
  EXPECT_EQ(trials[0].response, "f") << "the j during the fixation is dropped";
  EXPECT_EQ(trials[0].firstKeyMs, "200.000");
  EXPECT_EQ(trials[0].refusals, "0");
  EXPECT_EQ(trials[1].shownMs, 1560);
  EXPECT_EQ(trials[1].notes, std::vector<std::string>{"# no answer: trial 2"});
  EXPECT_EQ(backend.Clock(), 2360);
  EXPECT_EQ(dir.Read("data.txt"), support::Record("S1", 1, "house", "f", support::TextWidth) +
                                      support::Record("S1", 2, "cat", "", support::TextWidth));
}

// The gap's record and row that take longer than the gap: the fixation
// starts at once, and the lateness is told.
TEST_F(KeyTrialTest, AGapTheSyncsOverrunIsToldLate) {
  state->GapMilliseconds = 20;
  fileops::Operations table = fileops::System();
  static scripted::ScriptedBackend* slow = nullptr;
  slow = &backend;
  table.fsync = [](int fd) {
    slow->Wait(15);  // a slow disk: 15 ms a sync, two syncs a trial
    return ::fsync(fd);
  };
  const std::vector<TrialSeen> trials = [&] {
    const fileops::Operations previous = fileops::Install(table);
    const std::vector<TrialSeen> seen = Run({{200, U'f'}, {5000, U'j'}});
    fileops::Install(previous);
    return seen;
  }();
  ASSERT_EQ(trials.size(), 2u);
  // f final at 260; record and row synced by 290; trial 2 from there.
  EXPECT_EQ(trials[1].shownMs, 290);
  EXPECT_EQ(trials[1].notes, std::vector<std::string>{"# late: trial 2, 10 ms"});
}

// The end after key trials: neither a key too soon after the screen
// appears, nor a held key's stream, ends the run; a fresh press does.
TEST_F(KeyTrialTest, TheEndScreenTakesOnlyAFreshPressHalfASecondOn) {
  const struct {
    bool pressesReported;
    std::int64_t endsAtMs;
  } cases[] = {{false, 1560}, {true, 1500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pressesReported);
    backend = scripted::ScriptedBackend();
    backend.SetReportsKeyPresses(c.pressesReported);
    backend.At(300, U'a');
    if (!c.pressesReported) {
      for (const Key& k : HeldFrom(600, 900, U'b'))
        backend.At(k.atMs, k.key);
    }
    backend.At(1500, U'c');
    const scripted::RunResult result =
        scripted::Run(backend, [&] { quorvel::EndAfterKeyTrials(*state); });
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(backend.Clock(), c.endsAtMs);
    EXPECT_EQ(scripted::NotRestored(), "");
  }
}

class KeyTrialScreens : public KeyTrialTest {};

TEST_F(KeyTrialScreens, TheKeysStandInTheResponseBoxWithoutACursor) {
  state->ResponseKeys = U"fjk";
  state->TrialNumber = 1;
  state->CurrentStimulus = 1;
  scripted::Run(backend, [&] { quorvel::ShowTrialScreen(*state); });
  EXPECT_EQ(scripted::TextAt(44, 7, 33), "            f, j or k            ");
  EXPECT_TRUE(support::MatchesGolden("quorvel-trial-keys"));
  scripted::Run(backend, [&] { quorvel::ShowFixationScreen(*state); });
  EXPECT_TRUE(support::MatchesGolden("quorvel-trial-fixation"));
  scripted::Run(backend, [&] { quorvel::ShowGapScreen(*state); });
  EXPECT_TRUE(support::MatchesGolden("quorvel-trial-gap"));
}

TEST(KeyList, NamesTheKeysAsASentence) {
  EXPECT_EQ(quorvel::KeyList(U"f"), U"f");
  EXPECT_EQ(quorvel::KeyList(U"fj"), U"f or j");
  EXPECT_EQ(quorvel::KeyList(U"fjk"), U"f, j or k");
}

}  // namespace
