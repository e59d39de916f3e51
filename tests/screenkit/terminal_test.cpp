#include "screenkit/terminal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <cstdio>

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "screenkit/session.h"
#include "screenkit/signals.h"
#include "screenkit/text.h"
#include "support/program_end.h"
#include "support/pty.h"

namespace {

using support::Pty;

// ---------------------------------------------------------------------------
// TerminalBackend on a pseudo-terminal

constexpr std::string_view Clear = "\x1b[0m\x1b[H\x1b[2J";

void Put(screen::Frame& frame, int x, int y, std::u32string_view text, std::uint8_t attr = 7) {
  for (char32_t ch : text)
    frame.At(x++, y) = screen::Cell{ch, attr};
}

terminal::TerminalBackend::Options OptionsFor(const Pty& pty, terminal::KeyWaits waits = {}) {
  terminal::TerminalBackend::Options options;
  options.inFd = pty.Slave();
  options.outFd = pty.Slave();
  options.keyWaits = waits;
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
  terminal::TerminalBackend backend(OptionsFor(pty));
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
  terminal::TerminalBackend backend(OptionsFor(pty, {5000, 5000}));
  std::thread typist([this] {
    EXPECT_TRUE(pty.Type("\x1b"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(pty.Type("["));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(pty.Type("Ax"));
  });
  EXPECT_EQ(backend.TakeKey(), 0u);
  EXPECT_EQ(backend.TakeKey(), 72u);
  EXPECT_EQ(backend.TakeKey(), U'x');
  typist.join();
}

TEST_F(BackendOnPty, LoneEscapeArrivesAsEscapeKey) {
  terminal::TerminalBackend backend(OptionsFor(pty));
  EXPECT_TRUE(pty.Type("\x1b"));
  EXPECT_EQ(backend.TakeKey(), 27u);
}

TEST_F(BackendOnPty, KeyWaitingSeesTypedKeyAndLeavesIt) {
  terminal::TerminalBackend backend(OptionsFor(pty));
  EXPECT_FALSE(backend.KeyWaiting());
  EXPECT_TRUE(pty.Type("k"));
  ASSERT_TRUE(KeyArrives(backend));
  EXPECT_TRUE(backend.KeyWaiting());
  EXPECT_EQ(backend.TakeKey(), U'k');
  EXPECT_FALSE(backend.KeyWaiting());
}

// A loop that draws or pauses between its KeyWaiting calls is not one that
// only polls: each call must return at once. A key typed by a watchdog after
// a few seconds would end a call that slept and show as a key waiting.
TEST_F(BackendOnPty, KeyWaitingReturnsAtOnceWhenTheLoopDoesMore) {
  const std::pair<const char*, std::function<void(terminal::TerminalBackend&, screen::Frame&)>>
      loops[] = {
          {"drawing",
           [](auto& backend, screen::Frame& frame) {
             frame.At(1, 1).ch = frame.At(1, 1).ch == U'a' ? U'b' : U'a';
             backend.Show(frame);
           }},
          {"pausing", [](auto& backend, screen::Frame&) { backend.Wait(1); }},
      };
  for (const auto& [name, between] : loops) {
    terminal::TerminalBackend backend(OptionsFor(pty));
    screen::Frame frame;
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (!done && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!done) pty.Type("w");
    });
    for (int i = 0; i < 5; ++i) {
      between(backend, frame);
      EXPECT_FALSE(backend.KeyWaiting()) << name << ", call " << i;
    }
    done = true;
    watchdog.join();
    pty.Output();
  }
}

// What the kernel tells of one thread of this process.
std::string TaskFile(pid_t tid, const char* name) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + name);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 'R' running, 'S' asleep ...; the field after the command name.
char TaskState(pid_t tid) {
  const std::string stat = TaskFile(tid, "stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The system call a thread is blocked in and its six arguments; nullopt while
// it runs or sleeps outside a call.
struct BlockedCall {
  long number = -1;
  std::array<unsigned long, 6> arguments{};
};

std::optional<BlockedCall> CallBlockedIn(pid_t tid) {
  std::istringstream in(TaskFile(tid, "syscall"));
  BlockedCall call;
  if (!(in >> call.number) || call.number < 0) return std::nullopt;
  for (unsigned long& argument : call.arguments) {
    std::string hex;
    if (!(in >> hex)) return std::nullopt;
    argument = std::stoul(hex, nullptr, 16);
  }
  return call;
}

bool IsPoll(const BlockedCall& call) {
#ifdef SYS_poll
  if (call.number == SYS_poll) return true;
#endif
  return call.number == SYS_ppoll;
}

// Whether a poll sleeps until one of its files is ready, however long that
// takes: poll's timeout is -1, ppoll's timespec is NULL.
bool WaitsWithoutTimeout(const BlockedCall& call) {
#ifdef SYS_poll
  if (call.number == SYS_poll) return static_cast<int>(call.arguments[2]) == -1;
#endif
  return call.number == SYS_ppoll && call.arguments[2] == 0;
}

// A program's KeyWaiting loop with nothing drawn in between, on a thread.
class PollingLoop {
 public:
  explicit PollingLoop(terminal::TerminalBackend& backend)
      : thread_([this, &backend] {
          tid_ = gettid();
          const screen::Frame frame;
          do {
            backend.Show(frame);
          } while (!backend.KeyWaiting());
          ended_ = true;
        }) {}
  ~PollingLoop() { thread_.join(); }

  // Waits until the loop has gone to sleep; false if it never does.
  bool Asleep() const {
    return Within([this] { return tid_ != 0 && TaskState(tid_) == 'S'; });
  }
  // Waits until the loop is blocked in a poll; the call, or nullopt if it
  // never gets there.
  std::optional<BlockedCall> Polling() const {
    std::optional<BlockedCall> call;
    Within([&] {
      call = tid_ != 0 ? CallBlockedIn(tid_) : std::nullopt;
      return call && IsPoll(*call);
    });
    return call && IsPoll(*call) ? call : std::nullopt;
  }
  // Waits until the loop has seen a key waiting; false if it never does.
  bool Ended() const {
    return Within([this] { return ended_.load(); });
  }

 private:
  static bool Within(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::atomic<pid_t> tid_{0};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// Sleeping in one poll() with no timeout: the thread is not woken at all
// while nothing comes, and the first key ends the sleep. The loop must not
// end before the key is typed, or the join would wait for ever: no ASSERT.
TEST_F(BackendOnPty, KeyWaitingLoopSleepsUntilAKeyComes) {
  terminal::TerminalBackend backend(OptionsFor(pty));
  {
    PollingLoop loop(backend);
    const std::optional<BlockedCall> call = loop.Polling();
    EXPECT_TRUE(call.has_value()) << "the loop never slept in a poll";
    if (call) {
      EXPECT_TRUE(WaitsWithoutTimeout(*call))
          << "the poll has a timeout: " << static_cast<long>(call->arguments[2]);
    }
    pty.Type("k");
    EXPECT_TRUE(loop.Ended());
  }
  EXPECT_EQ(backend.TakeKey(), U'k');
}

TEST_F(BackendOnPty, BreakFromOutsideWakesASleepingKeyWaitingLoop) {
  terminal::SignalHandlers handlers;
  terminal::TerminalBackend backend(OptionsFor(pty));
  {
    PollingLoop loop(backend);
    EXPECT_TRUE(loop.Asleep());  // not ASSERT: the loop must be ended before the join
    kill(getpid(), SIGINT);
    const bool ended = loop.Ended();
    EXPECT_TRUE(ended) << "the signal did not wake the loop";
    if (!ended) pty.Type("k");
  }
  EXPECT_TRUE(backend.TakeBreak());
  EXPECT_EQ(backend.TakeKey(), 3u);
}

TEST_F(BackendOnPty, TakeBreakNoticesCtrlCWithoutAnyKeyRead) {
  terminal::TerminalBackend backend(OptionsFor(pty));
  EXPECT_TRUE(pty.Type("\x03"));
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
  terminal::TerminalBackend backend(OptionsFor(pty));
  EXPECT_TRUE(pty.Type("abc"));
  ASSERT_TRUE(KeyArrives(backend));
  EXPECT_TRUE(pty.Type("def"));
  ASSERT_TRUE(pty.SlaveReadable());
  backend.DiscardKeys();
  EXPECT_FALSE(backend.KeyWaiting());
  EXPECT_TRUE(pty.Type("g"));
  ASSERT_TRUE(KeyArrives(backend));
  EXPECT_EQ(backend.TakeKey(), U'g');
}

TEST_F(BackendOnPty, NowIsTheLocalTimeOfDay) {
  terminal::TerminalBackend backend(OptionsFor(pty));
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

// The record of a run names the display as the backend describes it.
TEST_F(BackendOnPty, DescribesItsSizeAndTerminalType) {
  const char* saved = std::getenv("TERM");
  const std::string savedTerm = saved != nullptr ? saved : "";
  terminal::TerminalBackend::Options options = OptionsFor(pty);
  options.size = {100, 40};
  terminal::TerminalBackend backend(options);
  ::setenv("TERM", "xterm-256color", 1);
  EXPECT_EQ(backend.Describe(), "100 x 40, TERM=xterm-256color");
  ::unsetenv("TERM");
  EXPECT_EQ(backend.Describe(), "100 x 40, TERM unset");
  if (saved != nullptr) ::setenv("TERM", savedTerm.c_str(), 1);
}

TEST_F(BackendOnPty, DestroyingGivesTheTerminalBack) {
  {
    terminal::TerminalBackend backend(OptionsFor(pty));
    screen::Frame frame;
    Put(frame, 1, 1, U"x", 0x1E);
    frame.cursorX = 4;
    frame.cursorY = 2;
    backend.Show(frame);
    pty.Output();
  }
  EXPECT_EQ(pty.Output(), "\x1b[0m\x1b[?25h");
}

// ---------------------------------------------------------------------------
// Ends that end the process: a program run in a child on a pseudo-terminal

struct ChildEnd {
  bool ended = false;  // false: it had to be killed
  int status = 0;
};

// The process's state letter, as for TaskState.
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Runs `body` in a child process with the pty's terminal; once the child has
// gone to sleep, does `act` to it from here, then waits for its end. A child
// that does not end within ten seconds is killed by its pid.
ChildEnd RunInChild(Pty& pty, const std::function<void()>& body,
                    const std::function<void(pid_t)>& act) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Should the test process die first (a ctest timeout kills it outright),
    // the child goes with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    pty.CloseMaster();  // only this process's copy: the terminal stays
    try {
      body();
    } catch (const screen::ProgramEnd& end) {
      _exit(end.code);
    } catch (...) {
      _exit(98);
    }
    _exit(97);
  }
  ChildEnd end;
  if (pid < 0) return end;
  for (int i = 0; i < 500 && ProcessState(pid) != 'S'; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  act(pid);
  for (int i = 0; i < 1000; ++i) {
    if (waitpid(pid, &end.status, WNOHANG) == pid) {
      end.ended = true;
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &end.status, 0);
  return end;
}

struct WaitCase {
  const char* name;
  std::function<void(terminal::TerminalBackend&)> wait;
};

// A terminal that goes away ends the run as SIGHUP does, wherever the program
// waits, though no SIGHUP comes (a parent that ignores it passes none on).
TEST(BackendEnds, HangUpEndsEveryWaitWithCode129) {
  const WaitCase waits[] = {
      {"KeyWaiting loop",
       [](auto& backend) {
         for (;;)
           backend.KeyWaiting();
       }},
      {"TakeKey", [](auto& backend) { backend.TakeKey(); }},
      {"Pause",
       [](auto& backend) {
         for (;;)
           backend.Wait(300);
       }},
      // A file read waiting on a silent FIFO asks for breaks between its polls.
      {"file read",
       [](auto& backend) {
         for (;;) {
           poll(nullptr, 0, 100);
           backend.TakeBreak();
         }
       }},
  };
  for (const WaitCase& c : waits) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    const ChildEnd end = RunInChild(
        pty,
        [&] {
          terminal::TerminalBackend backend(OptionsFor(pty));
          c.wait(backend);
        },
        [&](pid_t) { pty.CloseMaster(); });
    ASSERT_TRUE(end.ended) << c.name << ": still waiting on a terminal that has gone";
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 129)
        << c.name << ": status " << end.status;
  }
}

// The modes a program run found, which every way out must give back.
void MakeCooked(const Pty& pty) {
  termios cooked{};
  tcgetattr(pty.Slave(), &cooked);
  cooked.c_lflag |= ICANON | ECHO;
  tcsetattr(pty.Slave(), TCSANOW, &cooked);
}

bool ModesAreCooked(const Pty& pty) {
  termios modes{};
  tcgetattr(pty.Slave(), &modes);
  return (modes.c_lflag & (ICANON | ECHO)) == static_cast<tcflag_t>(ICANON | ECHO);
}

// SIGTERM and SIGHUP end with 128 + the signal; the others end by their own
// default action, so the status still tells the signal.
TEST(BackendEnds, EndingSignalsGiveTheModesBackThenEndAsTheSignalDoes) {
  for (int sig :
       {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGABRT, SIGVTALRM, SIGPROF}) {
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    MakeCooked(pty);
    screen::Frame frame;
    Put(frame, 1, 1, U"x", 0x1E);
    const ChildEnd end = RunInChild(
        pty,
        [&] {
          const rlimit noCore{0, 0};
          setrlimit(RLIMIT_CORE, &noCore);
          terminal::SignalHandlers handlers;
          terminal::RawMode raw(pty.Slave());
          terminal::TerminalBackend backend(OptionsFor(pty));
          backend.Show(frame);
          backend.TakeKey();
        },
        [&](pid_t pid) {
          pty.Output();
          kill(pid, sig);
        });
    ASSERT_TRUE(end.ended) << sig;
    if (sig == SIGTERM || sig == SIGHUP) {
      EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 128 + sig) << sig;
    } else {
      EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == sig) << sig;
    }
    EXPECT_TRUE(ModesAreCooked(pty)) << sig;
    terminal::Renderer shown(terminal::TerminalSize{});
    shown.Render(frame);
    EXPECT_EQ(pty.Output(), shown.Restore()) << sig;
  }
}

// Whether every escape sequence in `bytes` is whole but for one cut off at
// the very end: nothing was written into the middle of one.
bool SequencesWhole(std::string_view bytes) {
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != '\x1b' || bytes[i + 1] != '[') continue;
    std::size_t j = i + 2;
    while (j < bytes.size() && bytes[j] >= 0x20 && bytes[j] <= 0x3F)
      ++j;
    if (j == bytes.size()) return true;
    if (bytes[j] < 0x40 || bytes[j] > 0x7E) return false;
    i = j;
  }
  return true;
}

