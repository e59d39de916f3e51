/*
 * Turns the raw key stream into single deliberate presses. TakeFreshPress waits for a key,
 * TakePress stamps it with its time, and Held judges it against those before. A press that passes
 * is returned at once where the terminal reports presses; elsewhere it stays a candidate until the
 * repeat span goes by.
 */
#include "presenter/keypress.h"

#include <cstdlib>

namespace keypress {
namespace {

constexpr std::int64_t NsPerMs = 1'000'000;

}  // namespace

Press TakePress() {
  Press press;
  press.key = screen::TakeKey();
  press.at = screen::TakenKeyTime();
  // A 0 means that a scan code follows: code 72 becomes 0x110048.
  if (press.key == 0) press.key = NoCharacter + screen::TakeKey();
  return press;
}

HeldKeys::HeldKeys(int repeatMilliseconds) : repeatNs_(repeatMilliseconds * NsPerMs) {}

bool HeldKeys::Held(const Press& press) {
  const std::int64_t at = press.at.monotonicNs;
  if (count_ == 0 || press.key != key_) {
    key_ = press.key;
    count_ = 1;
    times_[1] = at;
    return false;
  }
  const std::int64_t interval = at - times_[1];
  bool held = interval <= repeatNs_;
  if (count_ >= 2) {
    const std::int64_t before = times_[1] - times_[0];
    // Presses at 0, 500 and 1040 ms make intervals of 500 and 540: 40 * 10 <= 500, so the third is
    // held; at 1060 ms it would not be.
    held = held || std::llabs(interval - before) * 10 <= before;
  }
  times_[0] = times_[1];
  times_[1] = at;
  if (count_ < 2) ++count_;
  return held;
}

void HeldKeys::Forget() {
  count_ = 0;
}

Press TakeFreshPress(const screen::Instant& from, int afterMs, HeldKeys& held,
                     std::u32string_view accepted) {
  const std::int64_t afterNs = afterMs * NsPerMs;
  std::optional<Press> candidate;
  for (;;) {
    const screen::Instant now = screen::Timestamp();
    std::optional<std::int64_t> deadline;
    if (candidate) {
      deadline = candidate->at.monotonicNs + held.RepeatNs();
    } else if (screen::RunningNs(now, from) < afterNs) {
      deadline = now.monotonicNs + afterNs - screen::RunningNs(now, from);
    }
    if (!screen::WaitForKey(deadline)) {
      // A wait that ends before the candidate's deadline only starts another pass.
      if (candidate && screen::Timestamp().monotonicNs >= *deadline) {
        held.Forget();
        return *candidate;
      }
      continue;
    }
    const Press press = TakePress();
    // Held is told of dropped keys too, or a key held since before the wait could pass as fresh.
    const bool repeat = held.Held(press);
    if (candidate) {
      // The same key again is its repeat; another key pressed with it is
      // dropped, the first counts.
      if (repeat && press.key == candidate->key) candidate.reset();
      continue;
    }
    if (repeat || screen::RunningNs(press.at, from) < afterNs || !screen::ShowsScreen()) continue;
    if (!accepted.empty() && accepted.find(press.key) == accepted.npos) continue;
    if (screen::ReportsKeyPresses()) {
      held.Forget();
      return press;
    }
    candidate = press;
  }
}

}  // namespace keypress
