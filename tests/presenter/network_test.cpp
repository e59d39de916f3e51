/*
 * Writes lines into a pipe whose read end is attached to the network module, and compares the
 * comment lines formatted for a trial with the expected text. Whatever a test sends must count by
 * the time the next formatting call returns. The attachment lasts between calls, so each test
 * makes its own pipe and resets the module before closing it.
 */
#include "presenter/network.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>

namespace {

class NetworkFigures : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(fds_.data()), 0);
    network::Attach(fds_[0]);
  }
  void TearDown() override {
    network::Reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }

  void Send(std::string_view bytes) {
    ASSERT_EQ(::write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  static std::string Disconnections(int trial) {
    std::array<char, network::MaxLinesBytes> out{};
    return {out.data(), network::FormatDisconnections(trial, "\r\n", out.data())};
  }
  static std::string EndLines(int trial) {
    std::array<char, network::MaxLinesBytes> out{};
    return {out.data(), network::FormatEndLines(trial, "\r\n", out.data())};
  }

  std::array<int, 2> fds_{};
};

// The front's lines arrive in pieces and among lines that are not facts; a
// spell without a connection is told once, at the trial it was read after,
// and the last round-trip figures stand at the end.
TEST_F(NetworkFigures, TellsEachSpellOnceAndTheLastRoundTripAtTheEnd) {
  EXPECT_TRUE(network::Attached());
  EXPECT_EQ(EndLines(1), "") << "nothing measured, nothing told";
  // The second line breaks off inside its first word: trial 2 tells nothing, and the spell falls
  // to trial 3, when the rest has come.
  Send("rtt 1000 2000 3000\ndisconn");
  EXPECT_EQ(Disconnections(2), "");
  Send("ected 2500\nrtt 12340 45650 99999\nrtt 1 2\nhello\ndisconnected -4\n");
  EXPECT_EQ(Disconnections(3), "# disconnected: trial 3, 2500 ms\r\n");
  EXPECT_EQ(Disconnections(4), "");
  // The 300 letters and the rtt after them are one line, so the earlier figures stand: 45650
  // rounds to 45.7 ms and 99999 to 100.0 ms.
  Send(std::string(300, 'x') + " rtt 5 5 5\ndisconnected 60000\n");
  EXPECT_EQ(EndLines(5),
            "# disconnected: trial 5, 60000 ms\r\n"
            "# network: round trip median 12.3 ms, 90th percentile 45.7 ms, max 100.0 ms\r\n");
}

TEST_F(NetworkFigures, SpellsBeyondTheTableAreSummedIntoTheLast) {
  std::string lines;
  for (std::size_t k = 0; k < network::MaxPendingDisconnections + 2; ++k) lines += "disconnected 10\n";
  Send(lines);
  const std::string told = Disconnections(1);
  std::string expected;
  for (std::size_t k = 0; k + 1 < network::MaxPendingDisconnections; ++k) {
    expected += "# disconnected: trial 1, 10 ms\r\n";
  }
  // Two spells more than the table holds: its last entry takes 10 + 10 + 10 = 30 ms.
  expected += "# disconnected: trial 1, 30 ms\r\n";
  EXPECT_EQ(told, expected);
}

}  // namespace
