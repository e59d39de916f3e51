// A clock for the terminal backend that runs only when told: a wait with a
// deadline costs no real time, it moves the clock to its deadline; and every
// reading can cost a little time, as the work between two readings does.
// The descriptors a wait watches are real (a pseudo-terminal, the wake pipe).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "screenkit/terminal/terminal.h"

namespace support {

class VirtualClock final : public terminal::Clock {
 public:
  static constexpr std::int64_t Ms = 1'000'000;

  // The wall clock reads `wallAtZeroNs` when the monotonic one reads 0.
  explicit VirtualClock(std::int64_t startNs = 1000 * Ms,
                        std::int64_t wallAtZeroNs = 1709285400'000'000'000);

  // Each reading of the monotonic clock moves it on by `ns` first.
  void CostPerReading(std::int64_t ns) { perReading_ = ns; }
  void Advance(std::int64_t ns) { now_ += ns; }
  // `action` runs once, inside the wait that the clock reaches `ns` in; the
  // wait then looks at its descriptors again.
  void At(std::int64_t ns, std::function<void()> action);
  // The time without the cost of a reading.
  std::int64_t Peek() const { return now_; }

  // The deadlines of the waits that reached them, in order, and the moments
  // at which each wait returned.
  const std::vector<std::int64_t>& DeadlinesReached() const { return reached_; }

  std::int64_t MonotonicNs() override;
  std::int64_t WallNs() override;
  // Ready descriptors end the wait at once. Else the clock moves to the next
  // action or to the deadline, whichever is first; with neither, the wait
  // sleeps for real (at most 10 s) until a descriptor is ready.
  int Poll(std::span<pollfd> fds, std::optional<std::int64_t> deadlineNs) override;

 private:
  std::int64_t now_;
  std::int64_t wallAtZero_;
  std::int64_t perReading_ = 0;
  std::multimap<std::int64_t, std::function<void()>> actions_;
  std::vector<std::int64_t> reached_;
};

}  // namespace support
