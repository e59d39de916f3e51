/*
 * Runs a real presentation session on a pseudo-terminal and reports how many milliseconds late
 * each timed screen gives way to the next. Measure fills in a PresentationState by hand, wraps the
 * terminal backend in Watching and lets PresentTrials draw through it. Watching sorts each frame
 * by a few of its cells and notes when the kind changes. Once the program has ended, neighbouring
 * notes are paired, the set duration is taken from each span, and the results go to the shared
 * table.
 */
#include "bench/trial_figures.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/table.h"
#include "presenter/sessionlog.h"
#include "presenter/state.h"
#include "presenter/trials.h"
#include "screenkit/program.h"
#include "screenkit/terminal/terminal.h"
#include "screenkit/text.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace trialfigures {
namespace {

using table::Format;
using table::Section;

constexpr int Trials = 20;
// These durations are both set in the session's state and subtracted from the measured spans, so
// the two uses must keep sharing one constant.
constexpr int FixationMs = 200;
constexpr int TimeLimitMs = 300;
constexpr int GapMs = 150;

enum class Screen { Other, Gap, Fixation, Stimulus };

// The terminal backend, with the moment each new screen's frame was written.
class Watching final : public screen::Backend {
 public:
  // Holds only a reference, so the inner backend must outlive this object.
  explicit Watching(terminal::TerminalBackend& inner) : inner_(inner) {}

  struct Shown {
    Screen screen;
    std::int64_t atNs;
  };
  const std::vector<Shown>& Screens() const { return shown_; }

  void Show(const screen::Frame& frame) override {
    inner_.Show(frame);
    const Screen now = Kind(frame);
    // A repaint of the same kind adds nothing, so an entry keeps the time of its first frame and
    // neighbouring entries always differ. The time is read after the inner Show, so that it
    // belongs to this frame and not to the one before.
    if (shown_.empty() || shown_.back().screen != now) {
      shown_.push_back({now, inner_.LastFrameWritten().monotonicNs});
    }
  }
  // The remaining calls pass straight through, which leaves waits, keys and clock readings to the
  // real backend.
  void Bell() override { inner_.Bell(); }
  bool KeyWaiting() override { return inner_.KeyWaiting(); }
  char32_t TakeKey() override { return inner_.TakeKey(); }
  screen::Instant TakenKeyTime() override { return inner_.TakenKeyTime(); }
  bool TakeBreak() override { return inner_.TakeBreak(); }
  void DiscardKeys() override { inner_.DiscardKeys(); }
  void Wait(int milliseconds) override { inner_.Wait(milliseconds); }
  screen::TimeOfDay Now() override { return inner_.Now(); }
  screen::Instant Timestamp() override { return inner_.Timestamp(); }
  screen::Instant LastFrameWritten() override { return inner_.LastFrameWritten(); }
  std::string Describe() override { return inner_.Describe(); }
  bool ReportsKeyPresses() override { return inner_.ReportsKeyPresses(); }
  void SetSinglePresses(bool on) override { inner_.SetSinglePresses(on); }
  bool ShowsScreen() override { return inner_.ShowsScreen(); }
  bool WaitForKey(std::optional<std::int64_t> deadlineNs) override {
    return inner_.WaitForKey(deadlineNs);
  }
  void WaitForChange() override { inner_.WaitForChange(); }

 private:
  static Screen Kind(const screen::Frame& frame) {
    // Bits 4 to 6 of the attribute are the background colour, and 1 is blue. The tests below
    // depend on the trial screen's layout: a plus sign at column 20 of row 6, or a stimulus
    // starting at column 14.
    if ((frame.At(1, 1).attr >> 4 & 7) == 1) return Screen::Gap;
    if (frame.At(20, 6).ch == U'+') return Screen::Fixation;
    if (frame.At(14, 6).ch == U's') return Screen::Stimulus;
    return Screen::Other;
  }

  terminal::TerminalBackend& inner_;
  std::vector<Shown> shown_;
};

// Nearest-rank percentile: with 20 values and p = 0.99 the rank is ceil(19.8) = 20, so the largest
// value is returned. The clamp keeps the rank between 1 and the size; an empty list gives 0.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::min(values.size(), std::max<std::size_t>(rank, 1)) - 1];
}