// Nobody reads the terminal: a frame's write can never finish, yet SIGTERM
// ends the program at once, its modes given back.
TEST(BackendEnds, SigtermDuringABlockedWriteEndsAtOnceWithModesRestored) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  MakeCooked(pty);
  const ChildEnd end = RunInChild(
      pty,
      [&] {
        terminal::SignalHandlers handlers;
        terminal::RawMode raw(pty.Slave());
        terminal::TerminalBackend backend(OptionsFor(pty));
        screen::Frame frame;
        for (int i = 0;; ++i) {
          for (int y = 1; y <= screen::Rows; ++y) {
            for (int x = 1; x <= screen::Columns; ++x) {
              frame.At(x, y) = screen::Cell{static_cast<char32_t>(U'A' + (x + i) % 26),
                                            static_cast<std::uint8_t>(((x + y + i) % 7 + 1) << 4)};
            }
          }
          backend.Show(frame);
        }
      },
      [](pid_t pid) { kill(pid, SIGTERM); });
  ASSERT_TRUE(end.ended) << "SIGTERM did not end a program blocked on its terminal";
  EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 128 + SIGTERM)
      << "status " << end.status;
  EXPECT_TRUE(ModesAreCooked(pty));
  EXPECT_EQ(fcntl(pty.Slave(), F_GETFL) & O_NONBLOCK, 0) << "the output was left non-blocking";
  const std::string output = pty.Output();
  EXPECT_FALSE(output.empty());
  EXPECT_TRUE(SequencesWhole(output));
}

}  // namespace
