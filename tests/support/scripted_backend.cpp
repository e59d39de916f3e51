/*
 * Plays a script of keys, stops and hidden spans to a program on a virtual clock, which moves only
 * inside the backend's own calls. Entries wait in `script_` in the order they were added; `Arrive`
 * moves those that are due into `arrived_`, from which `TakeKey` hands them out. Calls that move
 * the clock let `Arrive` look for timed keys afterwards, and those that need a key when none can
 * come throw `ScriptRanDry`. `Run` installs a backend around a whole program, and the helpers
 * after it read the current frame for assertions.
 */
#include "support/scripted_backend.h"

#include <algorithm>

#include "screenkit/text.h"
#include "screenkit/program.h"
#include "screenkit/textio/textio.h"

namespace scripted {

ScriptedBackend& ScriptedBackend::Type(std::string_view utf8) {
  for (char32_t ch : text::FromUtf8(utf8))
    Key(ch);
  return *this;
}

ScriptedBackend& ScriptedBackend::Key(char32_t code) {
  script_.push_back(Entry{{code}, std::nullopt});
  return *this;
}

// Both codes share one entry because `Arrive` delivers an entry whole: the scan code is already
// there when the 0 is taken.
ScriptedBackend& ScriptedBackend::Special(int scanCode) {
  script_.push_back(Entry{{0, static_cast<char32_t>(scanCode)}, std::nullopt});
  return *this;
}

ScriptedBackend& ScriptedBackend::Break() {
  return Key(3);
}

// Only the front of the script is looked at, so a timed key behind an untimed one waits for it,
// even past its time.
ScriptedBackend& ScriptedBackend::At(std::int64_t milliseconds, char32_t code) {
  script_.push_back(Entry{{code}, milliseconds});
  return *this;
}

// The end is exclusive: `Hidden(100, 50)` hides the screen from 100 to 149, and at 150 it shows
// again.
ScriptedBackend& ScriptedBackend::Hidden(std::int64_t fromMs, std::int64_t forMs) {
  hidden_.push_back({fromMs, fromMs + forMs});
  return *this;
}

ScriptedBackend& ScriptedBackend::Stopped(std::int64_t milliseconds) {
  script_.push_back(Entry{{}, std::nullopt, milliseconds});
  return *this;
}

// A timed key arrives once the clock reaches its time; an untimed one when the
// program looks at the keyboard and every key before it has been taken. A
// stop passes then too, and what follows it may come at the same look.
void ScriptedBackend::Arrive(bool asked) {
  while (!script_.empty()) {
    const Entry& next = script_.front();
    const bool due = next.time ? clock_ >= *next.time : asked && arrived_.empty();
    if (!due) return;
    // No return after a stop, so a key timed within it comes at once: at clock 100, a stop of 500
    // moves the clock to 600, and a key set for 300 is then due.
    if (next.stoppedMs > 0) {
      clock_ += next.stoppedMs;
      stoppedMs_ += next.stoppedMs;
      script_.pop_front();
      continue;
    }
    for (char32_t code : next.codes) {
      arrived_.push_back(code);
      if (code == 3) ++breaks_;
    }
    // Read before the pop, which leaves `next` dangling.
    const bool untimed = !next.time;
    script_.pop_front();
    if (untimed) return;
  }
}

void ScriptedBackend::Show(const screen::Frame&) {
  ++frames_;
  // While hidden, this is the notice's write, as a terminal's would be.
  lastFrameWritten_ = Timestamp();
}

bool ScriptedBackend::ShowsScreen() {
  return std::none_of(hidden_.begin(), hidden_.end(),
                      [&](const Span& s) { return clock_ >= s.from && clock_ < s.to; });
}

// A span not yet begun would count negative, hence the floor of 0. For a span from 100 to 150, the
// result is 0 at 90, 20 at 120 and 50 from 150 on.
std::int64_t ScriptedBackend::HiddenMsBy(std::int64_t ms) const {
  std::int64_t total = 0;
  for (const Span& s : hidden_)
    total += std::max<std::int64_t>(0, std::min(ms, s.to) - s.from);
  return total;
}

std::optional<std::int64_t> ScriptedBackend::NextVisibilityChange(std::int64_t ms) const {
  std::optional<std::int64_t> next;
  for (const Span& s : hidden_) {
    for (const std::int64_t at : {s.from, s.to}) {
      if (at > ms && (!next || at < *next)) next = at;
    }
  }
  return next;
}

// False means that the deadline or a change of visibility ended the wait before a key came.
bool ScriptedBackend::WaitForKey(std::optional<std::int64_t> deadlineNs) {
  constexpr std::int64_t NsPerMs = 1'000'000;
  Arrive(true);
  if (!arrived_.empty()) return true;
  std::optional<std::int64_t> until;
  // Rounded up, so that the clock has reached the deadline on return: 1,500,000 ns becomes 2 ms,
  // where 1 ms would still lie before it.
  if (deadlineNs) until = (*deadlineNs + NsPerMs - 1) / NsPerMs;
  const auto earliest = [&](std::optional<std::int64_t> at) {
    if (at && (!until || *at < *until)) until = at;
  };
  if (!script_.empty() && script_.front().time) earliest(std::max(clock_, *script_.front().time));
  earliest(NextVisibilityChange(clock_));
  if (!until) throw ScriptRanDry();
  MoveClockTo(*until);
  return !arrived_.empty();
}

void ScriptedBackend::MoveClockTo(std::int64_t ms) {
  clock_ = std::max(clock_, ms);
  // The screen seen again is drawn again, as a terminal redraws it.
  if (ShowsScreen() && HiddenMsBy(clock_) > HiddenMsBy(clock_ - 1)) {
    lastFrameWritten_ = Timestamp();
  }
  Arrive(false);
}

void ScriptedBackend::WaitForChange() {
  if (arrived_.empty()) Arrive(true);
  std::optional<std::int64_t> next = NextVisibilityChange(clock_);
  if (!script_.empty() && script_.front().time) {
    // At least one millisecond on, since a timed key behind an untimed one may be overdue: at
    // clock 200, a key set for 150 gives 201.
    const std::int64_t key = std::max(clock_ + 1, *script_.front().time);
    if (!next || key < *next) next = key;
  }
  if (!next) throw ScriptRanDry();
  MoveClockTo(*next);
}

void ScriptedBackend::Bell() {
  ++bells_;
}

bool ScriptedBackend::KeyWaiting() {
  Arrive(true);
  if (!arrived_.empty()) return true;
  if (script_.empty()) throw ScriptRanDry();
  // Asking costs a moment, so a loop that only asks still lets timed keys come.
  ++clock_;
  Arrive(false);
  // Even if a timed key has just arrived; the next look reports it.
  return false;
}

char32_t ScriptedBackend::TakeKey() {
  Arrive(true);
  while (arrived_.empty()) {
    if (script_.empty()) throw ScriptRanDry();
    // Skips the idle time up to the next timed key; the clock never runs back for an overdue one.
    if (script_.front().time) clock_ = std::max(clock_, *script_.front().time);
    Arrive(true);
  }
  const char32_t code = arrived_.front();
  arrived_.pop_front();
  takenKeyTime_ = Timestamp();
  return code;
}

screen::Instant ScriptedBackend::TakenKeyTime() {
  return takenKeyTime_;
}

// Doesn't count as a look at the keyboard, so an untimed Ctrl-C is not fetched here. Several
// breaks give one true, and their codes stay among the arrived keys.
bool ScriptedBackend::TakeBreak() {
  Arrive(false);
  const bool any = breaks_ > 0;
  breaks_ = 0;
  return any;
}

// Keys still in the script are kept, and so is the count of breaks.
void ScriptedBackend::DiscardKeys() {
  arrived_.clear();
}

void ScriptedBackend::Wait(int milliseconds) {
  // Called before the clock moves, so the hook sees the moment the pause begins.
  if (onWait_) onWait_(milliseconds);
  clock_ += milliseconds;
  Arrive(false);
}

screen::TimeOfDay ScriptedBackend::Now() {
  std::int64_t hundredths =
      ((static_cast<std::int64_t>(start_.hours) * 60 + start_.minutes) * 60 + start_.seconds) *
          100 +
      start_.hundredths + clock_ / 10;
  // Wraps at midnight: 23:59:59.50 plus 700 ms is 8,640,020 hundredths, which leaves 20, or
  // 00:00:00.20.
  hundredths %= 24 * 60 * 60 * 100;
  screen::TimeOfDay t;
  t.hundredths = static_cast<int>(hundredths % 100);
  t.seconds = static_cast<int>(hundredths / 100 % 60);
  t.minutes = static_cast<int>(hundredths / 6000 % 60);
  t.hours = static_cast<int>(hundredths / 360000);
  return t;
}

screen::Instant ScriptedBackend::Timestamp() {
  constexpr std::int64_t NsPerMs = 1'000'000;
  return {clock_ * NsPerMs, wallStartNs_ + clock_ * NsPerMs, stoppedMs_ * NsPerMs,
          HiddenMsBy(clock_) * NsPerMs};
}

screen::Instant ScriptedBackend::LastFrameWritten() {
  return lastFrameWritten_;
}

std::string ScriptedBackend::Describe() {
  return std::to_string(screen::Columns) + " x " + std::to_string(screen::Rows) + ", scripted";
}

RunResult Run(ScriptedBackend& backend, const std::function<void()>& entry) {
  // Uninstalled at the end, however the run ends: the last frame stays
  // readable, and no later test can reach a backend that is gone.
  const screen::Installed installed(backend);
  // Stays false when the program's end leaves `entry` early, which tells that apart from a plain
  // return.
  bool returned = false;
  const screen::ProgramEnd end = program::RunProgram([&] {
    entry();
    returned = true;
  });
  return {end.code, end.report, end.complaint, textio::TakeEndNotes(), returned};
}

std::string TextAt(int x, int y, int length) {
  std::u32string chars;
  for (int i = 0; i < length; ++i)
    chars += screen::CellText(screen::CurrentFrame().At(x + i, y));
  return text::ToUtf8(chars);
}

std::string Row(int y) {
  return TextAt(1, y, screen::Columns);
}

std::uint8_t AttrAt(int x, int y) {
  return screen::CurrentFrame().At(x, y).attr;
}

// Goes row by row and names just the first difference; the cursor is looked at once all cells have
// passed.
std::string NotRestored(std::uint8_t attribute) {
  const screen::Frame& frame = screen::CurrentFrame();
  for (int y = 1; y <= screen::Rows; ++y) {
    for (int x = 1; x <= screen::Columns; ++x) {
      const screen::Cell& cell = frame.At(x, y);
      if (cell.ch != U' ' || cell.attr != attribute) {
        return "cell (" + std::to_string(x) + ", " + std::to_string(y) + ") holds '" +
               text::ToUtf8(std::u32string(1, cell.ch)) + "' in attribute " +
               std::to_string(cell.attr);
      }
      // Restored in the start attribute, the screen is the terminal's own again.
      if (cell.ownColours != (attribute == screen::StartAttribute)) {
        return "cell (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
               (cell.ownColours ? "in the terminal's own colours" : "in explicit colours");
      }
    }
  }
  if (frame.cursorX != 1 || frame.cursorY != 1) {
    return "the cursor stands at (" + std::to_string(frame.cursorX) + ", " +
           std::to_string(frame.cursorY) + ")";
  }
  return {};
}

std::pair<int, int> CursorCell() {
  return {screen::CurrentFrame().cursorX, screen::CurrentFrame().cursorY};
}

}  // namespace scripted