void Report(const std::string& what, int ms, const std::vector<double>& late) {
  table::Report(Section::Timing,
                "Trials: " + what + " of " + std::to_string(ms) + " ms, lateness (" +
                    std::to_string(late.size()) + " intervals)",
                Format("median %.3f ms", table::Median(late)) +
                    Format(", 99th percentile %.3f ms", Percentile(late, 0.99)),
                "median < 1 ms, 99th < 2 ms");
}

}  // namespace

// A key study with nobody at the keyboard: every trial runs its fixation,
// then its time limit out, then the gap, while its record and row are synced
// to a real disk.
void Measure() {
  std::printf("bench: trial intervals on the real clock ...\n");
  // Flushed so that the line shows before the run, which takes about 20 x (200 + 300 + 150) ms =
  // 13 s.
  std::fflush(stdout);
  support::Pty pty;
  support::TempDir dir;
  std::atomic<bool> running{true};
  // Keeps reading the master side, because writes to the slave would block once the terminal's
  // buffer was full and would spoil the timing.
  std::thread drain([&] {
    while (running) {
      pty.Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  terminal::TerminalBackend::Options options;
  options.inFd = pty.Slave();
  options.outFd = pty.Slave();
  terminal::TerminalBackend inner(options);
  Watching watching(inner);
  auto state = std::make_unique<quorvel::PresentationState>();
  state->ResponseKind = quorvel::ResponseKind::Key;
  state->ResponseKeys = U"fj";
  state->SubjectId = U"bench";
  for (int k = 1; k <= Trials; ++k) {
    // Slots count from 1. The text has to begin with "s", the letter by which Kind knows a
    // stimulus screen.
    state->StimulusList[static_cast<std::size_t>(k)] = U"stimulus " + text::FromUtf8(std::to_string(k));
    state->ConditionOrder[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(k);
  }
  // One past the last slot filled above.
  state->NextConditionSlot = Trials + 1;
  state->MinResponseMilliseconds = 100;
  state->FixationMilliseconds = FixationMs;
  state->TimeLimitMilliseconds = TimeLimitMs;
  state->GapMilliseconds = GapMs;
  {
    const screen::Installed installed(watching);
    program::RunProgram([&] {
      state->DataFileName = text::FromUtf8(dir.Path("data.txt"));
      state->DataFile.name = state->DataFileName;
      if (textio::CreateForWriting(state->DataFile) != textio::Creation::Ok) return;
      quorvel::SessionLog log;
      log.Open(*state);
      quorvel::PresentTrials(*state, log);
      log.End("normal end");
    });
  }
  // Cleared before the join, or the drain loop would never finish.
  running = false;
  drain.join();

  std::vector<double> fixation, limit, gap;
  const auto& shown = watching.Screens();
  const auto ms = [](std::int64_t ns) { return static_cast<double>(ns) / 1e6; };
  // Written as i + 1 < size so that an empty list does not wrap around. The last screen has no
  // successor and is not measured; other pairs, such as a gap followed by an unrecognised screen,
  // are passed over.
  for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
    const std::int64_t span = shown[i + 1].atNs - shown[i].atNs;
    if (shown[i].screen == Screen::Fixation && shown[i + 1].screen == Screen::Stimulus) {
      // A span of 200,400,000 ns becomes 200.4 - 200 = 0.4 ms late; a negative result would mean
      // an early end.
      fixation.push_back(ms(span) - FixationMs);
    } else if (shown[i].screen == Screen::Stimulus && shown[i + 1].screen == Screen::Gap) {
      limit.push_back(ms(span) - TimeLimitMs);
    } else if (shown[i].screen == Screen::Gap && shown[i + 1].screen == Screen::Fixation) {
      gap.push_back(ms(span) - GapMs);
    }
  }
  Report("fixation", FixationMs, fixation);
  Report("time limit", TimeLimitMs, limit);
  Report("gap", GapMs, gap);
}

}  // namespace trialfigures
