#include "screenkit/terminal.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <cstdio>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "screenkit/text.h"

namespace {

using terminal::KeyDecoder;
using terminal::TerminalSize;
using Keys = std::vector<char32_t>;

// ---------------------------------------------------------------------------
// KeyDecoder

Keys TakeAll(KeyDecoder& decoder) {
  Keys keys;
  while (decoder.HasKey())
    keys.push_back(decoder.TakeKey());
  return keys;
}

// Feeds `bytes` at once, then lets the escape wait run out.
Keys DecodeWhole(std::string_view bytes) {
  KeyDecoder decoder;
  decoder.Feed(bytes, 0);
  decoder.Expire(1000);
  return TakeAll(decoder);
}

// Feeds `bytes` one at a time, a millisecond apart (well inside the escape
// wait), as a slow connection delivers them.
Keys DecodeBytewise(std::string_view bytes) {
  KeyDecoder decoder;
  std::int64_t now = 0;
  for (char b : bytes)
    decoder.Feed(std::string_view(&b, 1), now++);
  decoder.Expire(now + 1000);
  return TakeAll(decoder);
}

struct KeyCase {
  const char* name;
  std::string bytes;
  Keys keys;
};

const KeyCase keyCases[] = {
    {"CsiUp", "\x1b[A", {0, 72}},
    {"CsiDown", "\x1b[B", {0, 80}},
    {"CsiRight", "\x1b[C", {0, 77}},
    {"CsiLeft", "\x1b[D", {0, 75}},
    {"CsiHome", "\x1b[H", {0, 71}},
    {"CsiEnd", "\x1b[F", {0, 79}},
    {"Ss3Up", "\x1bOA", {0, 72}},
    {"Ss3Left", "\x1bOD", {0, 75}},
    {"Ss3Home", "\x1bOH", {0, 71}},
    {"Ss3End", "\x1bOF", {0, 79}},
    {"TildeHome", "\x1b[1~", {0, 71}},
    {"TildeInsert", "\x1b[2~", {0, 82}},
    {"TildeDelete", "\x1b[3~", {0, 83}},
    {"TildeEnd", "\x1b[4~", {0, 79}},
    {"TildePageUp", "\x1b[5~", {0, 73}},
    {"TildePageDown", "\x1b[6~", {0, 81}},
    {"RxvtHome", "\x1b[7~", {0, 71}},
    {"RxvtEnd", "\x1b[8~", {0, 79}},
    {"Ss3F1", "\x1bOP", {0, 59}},
    {"Ss3F4", "\x1bOS", {0, 62}},
    {"TildeF1", "\x1b[11~", {0, 59}},
    {"TildeF5", "\x1b[15~", {0, 63}},
    {"TildeF6", "\x1b[17~", {0, 64}},
    {"TildeF10", "\x1b[21~", {0, 68}},
    {"TildeF11", "\x1b[23~", {0, 133}},
    {"TildeF12", "\x1b[24~", {0, 134}},
    {"ConsoleF1", "\x1b[[A", {0, 59}},
    {"ConsoleF5", "\x1b[[E", {0, 63}},
    {"CtrlUp", "\x1b[1;5A", {0, 72}},
    {"ShiftDelete", "\x1b[3;2~", {0, 83}},
    {"ShiftF1", "\x1b[1;2P", {0, 59}},
    {"Ss3ModifiedF2", "\x1bO5Q", {0, 60}},
    {"ShiftTab", "\x1b[Z", {0, 15}},
    {"UnknownTildeIgnored", "\x1b[99~x", {'x'}},
    {"PasteMarkerIgnored", "\x1b[200~a", {'a'}},
    {"DeviceReportIgnored", "\x1b[?1;2cb", {'b'}},
    {"KeyAfterSequence", "\x1b[Aq", {0, 72, 'q'}},
    {"TwoSequences", "\x1b[B\x1bOP", {0, 80, 0, 59}},
    {"EscapeThenSequence", "\x1b\x1b[A", {27, 0, 72}},
    {"EscapeThenLetter", "\x1bx", {27, 'x'}},
    {"LoneEscape", "\x1b", {27}},
    {"CutOffSequenceDropped", "\x1b[1;", {}},
    {"SequenceBrokenByControl", "\x1b[1\x01", {1}},
    {"SequenceRestarted", "\x1b[\x1b[B", {0, 80}},
    {"PlainText", "Ab1 ", {'A', 'b', '1', ' '}},
    {"Enter", "\r", {13}},
    {"DeleteIsBackspace", "\x7f", {8}},
    {"BackspaceStays", "\b", {8}},
    {"NulDropped", std::string("a\0b", 3), {'a', 'b'}},
    {"TwoByteUtf8", "\xc3\xa9", {0xE9}},
    {"ThreeByteUtf8", "\xe2\x82\xac", {0x20AC}},
    {"FourByteUtf8", "\xf0\x9f\x98\x80", {0x1F600}},
    {"InvalidByteIsCp437", "\x82", {0xE9}},
    {"ByteFFIsCp437", "\xff", {0xA0}},
    {"CutUtf8IsCp437", "\xc3(", {0x251C, '('}},
    {"LoneLeadByteIsCp437", "\xe2", {0x0393}},
};

class KeyDecoderCases : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoderCases, DecodesWholeInput) {
  EXPECT_EQ(DecodeWhole(GetParam().bytes), GetParam().keys);
}

