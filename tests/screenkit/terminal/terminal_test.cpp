#include "screenkit/terminal/terminal.h"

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
#include <sys/ioctl.h>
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

#include "screenkit/terminal/session.h"
#include "screenkit/terminal/signalend.h"
#include "screenkit/terminal/signals.h"
#include "screenkit/text.h"
#include "support/program_end.h"
#include "support/pty.h"
#include "support/scripted_backend.h"
#include "support/virtual_clock.h"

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
  // The clock the backend reads, not time(), which may lag it by a tick.
  const auto seconds = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::time_t before = seconds();
    const screen::TimeOfDay now = backend.Now();
    if (seconds() != before) continue;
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

// The system call the main thread of `pid` is in, as CallBlockedIn tells.
std::optional<long> ProcessCall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  if (!(in >> number) || number < 0) return std::nullopt;
  return number;
}

// A program that draws frame after frame on a terminal nobody reads, until a
// write of one blocks.
void DrawForEver(Pty& pty) {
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
}

// Nobody reads the terminal: a frame's write can never finish, yet SIGTERM
// ends the program (the bound is generous; no timing is claimed), its modes
// given back. The terminal's file status is the shell's too, and is never
// changed: a kill -9 in the middle of that write leaves it as it was.
TEST(BackendEnds, ABlockedWriteEndsOnSigtermAndLeavesTheFileStatusAlone) {
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    MakeCooked(pty);
    const int flags = fcntl(pty.Slave(), F_GETFL);
    bool blocked = false;
    const ChildEnd end = RunInChild(
        pty, [&] { DrawForEver(pty); },
        [&](pid_t pid) {
          for (int i = 0; i < 500 && !blocked; ++i) {
            const std::optional<long> call = ProcessCall(pid);
            blocked = call && *call == SYS_write && ProcessState(pid) == 'S';
            if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          EXPECT_EQ(fcntl(pty.Slave(), F_GETFL), flags) << "changed during the write";
          kill(pid, sig);
        });
    EXPECT_TRUE(blocked) << "the program never blocked in a write";
    ASSERT_TRUE(end.ended) << "the signal did not end a program blocked on its terminal";
    EXPECT_EQ(fcntl(pty.Slave(), F_GETFL), flags) << "the terminal's file status was changed";
    if (sig == SIGKILL) {
      EXPECT_TRUE(WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGKILL);
      continue;
    }
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 128 + SIGTERM)
        << "status " << end.status;
    EXPECT_TRUE(ModesAreCooked(pty));
    const std::string output = pty.Output();
    EXPECT_FALSE(output.empty());
    EXPECT_TRUE(SequencesWhole(output));
  }
}

// A hang-up is seen twice: the terminal's end (POLLHUP, EIO) and SIGHUP.
// Whichever comes first ends the run, once: the other starts no second end
// (a second end line in the session log, a second status).
TEST(BackendEnds, AHangUpSeenBothWaysEndsTheRunOnce) {
  static int endsFd = -1;
  const struct {
    const char* name;
    bool signalFirst;
  } orders[] = {{"terminal's end, then SIGHUP", false}, {"SIGHUP, then the terminal's end", true}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order.name);
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    std::array<int, 2> ends{};
    ASSERT_EQ(pipe(ends.data()), 0);
    endsFd = ends[1];
    const ChildEnd end = RunInChild(
        pty,
        [&] {
          terminal::SignalHandlers handlers;
          signalend::AddHook([](int sig) {
            const std::string line = "signal " + std::to_string(sig) + "\n";
            (void)!write(endsFd, line.data(), line.size());
          });
          try {
            terminal::TerminalBackend backend(OptionsFor(pty));
            backend.TakeKey();
          } catch (const screen::ProgramEnd& e) {
            // The run's own end: its last words, then a while for a SIGHUP to come.
            const std::string line = "end " + std::to_string(e.code) + "\n";
            (void)!write(endsFd, line.data(), line.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            _exit(e.code);
          }
        },
        [&](pid_t pid) {
          if (order.signalFirst) kill(pid, SIGHUP);
          pty.CloseMaster();
          if (order.signalFirst) return;
          pollfd said{ends[0], POLLIN, 0};
          EXPECT_EQ(poll(&said, 1, 5000), 1) << "the run never noticed the hang-up";
          kill(pid, SIGHUP);
        });
    close(ends[1]);
    ASSERT_TRUE(end.ended);
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 129) << "status " << end.status;
    std::string said;
    std::array<char, 256> buffer{};
    for (ssize_t n; (n = read(ends[0], buffer.data(), buffer.size())) > 0;)
      said.append(buffer.data(), static_cast<std::size_t>(n));
    close(ends[0]);
    EXPECT_EQ(said, order.signalFirst ? "signal 1\n" : "end 129\n");
  }
}

