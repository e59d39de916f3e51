#include "screenkit/terminal/signalend.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

std::atomic<int> acted{0};
std::atomic<int> lastActedOn{0};

// As the terminal layer's handler does: a signal that a hold postpones is
// not acted on now.
void Handler(int signal) {
  if (signalend::Postpone(signal)) return;
  ++acted;
  lastActedOn = signal;
}

// The handler above for SIGUSR1 and SIGUSR2 while it lives.
class Handled {
 public:
  Handled() {
    struct sigaction action {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &saved1_);
    sigaction(SIGUSR2, &action, &saved2_);
    acted = 0;
    lastActedOn = 0;
  }
  ~Handled() {
    sigaction(SIGUSR1, &saved1_, nullptr);
    sigaction(SIGUSR2, &saved2_, nullptr);
  }
  Handled(const Handled&) = delete;
  Handled& operator=(const Handled&) = delete;

 private:
  struct sigaction saved1_ {};
  struct sigaction saved2_ {};
};

TEST(Hold, ASignalInsideAHoldIsRaisedWhenTheLastHoldEnds) {
  const Handled handled;
  raise(SIGUSR1);
  EXPECT_EQ(acted, 1) << "without a hold a signal is acted on at once";

  acted = 0;
  {
    const signalend::Hold outer;
    {
      const signalend::Hold inner;
      raise(SIGUSR1);
      EXPECT_EQ(acted, 0);
    }
    EXPECT_EQ(acted, 0) << "an outer hold still holds it";
    // The first signal is the one raised; a second adds nothing.
    raise(SIGUSR2);
  }
  EXPECT_EQ(acted, 1);
  EXPECT_EQ(lastActedOn, SIGUSR1);

  // Once raised it is gone: the next hold ends with nothing to raise.
  { const signalend::Hold again; }
  EXPECT_EQ(acted, 1);
}

}  // namespace
