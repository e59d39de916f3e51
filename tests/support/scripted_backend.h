// A backend for running the screen and whole programs in-process: keys from a
// script, a virtual clock, and the cells for assertions.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "screenkit/screen.h"

namespace scripted {

// A program asked for a key that the script does not hold: it would wait forever.
struct ScriptRanDry : std::runtime_error {
  ScriptRanDry() : std::runtime_error("the program waits for a key the script does not hold") {}
};

class ScriptedBackend final : public screen::Backend {
 public:
  // Keys typed one at a time, each when the program next looks at the
  // keyboard after the keys before it were taken (UTF-8 text).
  ScriptedBackend& Type(std::string_view utf8);
  ScriptedBackend& Key(char32_t code);
  // A key without a character: 0, then its scan code.
  ScriptedBackend& Special(int scanCode);
  // Ctrl-C, typed like any other key.
  ScriptedBackend& Break();
  // A key that arrives when the virtual clock reaches `milliseconds`.
  ScriptedBackend& At(std::int64_t milliseconds, char32_t code);
  // The program is stopped (Ctrl-Z, then fg) for `milliseconds` when it next
  // looks at the keyboard after the keys before it were taken: the clock
  // moves on by as much, and the instants count it as time stopped.
  ScriptedBackend& Stopped(std::int64_t milliseconds);

  // The terminal is too small for the screen from `fromMs` on the virtual
  // clock for `forMs`: its notice stands in the screen's place, and the
  // frame of the screen is written again when it ends.
  ScriptedBackend& Hidden(std::int64_t fromMs, std::int64_t forMs);

  void SetTimeOfDay(screen::TimeOfDay start) { start_ = start; }
  // The wall clock when the virtual clock reads 0, in nanoseconds since 1970.
  void SetWallClock(std::int64_t startNs) { wallStartNs_ = startNs; }
  // Called at every pause with its length, so a test can look at the screen
  // the program shows while it waits.
  void OnWait(std::function<void(int)> hook) { onWait_ = std::move(hook); }

  // As a terminal that reports key presses apart from repeats would.
  void SetReportsKeyPresses(bool on) { reportsKeyPresses_ = on; }
  // Every SetSinglePresses call of the run, in order.
  const std::vector<bool>& SinglePressCalls() const { return singlePressCalls_; }

  std::int64_t Clock() const { return clock_; }
  int Bells() const { return bells_; }
  int Frames() const { return frames_; }
  bool ScriptDone() const { return script_.empty() && arrived_.empty(); }

  void Show(const screen::Frame& frame) override;
  void Bell() override;
  bool KeyWaiting() override;
  char32_t TakeKey() override;
  // The virtual clock when the key was taken.
  screen::Instant TakenKeyTime() override;
  bool TakeBreak() override;
  void DiscardKeys() override;
  void Wait(int milliseconds) override;
  screen::TimeOfDay Now() override;
  // Both clocks run on the virtual clock; a frame's write returns at once.
  screen::Instant Timestamp() override;
  screen::Instant LastFrameWritten() override;
  std::string Describe() override;
  bool ReportsKeyPresses() override { return reportsKeyPresses_; }
  void SetSinglePresses(bool on) override { singlePressCalls_.push_back(on); }
  bool ShowsScreen() override;
  // Keys come as in TakeKey, timed ones when the clock reaches them; the
  // clock moves on to the first of a timed key, the deadline and the start
  // or end of a hidden span. With no deadline and nothing to come, the
  // script has run dry.
  bool WaitForKey(std::optional<std::int64_t> deadlineNs) override;
  // The clock moves on to the next timed key or start or end of a hidden span.
  void WaitForChange() override;

 private:
  struct Entry {
    std::vector<char32_t> codes;
    std::optional<std::int64_t> time;
    std::int64_t stoppedMs = 0;
  };

  void Arrive(bool asked);
  void MoveClockTo(std::int64_t ms);
  std::int64_t HiddenMsBy(std::int64_t ms) const;
  // The next start or end of a hidden span after `ms`.
  std::optional<std::int64_t> NextVisibilityChange(std::int64_t ms) const;

  struct Span {
    std::int64_t from = 0;
    std::int64_t to = 0;
  };
  std::vector<Span> hidden_;

  std::deque<Entry> script_;
  std::deque<char32_t> arrived_;
  std::int64_t clock_ = 0;
  std::int64_t stoppedMs_ = 0;
  screen::Instant takenKeyTime_;
  screen::TimeOfDay start_{};
  // 2024-03-01 09:30:00 UTC.
  std::int64_t wallStartNs_ = 1709285400'000'000'000;
  screen::Instant lastFrameWritten_;
  std::function<void(int)> onWait_;
  int bells_ = 0;
  int frames_ = 0;
  int breaks_ = 0;
  bool reportsKeyPresses_ = false;
  std::vector<bool> singlePressCalls_;
};

struct RunResult {
  int code = 0;
  std::string report;
  std::string complaint;  // the line for standard error after the report
  std::string notices;    // the other lines for standard error at the end
  bool returned = false;  // the entry came back instead of ending the program
};

// Installs the backend and runs a program entry to its end; the backend is
// uninstalled again when this returns or throws.
RunResult Run(ScriptedBackend& backend, const std::function<void()>& entry);

// The characters of `length` cells from screen cell (x, y) on, as UTF-8: a
// wide character once, for both its cells, and marks with their character.
std::string TextAt(int x, int y, int length);
// A whole screen row as UTF-8, trailing blanks kept.
std::string Row(int y);
std::uint8_t AttrAt(int x, int y);
// What keeps the screen from being restored, as every ordinary end leaves it:
// all blank in `attribute` (in the terminal's own colours when that is the
// start attribute), the cursor at (1, 1). Empty when it is restored.
std::string NotRestored(std::uint8_t attribute = screen::StartAttribute);
// Where the screen's cursor stands, in screen coordinates.
std::pair<int, int> CursorCell();

}  // namespace scripted