// A sequence split across reads is still one key, never ESC and letters.
TEST_P(KeyDecoderCases, DecodesInputSplitIntoSingleBytes) {
  EXPECT_EQ(DecodeBytewise(GetParam().bytes), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoderCases, testing::ValuesIn(keyCases),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(KeyDecoder, HoldsBackSequenceFrontUntilItCompletes) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 0);
  decoder.Feed("[", 20);
  decoder.Expire(45);  // 25 ms after the last byte: still waiting
  EXPECT_FALSE(decoder.HasKey());
  decoder.Feed("A", 45);
  EXPECT_EQ(TakeAll(decoder), (Keys{0, 72}));
}

TEST(KeyDecoder, LoneEscapeBecomesEscapeKeyOnlyWhenTheWaitRunsOut) {
  KeyDecoder decoder(30);
  decoder.Feed("\x1b", 100);
  ASSERT_TRUE(decoder.Deadline().has_value());
  EXPECT_EQ(*decoder.Deadline(), 130);
  decoder.Expire(129);
  EXPECT_FALSE(decoder.HasKey());
  decoder.Expire(130);
  EXPECT_EQ(TakeAll(decoder), Keys{27});
  EXPECT_FALSE(decoder.Deadline().has_value());
}

TEST(KeyDecoder, CutOffSequenceIsDroppedNotTakenAsLetters) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[", 0);
  decoder.Expire(1000);
  EXPECT_FALSE(decoder.HasKey());
  decoder.Feed("A", 1001);  // arrives long after: a key of its own
  EXPECT_EQ(TakeAll(decoder), Keys{'A'});
}

TEST(KeyDecoder, SplitUtf8CharacterWaitsForItsLastByte) {
  KeyDecoder decoder;
  decoder.Feed("\xe2\x82", 0);
  EXPECT_FALSE(decoder.HasKey());
  decoder.Feed("\xac", 5);
  EXPECT_EQ(TakeAll(decoder), Keys{0x20AC});
}

TEST(KeyDecoder, CtrlCIsKeyThreeAndOneBreakEach) {
  KeyDecoder decoder;
  decoder.Feed(
      "a\x03"
      "b\x03",
      0);
  EXPECT_EQ(TakeAll(decoder), (Keys{'a', 3, 'b', 3}));
  EXPECT_TRUE(decoder.TakeBreak());
  EXPECT_TRUE(decoder.TakeBreak());
  EXPECT_FALSE(decoder.TakeBreak());
}

TEST(KeyDecoder, BreakFromOutsideLeavesKeyThree) {
  KeyDecoder decoder;
  decoder.AddBreak();
  EXPECT_TRUE(decoder.TakeBreak());
  EXPECT_FALSE(decoder.TakeBreak());
  EXPECT_EQ(TakeAll(decoder), Keys{3});
}

