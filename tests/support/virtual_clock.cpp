/*
 * Time is a single number, now_, which readings, Advance and Poll move forward. Poll asks the real
 * descriptors without sleeping, then runs due actions one by one.
 */
#include "support/virtual_clock.h"

#include <poll.h>

#include <utility>

namespace support {

VirtualClock::VirtualClock(std::int64_t startNs, std::int64_t wallAtZeroNs)
    : now_(startNs), wallAtZero_(wallAtZeroNs) {}

void VirtualClock::At(std::int64_t ns, std::function<void()> action) {
  actions_.emplace(ns, std::move(action));
}

std::int64_t VirtualClock::MonotonicNs() {
  now_ += perReading_;
  return now_;
}

// Unlike MonotonicNs, this reading costs no time.
std::int64_t VirtualClock::WallNs() {
  return wallAtZero_ + now_;
}

int VirtualClock::Poll(std::span<pollfd> fds, std::optional<std::int64_t> deadlineNs) {
  for (;;) {
    const int ready = poll(fds.data(), fds.size(), 0);
    if (ready != 0) return ready;
    const auto next = actions_.begin();
    // An action due exactly at the deadline is left for a later wait.
    if (next != actions_.end() && (!deadlineNs || next->first < *deadlineNs)) {
      // An action whose time has already passed must not turn the clock back.
      now_ = std::max(now_, next->first);
      const std::function<void()> action = std::move(next->second);
      // Erased before it runs, so it runs once and may itself call At.
      actions_.erase(next);
      action();
      continue;
    }
    if (deadlineNs) {
      if (*deadlineNs > now_) {
        now_ = *deadlineNs;
        reached_.push_back(*deadlineNs);
      }
      return 0;
    }
    return poll(fds.data(), fds.size(), 10'000);
  }
}

}  // namespace support
