// Figures for the terminal backend's timing goals, measured on a
// pseudo-terminal: the processor used by a loop that only polls for a key,
// how soon such a loop sees a key, whether a loop of pauses keeps its period,
// and how many bytes typical frames cost. Prints figures; judges nothing.
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "screenkit/terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    termios modes{};
    tcgetattr(slave, &modes);
    cfmakeraw(&modes);
    modes.c_cc[VMIN] = 0;
    modes.c_cc[VTIME] = 0;
    tcsetattr(slave, TCSANOW, &modes);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  // Keeps the backend's output from filling the pty.
  void Drain() const {
    char buffer[4096];
    pollfd fd{master, POLLIN, 0};
    while (poll(&fd, 1, 0) > 0 && read(master, buffer, sizeof buffer) > 0) {
    }
  }
};

terminal::TerminalBackend::Options On(const Pty& pty) {
  terminal::TerminalBackend::Options options;
  options.inFd = pty.slave;
  options.outFd = pty.slave;
  return options;
}

void IdlePollingLoop() {
  Pty pty;
  terminal::TerminalBackend backend(On(pty));
  const screen::Frame frame;
  backend.Show(frame);
  pty.Drain();
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  long polls = 0;
  while (Clock::now() - t0 < std::chrono::seconds(2)) {
    backend.Show(frame);  // a polling loop presents the screen on each call
    backend.KeyWaiting();
    ++polls;
  }
  const double wall = Ms(Clock::now() - t0) / 1000;
  std::printf("idle KeyWaiting loop: %.2f %% of a core, %ld polls/s\n",
              100 * (CpuSeconds() - cpu0) / wall, static_cast<long>(polls / wall));
}

void KeyLatencyInPollingLoop() {
  Pty pty;
  terminal::TerminalBackend backend(On(pty));
  std::vector<double> latencies;
  for (int i = 0; i < 30; ++i) {
    Clock::time_point typed;
    std::thread typist([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(23 + 7 * (i % 5)));
      typed = Clock::now();
      const ssize_t n = write(pty.master, "k", 1);
      (void)n;
    });
    while (!backend.KeyWaiting()) {
    }
    const auto seen = Clock::now();
    typist.join();
    latencies.push_back(Ms(seen - typed));
    backend.TakeKey();
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("key seen by a KeyWaiting loop after: median %.2f ms, worst %.2f ms (30 keys)\n",
              latencies[latencies.size() / 2], latencies.back());
}

void PauseLoopPeriod() {
  Pty pty;
  terminal::TerminalBackend backend(On(pty));
  constexpr int Pauses = 12;
  const auto t0 = Clock::now();
  for (int i = 0; i < Pauses; ++i) {
    // Some drawing between the pauses, as the animations do.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    backend.Wait(300);
  }
  const double total = Ms(Clock::now() - t0);
  std::printf("%d x (2 ms work + Wait(300)): %.1f ms, %.2f ms from %d ms\n", Pauses, total,
              total - 300.0 * Pauses, 300 * Pauses);
}

void TitleCycle() {
  Pty pty;
  terminal::TerminalBackend backend(On(pty));
  const screen::Frame frame;
  constexpr int Cycles = 3;
  const auto t0 = Clock::now();
  for (int c = 0; c < Cycles; ++c) {
    for (int row = 0; row < 4; ++row) {
      backend.Show(frame);
      backend.Wait(300);
    }
    backend.KeyWaiting();
  }
  std::printf("title animation (4 x Wait(300), then KeyWaiting): %.1f ms a cycle\n",
              Ms(Clock::now() - t0) / Cycles);
}

void FrameBytes() {
  terminal::Renderer renderer(terminal::TerminalSize{});
  screen::Frame frame;
  for (auto& cell : frame.cells)
    cell = screen::Cell{U'\u2591', 0x1E};
  const std::size_t full = renderer.Render(frame).size();
  for (int x = 20; x < 60; ++x)
    frame.At(x, 12) = screen::Cell{U' ', 0x70};
  frame.cursorX = 20;
  frame.cursorY = 12;
  const std::size_t dialog = renderer.Render(frame).size();
  frame.At(20, 12).ch = U'a';
  frame.cursorX = 21;
  const std::size_t echo = renderer.Render(frame).size();
  const auto t0 = Clock::now();
  constexpr int Frames = 2000;
  for (int i = 0; i < Frames; ++i) {
    frame.At(1 + i % 80, 1 + i % 25).ch = U'0' + static_cast<char32_t>(i % 10);
    renderer.Render(frame);
  }
  std::printf("bytes: whole coloured screen %zu, a 40-cell field %zu, one typed character %zu\n",
              full, dialog, echo);
  std::printf("render of a frame with one change: %.1f us\n",
              1000 * Ms(Clock::now() - t0) / Frames);
}

}  // namespace

int main() {
  FrameBytes();
  IdlePollingLoop();
  KeyLatencyInPollingLoop();
  PauseLoopPeriod();
  TitleCycle();
}