TEST(KeyDecoder, DiscardDropsKeysButKeepsBreaks) {
  KeyDecoder decoder;
  decoder.Feed("ab\x03\x1b[A", 0);
  decoder.DiscardKeys();
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_TRUE(decoder.TakeBreak());
}

// A discard in the middle of a sequence must not let its rest show as letters,
// nor swallow the key after it.
TEST(KeyDecoder, DiscardDuringSequenceDropsThatSequenceOnly) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[1", 0);
  decoder.DiscardKeys();
  decoder.Feed("5~x", 5);
  EXPECT_EQ(TakeAll(decoder), Keys{'x'});
}

TEST(KeyDecoder, DiscardDuringLoneEscapeDropsTheEscape) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 0);
  decoder.DiscardKeys();
  decoder.Feed("y", 5);
  EXPECT_EQ(TakeAll(decoder), Keys{'y'});
}

// ---------------------------------------------------------------------------
// TerminalBackend on a pseudo-terminal

constexpr std::string_view Clear = "\x1b[0m\x1b[H\x1b[2J";

void Put(screen::Frame& frame, int x, int y, std::u32string_view text, std::uint8_t attr = 7) {
  for (char32_t ch : text)
    frame.At(x++, y) = screen::Cell{ch, attr};
}

class Pty {
 public:
  Pty() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    termios modes{};
    tcgetattr(slave_, &modes);
    cfmakeraw(&modes);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    tcsetattr(slave_, TCSANOW, &modes);
  }
  ~Pty() {
    CloseMaster();
    if (slave_ >= 0) close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Ok() const { return master_ >= 0 && slave_ >= 0; }
  int Slave() const { return slave_; }

  void Type(std::string_view bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Everything the backend wrote that arrives within `ms`.
  std::string Output(int ms = 200) const {
    std::string out;
    pollfd fd{master_, POLLIN, 0};
    while (poll(&fd, 1, ms) > 0) {
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      ms = 20;
    }
    return out;
  }

  // Waits until the backend's side has something to read.
  bool SlaveReadable() const {
    pollfd fd{slave_, POLLIN, 0};
    return poll(&fd, 1, 5000) > 0;
  }

  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

terminal::TerminalBackend::Options OptionsFor(const Pty& pty, int escapeWaitMs) {
  terminal::TerminalBackend::Options options;
  options.inFd = pty.Slave();
  options.outFd = pty.Slave();
  options.escapeWaitMs = escapeWaitMs;
  return options;
}

// Polls KeyWaiting the way a program loop does, up to a generous bound.
bool KeyArrives(terminal::TerminalBackend& backend) {
  for (int i = 0; i < 1000; ++i) {
    if (backend.KeyWaiting()) return true;
  }
  return false;
}

class BackendOnPty : public testing::Test {
 protected:
  void SetUp() override {
    if (!pty.Ok()) GTEST_SKIP() << "no pseudo-terminal available";
  }
  Pty pty;
};

TEST_F(BackendOnPty, ShowWritesRenderedFrameAndEveryBell) {
  terminal::TerminalBackend backend(OptionsFor(pty, 30));
  screen::Frame frame;
  Put(frame, 1, 1, U"Hi");
  frame.cursorX = 3;
  backend.Show(frame);
  EXPECT_EQ(pty.Output(), std::string(Clear) + "\x1b[37;40mHi\x1b[?25h");
  backend.Bell();
  backend.Bell();
  backend.Show(frame);
  EXPECT_EQ(pty.Output(), "\a\a");
  backend.Show(frame);
  EXPECT_EQ(pty.Output(), "");
}

TEST_F(BackendOnPty, SequenceSplitAcrossWritesIsOneKey) {
  // A long escape wait: the test must not depend on how fast it is scheduled.
  terminal::TerminalBackend backend(OptionsFor(pty, 5000));
  std::thread typist([this] {
    pty.Type("\x1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty.Type("[");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty.Type("Ax");
  });
  EXPECT_EQ(backend.TakeKey(), 0u);
  EXPECT_EQ(backend.TakeKey(), 72u);
  EXPECT_EQ(backend.TakeKey(), U'x');
  typist.join();
}

TEST_F(BackendOnPty, LoneEscapeArrivesAsEscapeKey) {
  terminal::TerminalBackend backend(OptionsFor(pty, 30));
  pty.Type("\x1b");
  EXPECT_EQ(backend.TakeKey(), 27u);
}

TEST_F(BackendOnPty, KeyWaitingSeesTypedKeyAndLeavesIt) {
  terminal::TerminalBackend backend(OptionsFor(pty, 30));
  EXPECT_FALSE(backend.KeyWaiting());
  pty.Type("k");
  ASSERT_TRUE(KeyArrives(backend));
  EXPECT_TRUE(backend.KeyWaiting());
  EXPECT_EQ(backend.TakeKey(), U'k');
  EXPECT_FALSE(backend.KeyWaiting());
}

// A polling loop may block a little at each call, never until a key comes: a
// key typed by a watchdog after a few seconds would end such a block and show
// as a key waiting.
TEST_F(BackendOnPty, PollingLoopWithoutInputKeepsReturning) {
  terminal::TerminalBackend backend(OptionsFor(pty, 30));
  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!done) pty.Type("w");
  });
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(backend.KeyWaiting()) << "call " << i;
  done = true;
  watchdog.join();
}

TEST_F(BackendOnPty, TakeBreakNoticesCtrlCWithoutAnyKeyRead) {
  terminal::TerminalBackend backend(OptionsFor(pty, 30));
  pty.Type("\x03");
  ASSERT_TRUE(pty.SlaveReadable());
  bool noticed = false;
  // Reads are rate-limited: keep asking, as the screen does after every text.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!noticed && std::chrono::steady_clock::now() < giveUp)
    noticed = backend.TakeBreak();
  EXPECT_TRUE(noticed);
  EXPECT_FALSE(backend.TakeBreak());
  EXPECT_EQ(backend.TakeKey(), 3u);
}

TEST_F(BackendOnPty, DiscardKeysDropsQueuedAndReadableInput) {
  terminal::TerminalBackend backend(OptionsFor(pty, 30));
  pty.Type("abc");
  ASSERT_TRUE(KeyArrives(backend));
  pty.Type("def");
  ASSERT_TRUE(pty.SlaveReadable());
  backend.DiscardKeys();
  EXPECT_FALSE(backend.KeyWaiting());
  pty.Type("g");
  ASSERT_TRUE(KeyArrives(backend));
  EXPECT_EQ(backend.TakeKey(), U'g');
}

TEST_F(BackendOnPty, HangUpEndsTheProgramAsSighupDoes) {
  terminal::TerminalBackend backend(OptionsFor(pty, 30));
  pty.CloseMaster();
  try {
    backend.TakeKey();
    FAIL() << "TakeKey returned after the terminal went away";
  } catch (const screen::ProgramEnd& end) {
    EXPECT_EQ(end.code, 129);
  }
}

TEST_F(BackendOnPty, NowIsTheLocalTimeOfDay) {
  terminal::TerminalBackend backend(OptionsFor(pty, 30));
  // Read the clock on both sides; a second boundary between them means retry.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::time_t before = std::time(nullptr);
    const screen::TimeOfDay now = backend.Now();
    if (std::time(nullptr) != before) continue;
    std::tm local{};
    localtime_r(&before, &local);
    EXPECT_EQ(now.hours, local.tm_hour);
    EXPECT_EQ(now.minutes, local.tm_min);
    EXPECT_EQ(now.seconds, local.tm_sec);
    EXPECT_GE(now.hundredths, 0);
    EXPECT_LE(now.hundredths, 99);
    return;
  }
  FAIL() << "the clock kept crossing second boundaries";
}

TEST_F(BackendOnPty, DestroyingGivesTheTerminalBack) {
  {
    terminal::TerminalBackend backend(OptionsFor(pty, 30));
    screen::Frame frame;
    Put(frame, 1, 1, U"x", 0x1E);
    frame.cursorX = 4;
    frame.cursorY = 2;
    backend.Show(frame);
    pty.Output();
  }
  EXPECT_EQ(pty.Output(), "\x1b[0m\x1b[?25h");
}

}  // namespace