// ---------------------------------------------------------------------------
// Time on a virtual clock: the deadlines the backend waits for

class BackendOnVirtualClock : public BackendOnPty {
 protected:
  static constexpr std::int64_t Ms = support::VirtualClock::Ms;

  terminal::TerminalBackend::Options Options() {
    terminal::TerminalBackend::Options options = OptionsFor(pty);
    options.clock = &clock;
    return options;
  }
  // Types `bytes` and waits until the backend's side can read them, so that
  // they are there at the virtual moment they were typed.
  void TypeNow(std::string_view bytes) {
    EXPECT_TRUE(pty.Type(bytes));
    EXPECT_TRUE(pty.SlaveReadable());
  }

  support::VirtualClock clock;
};

// Between pauses the program draws, which takes time: a loop of pauses keeps
// its period only if each pause runs to the last one's deadline plus its own
// length, not to "now" plus its length.
TEST_F(BackendOnVirtualClock, ChainedPausesAreTimedFromTheLastDeadline) {
  terminal::TerminalBackend backend(Options());
  clock.CostPerReading(137'000);
  screen::Frame frame;
  for (int i = 0; i < 12; ++i) {
    clock.Advance(2 * Ms);  // drawing the next step
    frame.At(1, 1).ch = U'0' + static_cast<char32_t>(i % 10);
    backend.Show(frame);
    pty.Drain();
    backend.Wait(300);
  }
  const std::vector<std::int64_t>& deadlines = clock.DeadlinesReached();
  ASSERT_EQ(deadlines.size(), 12u);
  for (std::size_t k = 1; k < deadlines.size(); ++k)
    EXPECT_EQ(deadlines[k] - deadlines[0], static_cast<std::int64_t>(k) * 300 * Ms) << k;
  // A pause long after the last deadline is timed from its own start.
  clock.CostPerReading(0);
  clock.Advance(1000 * Ms);
  const std::int64_t start = clock.Peek();
  backend.Wait(300);
  ASSERT_EQ(deadlines.size(), 13u);
  EXPECT_EQ(deadlines.back(), start + 300 * Ms);
}

// The title screens: four steps of 300 ms, then a look at the keyboard, until
// a key comes. Each cycle starts 1200 ms after the one before, however long
// the drawing between the steps takes, and the key typed during the last
// cycle ends the loop after it.
TEST_F(BackendOnVirtualClock, TheTitleCycleDoesNotDrift) {
  terminal::TerminalBackend backend(Options());
  const screen::Installed installed(backend);
  clock.CostPerReading(50'000);
  constexpr std::u32string_view Steps[] = {U"1  2  3  4", U"3  1  4  2", U"4  3  2  1",
                                           U"2  4  1  3"};
  clock.At(clock.Peek() + 12'100 * Ms, [this] { TypeNow("k"); });
  std::vector<std::int64_t> cycleStarts;
  do {
    for (std::u32string_view step : Steps) {
      screen::MoveCursor(35, 11);
      screen::PutText(step);
      screen::Pause(300);
      pty.Drain();
      if (step == Steps[0]) cycleStarts.push_back(backend.LastFrameWritten().monotonicNs);
    }
  } while (!screen::KeyWaiting() && cycleStarts.size() < 20);
  EXPECT_EQ(screen::TakeKey(), U'k');
  ASSERT_EQ(cycleStarts.size(), 11u);
  // The first pause is timed from its own start; every later one is chained.
  for (std::size_t k = 2; k < cycleStarts.size(); ++k) {
    const std::int64_t off =
        cycleStarts[k] - cycleStarts[1] - static_cast<std::int64_t>(k - 1) * 1200 * Ms;
    EXPECT_LT(std::abs(off), Ms / 10) << "cycle " << k << " is off by " << off << " ns";
  }
}

// Quorvel's error box: shown, then a pause of 4000 ms that a resize and a key
// typed meanwhile neither cut short nor lengthen. The key stays waiting, with
// the time at which the wait that saw it returned.
TEST_F(BackendOnVirtualClock, TheErrorBoxStandsFourSecondsFromItsFrame) {
  const terminal::SignalHandlers handlers;
  terminal::TerminalBackend backend(Options());
  screen::Frame box;
  Put(box, 5, 5, U"Too Many Lines in Square", 0x4F);
  backend.Show(box);
  const std::int64_t shown = backend.LastFrameWritten().monotonicNs;
  clock.At(shown + 1000 * Ms + 300'000, [] { raise(SIGWINCH); });
  clock.At(shown + 2000 * Ms + 700'000, [this] { TypeNow("k"); });
  backend.Wait(4000);
  ASSERT_FALSE(clock.DeadlinesReached().empty());
  EXPECT_EQ(clock.DeadlinesReached().back(), shown + 4000 * Ms);
  EXPECT_EQ(clock.Peek(), shown + 4000 * Ms);
  ASSERT_TRUE(backend.KeyWaiting());
  EXPECT_EQ(backend.TakeKey(), U'k');
  EXPECT_EQ(backend.TakenKeyTime().monotonicNs, shown + 2000 * Ms + 700'000);
  EXPECT_EQ(backend.TakenKeyTime().wallNs - backend.TakenKeyTime().monotonicNs,
            clock.WallNs() - clock.Peek());
}

// A subject's key is timed by the poll that saw it, to the nanosecond of the
// clock: neither by the end of a step of a loop nor by when it was taken.
TEST_F(BackendOnVirtualClock, AKeyIsTimedWhenTheWaitThatSawItReturns) {
  terminal::TerminalBackend backend(Options());
  const std::int64_t start = clock.Peek();
  clock.At(start + 812'347'123, [this] { TypeNow("7"); });
  clock.At(start + 1000 * Ms, [this] { TypeNow("\x1b"); });
  EXPECT_EQ(backend.TakeKey(), U'7');
  EXPECT_EQ(backend.TakenKeyTime().monotonicNs, start + 812'347'123);
  // A lone ESC is known for one only once its wait has run out; it is timed
  // by its press all the same.
  EXPECT_EQ(backend.TakeKey(), 27u);
  EXPECT_EQ(backend.TakenKeyTime().monotonicNs, start + 1000 * Ms);
  EXPECT_GE(clock.Peek(), start + 1100 * Ms);
}

// Keys read ahead, before a trial's frame was handed over, count from the
// frame's moment, as the response times have it: never before it.
TEST_F(BackendOnVirtualClock, AKeyTypedAheadOfATimedFrameCountsFromTheFrame) {
  terminal::TerminalBackend backend(Options());
  const screen::Installed installed(backend);
  clock.At(clock.Peek() + 100 * Ms, [this] { TypeNow("ab"); });
  screen::Pause(300);  // reads the keys; they stay waiting
  screen::PutText(U"trial");
  const screen::Instant shown = screen::PresentTimed();
  clock.At(shown.monotonicNs + 500 * Ms, [this] { TypeNow("c"); });
  EXPECT_EQ(screen::TakeKey(), U'a');
  EXPECT_EQ(screen::TakeKey(), U'b');
  EXPECT_EQ(screen::TakeKey(), U'c');
  const screen::KeyTimes keys = screen::KeysSincePresentTimed();
  ASSERT_TRUE(keys.first && keys.last);
  EXPECT_EQ(keys.first->monotonicNs, shown.monotonicNs);
  EXPECT_EQ(keys.last->monotonicNs, shown.monotonicNs + 500 * Ms);
}

// A terminal made too small hides the screen behind its notice: from the
// resize noticed until the frame that shows the screen again has been
// written, the instants count the time as hidden, as they count a stop. A
// wait for a key returns at each of those changes, and else at its deadline.
TEST_F(BackendOnVirtualClock, TheTimeTheScreenIsHiddenIsCounted) {
  const terminal::SignalHandlers handlers;
  terminal::TerminalBackend backend(Options());
  const auto resize = [this](unsigned short columns, unsigned short rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ioctl(pty.Slave(), TIOCSWINSZ, &size);
  };
  resize(80, 25);
  screen::Frame frame;
  Put(frame, 14, 6, U"house", 0x67);
  backend.Show(frame);
  pty.Drain();
  const screen::Instant shown = backend.LastFrameWritten();
  clock.At(shown.monotonicNs + 100 * Ms, [&] {
    resize(70, 20);
    raise(SIGWINCH);
  });
  clock.At(shown.monotonicNs + 600 * Ms, [&] {
    resize(80, 24);
    raise(SIGWINCH);
  });
  const std::int64_t deadline = shown.monotonicNs + 1000 * Ms;
  EXPECT_TRUE(backend.ShowsScreen());
  EXPECT_FALSE(backend.WaitForKey(deadline));
  EXPECT_FALSE(backend.ShowsScreen());
  EXPECT_EQ(clock.Peek(), shown.monotonicNs + 100 * Ms);
  EXPECT_FALSE(backend.WaitForKey(deadline));
  EXPECT_TRUE(backend.ShowsScreen());
  EXPECT_EQ(backend.LastFrameWritten().monotonicNs, shown.monotonicNs + 600 * Ms)
      << "the screen is seen again once it is drawn again";
  EXPECT_EQ(backend.Timestamp().hiddenNs - shown.hiddenNs, 500 * Ms);
  EXPECT_FALSE(backend.WaitForKey(deadline));
  EXPECT_EQ(clock.Peek(), deadline);
  EXPECT_EQ(screen::RunningNs(backend.Timestamp(), shown), 500 * Ms);
  clock.At(deadline + 200 * Ms, [this] { TypeNow("f"); });
  EXPECT_TRUE(backend.WaitForKey(std::nullopt));
  EXPECT_EQ(backend.TakeKey(), U'f');
  EXPECT_EQ(backend.TakenKeyTime().monotonicNs, deadline + 200 * Ms);
}

// ---------------------------------------------------------------------------
// Time stopped by Ctrl-Z, which response times leave out

TEST(StoppedTime, TheBackendCountsTheTimeItWasStopped) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  std::array<int, 2> told{};
  ASSERT_EQ(pipe(told.data()), 0);
  const ChildEnd end = RunInChild(
      pty,
      [&] {
        // A group of its own, whose parent is in another group of the
        // session: the kernel stops it (an orphaned group it would not).
        setpgid(0, 0);
        terminal::SignalHandlers handlers;
        terminal::TerminalBackend backend(OptionsFor(pty));
        const screen::Instant before = backend.Timestamp();
        backend.TakeKey();
        const screen::Instant key = backend.TakenKeyTime();
        const std::array<std::int64_t, 3> figures{key.stoppedNs - before.stoppedNs,
                                                  key.monotonicNs - before.monotonicNs,
                                                  backend.Timestamp().stoppedNs};
        (void)!write(told[1], figures.data(), sizeof figures);
        _exit(0);
      },
      [&](pid_t pid) {
        kill(pid, SIGTSTP);
        bool stopped = false;
        for (int i = 0; i < 500 && !stopped; ++i) {
          stopped = ProcessState(pid) == 'T';
          if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(stopped) << "SIGTSTP did not stop the program";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGCONT);
        for (int i = 0; i < 500 && ProcessState(pid) != 'S'; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty.Type("k");
      });
  close(told[1]);
  ASSERT_TRUE(end.ended);
  std::array<std::int64_t, 3> figures{};
  ASSERT_EQ(read(told[0], figures.data(), sizeof figures), static_cast<ssize_t>(sizeof figures));
  close(told[0]);
  const auto [stopped, elapsed, total] = figures;
  EXPECT_GE(stopped, 300 * 1'000'000LL);
  // The 100 ms it ran after the stop, before the key, are not stopped time.
  EXPECT_LE(stopped, elapsed - 100 * 1'000'000LL);
  EXPECT_EQ(total, stopped);
}

// The scripted backend counts a stop of the script as time stopped, on its
// virtual clock.
// Stopped while the terminal is too small: the time counts once, as
// stopped, so that no response time loses it twice.
TEST(StoppedTime, AStopWhileHiddenCountsOnce) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  const auto resize = [&](unsigned short columns, unsigned short rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    ioctl(pty.Slave(), TIOCSWINSZ, &size);
  };
  resize(80, 25);
  std::array<int, 2> told{};
  ASSERT_EQ(pipe(told.data()), 0);
  const ChildEnd end = RunInChild(
      pty,
      [&] {
        setpgid(0, 0);
        terminal::SignalHandlers handlers;
        terminal::TerminalBackend backend(OptionsFor(pty));
        screen::Frame frame;
        backend.Show(frame);
        const screen::Instant before = backend.Timestamp();
        resize(70, 20);
        raise(SIGWINCH);
        backend.TakeKey();
        const screen::Instant key = backend.TakenKeyTime();
        const screen::Instant after = backend.Timestamp();
        const std::array<std::int64_t, 3> figures{after.hiddenNs - before.hiddenNs,
                                                  key.stoppedNs - before.stoppedNs,
                                                  key.monotonicNs - before.monotonicNs};
        (void)!write(told[1], figures.data(), sizeof figures);
        _exit(0);
      },
      [&](pid_t pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, SIGTSTP);
        for (int i = 0; i < 500 && ProcessState(pid) != 'T'; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGCONT);
        for (int i = 0; i < 500 && ProcessState(pid) != 'S'; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        resize(80, 25);
        kill(pid, SIGWINCH);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty.Type("k");
      });
  close(told[1]);
  ASSERT_TRUE(end.ended);
  std::array<std::int64_t, 3> figures{};
  ASSERT_EQ(read(told[0], figures.data(), sizeof figures), static_cast<ssize_t>(sizeof figures));
  close(told[0]);
  const auto [hidden, stopped, elapsed] = figures;
  EXPECT_GE(stopped, 300 * 1'000'000LL);
  // Hidden before the stop and after it, until the screen was drawn again.
  EXPECT_GE(hidden, 150 * 1'000'000LL);
  // Not counted twice: both together are less than the time that passed,
  // which holds the 100 ms after the redraw.
  EXPECT_LE(hidden + stopped, elapsed - 50 * 1'000'000LL)
      << "hidden " << hidden << ", stopped " << stopped << ", elapsed " << elapsed;
}

TEST(StoppedTime, TheScriptedBackendCountsItsStops) {
  scripted::ScriptedBackend backend;
  backend.Type("a").Stopped(6174).Type("b");
  const screen::Instant start = backend.Timestamp();
  EXPECT_EQ(backend.TakeKey(), U'a');
  EXPECT_EQ(backend.TakenKeyTime().stoppedNs, start.stoppedNs);
  EXPECT_EQ(backend.TakeKey(), U'b');
  const screen::Instant b = backend.TakenKeyTime();
  EXPECT_EQ(b.stoppedNs - start.stoppedNs, 6174 * 1'000'000LL);
  EXPECT_GE(b.monotonicNs - start.monotonicNs, 6174 * 1'000'000LL);
}

}  // namespace

// ---------------------------------------------------------------------------
// The run's modes, and the queries at its start

namespace modes {

constexpr std::string_view RepeatOff = "\x1b[?8l";
constexpr std::string_view RepeatOn = "\x1b[?8h";

// A terminal on the pty's other side that answers the start-up's queries, in
// the order they came, as xterm does (or leaves some or all unanswered), and
// keeps everything it was sent.
class AnsweringTerminal {
 public:
  struct Answers {
    bool attributes = true;
    bool cursor = true;
    int cursorColumnAfterProbe = 2;  // 3: it shows the two bytes as two characters
    bool kitty = false;
    bool colours = true;
  };

  AnsweringTerminal(Pty& pty, Answers answers)
      : pty_(pty), answers_(answers), thread_([this] { Run(); }) {}
  ~AnsweringTerminal() { Stop(); }

  // Everything sent so far, once the terminal has stopped.
  std::string Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return sent_;
  }

  // xterm's default colours, as its replies write them.
  static std::string XtermColour(int i) {
    static const std::array<const char*, 16> colours{
        "cdcd/0000/0000", "0000/cdcd/0000", "cdcd/cdcd/0000", "0000/0000/eeee", "cdcd/0000/cdcd",
        "0000/cdcd/cdcd", "e5e5/e5e5/e5e5", "7f7f/7f7f/7f7f", "ffff/0000/0000", "0000/ffff/0000",
        "ffff/ffff/0000", "5c5c/5c5c/ffff", "ffff/0000/ffff", "0000/ffff/ffff", "ffff/ffff/ffff"};
    return std::string("rgb:") + (i == 0 ? "0000/0000/0000" : colours[static_cast<std::size_t>(i - 1)]);
  }

 private:
  void Run() {
    std::size_t scanned = 0;
    while (!stop_) {
      sent_ += pty_.Output(5);
      for (;;) {
        const std::size_t at = sent_.find('\x1b', scanned);
        if (at == std::string::npos) {
          scanned = sent_.size();
          break;
        }
        const std::string_view rest = std::string_view(sent_).substr(at);
        std::size_t length = 1;
        std::string reply;
        if (rest.starts_with("\x1b[6n")) {
          length = 4;
          if (answers_.cursor) reply = "\x1b[1;" + std::to_string(answers_.cursorColumnAfterProbe) + "R";
        } else if (rest.starts_with("\x1b[?u")) {
          length = 4;
          if (answers_.kitty) reply = "\x1b[?0u";
        } else if (rest.starts_with("\x1b[c")) {
          length = 3;
          if (answers_.attributes) reply = "\x1b[?64;1;2;6;9;15;18;21;22c";
        } else if (rest.starts_with("\x1b]4;")) {
          const std::size_t end = rest.find('\a');
          if (end == std::string_view::npos) break;  // the rest is still on its way
          length = end + 1;
          const std::string_view body = rest.substr(4, end - 4);
          const std::size_t semicolon = body.find(';');
          if (answers_.colours && semicolon != std::string_view::npos &&
              body.substr(semicolon + 1) == "?") {
            const std::string index(body.substr(0, semicolon));
            reply = "\x1b]4;" + index + ";" + XtermColour(std::stoi(index)) + "\a";
          }
        }
        if (!reply.empty()) pty_.Type(reply);
        scanned = at + length;
      }
    }
    sent_ += pty_.Output(20);
  }

  Pty& pty_;
  Answers answers_;
  std::atomic<bool> stop_{false};
  std::string sent_;
  std::thread thread_;
};

constexpr terminal::TerminalBackend::StartOptions AskEverything{
    .probe = true, .checkUtf8 = true, .askColours = true};

std::string XtermPaletteRestore() {
  std::string out;
  for (int i = 0; i < 16; ++i)
    out += "\x1b]4;" + std::to_string(i) + ";" + AnsweringTerminal::XtermColour(i) + "\a";
  return out;
}

// xterm with TERM=xterm: the palette is read, the PC colours are set (brown
// where yellow was), key repeat goes off; the end gives back the very values
// read, and key repeat.
TEST_F(BackendOnPty, AnXtermGetsThePcColoursAndItsOwnBackAtTheEnd) {
  AnsweringTerminal xterm(pty, {});
  {
    terminal::TerminalBackend backend(OptionsFor(pty));
    EXPECT_EQ(backend.Start(AskEverything), "");
    EXPECT_FALSE(backend.ReportsKeyPresses());
    // Without the kitty protocol, single presses change nothing.
    backend.SetSinglePresses(true);
    screen::Frame frame;
    Put(frame, 1, 1, U"x", 0x1E);
    backend.Show(frame);
  }
  const std::string sent = xterm.Stop();
  const std::string set = std::string(RepeatOff) + terminal::PcPaletteSettings();
  const std::size_t setAt = sent.find(set);
  ASSERT_NE(setAt, std::string::npos) << sent;
  // ANSI yellow is PC brown.
  EXPECT_NE(terminal::PcPaletteSettings().find("\x1b]4;3;rgb:aa/55/00\a"), std::string::npos);
  EXPECT_TRUE(sent.ends_with(XtermPaletteRestore() + std::string(RepeatOn))) << sent;
  EXPECT_EQ(sent.find("\x1b[>"), std::string::npos);
  // The two-byte character was drawn on the alternate screen, and erased.
  const std::size_t probe = sent.find("\x1b[?1049h\x1b[H\xc3\xa9\x1b[6n\x1b[2J\x1b[?1049l");
  EXPECT_LT(probe, setAt);
}

// A terminal that shows UTF-8's two bytes as two characters, in the C
// locale: refused, and no mode of the run is set.
TEST_F(BackendOnPty, ATerminalThatDoesNotTakeUtf8IsRefused) {
  AnsweringTerminal latin1(pty, {.cursorColumnAfterProbe = 3});
  {
    terminal::TerminalBackend backend(OptionsFor(pty));
    EXPECT_EQ(backend.Start(AskEverything),
              "needs a terminal that takes UTF-8; this one shows it as other characters "
              "(the locale is C, which does not say)");
  }
  const std::string sent = latin1.Stop();
  EXPECT_EQ(sent.find(RepeatOff), std::string::npos);
  EXPECT_EQ(sent.find(RepeatOn), std::string::npos);
}

// The kitty protocol: its flags are pushed while keys are single presses
// and popped for typed entry and at the end; a held key is one press.
TEST_F(BackendOnPty, KittyFlagsStandOnlyWhileKeysAreSinglePresses) {
  AnsweringTerminal kitty(pty, {.kitty = true, .colours = false});
  std::string beforePush;
  {
    terminal::TerminalBackend backend(OptionsFor(pty));
    EXPECT_EQ(backend.Start(AskEverything), "");
    EXPECT_TRUE(backend.ReportsKeyPresses());
    backend.SetSinglePresses(true);
    backend.SetSinglePresses(true);
    ASSERT_TRUE(pty.Type("\x1b[102u\x1b[102;1:2u\x1b[102;1:2u\x1b[102;1:3uj"));
    EXPECT_EQ(backend.TakeKey(), U'f');
    EXPECT_EQ(backend.TakeKey(), U'j');
    backend.SetSinglePresses(false);
    backend.SetSinglePresses(true);
  }
  const std::string sent = kitty.Stop();
  // Pushed twice, popped twice: once for typed entry, once at the end,
  // before key repeat comes back.
  const std::size_t first = sent.find("\x1b[>11u");
  ASSERT_NE(first, std::string::npos) << sent;
  const std::size_t pop = sent.find("\x1b[<u", first);
  ASSERT_NE(pop, std::string::npos);
  const std::size_t second = sent.find("\x1b[>11u", pop);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(sent.find("\x1b[>11u", first + 1), second);
  EXPECT_TRUE(sent.ends_with(std::string("\x1b[<u") + std::string(RepeatOn))) << sent;
  // No palette was read, so none is set or given back.
  EXPECT_EQ(sent.find("\x1b]4;3;rgb"), std::string::npos);
}

class StartOnVirtualClock : public BackendOnVirtualClock {};

// A terminal that answers nothing costs 300 ms at the start, no more, and
// draws as it always did; its answers, should they come later, are never
// keys.
TEST_F(StartOnVirtualClock, ATerminalThatNeverAnswersIsWaitedFor300MsAndItsLateRepliesDropped) {
  terminal::TerminalBackend backend(Options());
  const std::int64_t start = clock.Peek();
  EXPECT_EQ(backend.Start(AskEverything), "");
  EXPECT_EQ(clock.Peek() - start, 300 * Ms);
  const std::string sent = pty.Output();
  EXPECT_TRUE(sent.ends_with(RepeatOff)) << sent;
  EXPECT_EQ(sent.find("rgb:aa/55/00"), std::string::npos);
  TypeNow("\x1b[1;3R\x1b]4;1;rgb:cdcd/0000/0000\a\x1b[?62;22ck");
  EXPECT_EQ(backend.TakeKey(), U'k');
  EXPECT_FALSE(backend.KeyWaiting());
}

// The end reads the keyboard until it has been quiet 100 ms, 500 ms at most,
// then flushes: nothing the subject typed is left for the shell.
TEST_F(StartOnVirtualClock, TheEndDrainsTheKeyboardUntilItIsQuiet) {
  struct DrainCase {
    const char* name;
    std::vector<int> typedAtMs;  // after the end began
    int endsAtMs;
  };
  const DrainCase cases[] = {
      {"nothing typed", {}, 100},
      {"keys a while", {50, 120, 190}, 290},
      {"a held key", {30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 330, 360, 390, 420, 450,
                      480, 510, 540, 570},
       500},
  };
  for (const DrainCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pty local;
    ASSERT_TRUE(local.Ok());
    support::VirtualClock localClock;
    terminal::TerminalBackend::Options options = OptionsFor(local);
    options.clock = &localClock;
    std::int64_t endBegan = 0;
    {
      terminal::TerminalBackend backend(options);
      EXPECT_EQ(backend.Start({.probe = false}), "");
      endBegan = localClock.Peek();
      for (int at : c.typedAtMs) {
        localClock.At(endBegan + at * Ms, [&local] {
          EXPECT_TRUE(local.Type("f"));
          EXPECT_TRUE(local.SlaveReadable());
        });
      }
    }
    EXPECT_EQ(localClock.Peek() - endBegan, c.endsAtMs * Ms);
    pollfd in{local.Slave(), POLLIN, 0};
    EXPECT_EQ(poll(&in, 1, 0), 0) << "input left for the shell";
  }
}

// Ctrl-Z gives key repeat back to the shell; the continue takes it again.
TEST(StoppedTime, AStopGivesTheModesBackAndTheContinueSetsThemAgain) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  std::string stopped;
  std::string continued;
  const ChildEnd end = RunInChild(
      pty,
      [&] {
        setpgid(0, 0);
        terminal::SignalHandlers handlers;
        terminal::RawMode raw(pty.Slave());
        terminal::TerminalBackend backend(OptionsFor(pty));
        if (!backend.Start({.probe = false}).empty()) _exit(96);
        backend.TakeKey();
        _exit(0);
      },
      [&](pid_t pid) {
        pty.Output();
        kill(pid, SIGTSTP);
        for (int i = 0; i < 500 && ProcessState(pid) != 'T'; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stopped = pty.Output();
        kill(pid, SIGCONT);
        continued = pty.Output(500);
        pty.Type("k");
      });
  ASSERT_TRUE(end.ended);
  EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << end.status;
  EXPECT_TRUE(stopped.ends_with(RepeatOn)) << stopped;
  EXPECT_TRUE(continued.starts_with(RepeatOff)) << continued;
}

// An ending signal drains and flushes the keyboard too: keys typed before it
// that the program never read, and a key still on its way after it.
TEST(BackendEnds, AnEndingSignalLeavesNoKeyForTheShell) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  const ChildEnd end = RunInChild(
      pty,
      [&] {
        terminal::SignalHandlers handlers;
        terminal::RawMode raw(pty.Slave());
        terminal::TerminalBackend backend(OptionsFor(pty));
        // Busy elsewhere: the keys stay with the terminal.
        for (;;)
          pause();
      },
      [&](pid_t pid) {
        pty.Type("ffff");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(pid, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        pty.Type("j");
      });
  ASSERT_TRUE(end.ended);
  EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 128 + SIGTERM) << end.status;
  pollfd in{pty.Slave(), POLLIN, 0};
  EXPECT_EQ(poll(&in, 1, 0), 0) << "input left for the shell";
}

}  // namespace modes
