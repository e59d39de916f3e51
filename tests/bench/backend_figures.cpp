/*
 * Times the terminal backend by itself on a pseudo-terminal, with no program around it. The three
 * measurements run one after another, and each builds its own objects, so they share no state.
 * Each hands its figure to the report table as a formatted line.
 */
#include "bench/backend_figures.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/driven_program.h"
#include "bench/table.h"
#include "screenkit/terminal/terminal.h"
#include "support/pty.h"

namespace backend {
namespace {

using driven::Clock;
using driven::Ms;
using namespace std::chrono_literals;
using table::Format;
using table::Section;

terminal::TerminalBackend::Options On(const support::Pty& pty) {
  terminal::TerminalBackend::Options options;
  options.inFd = pty.Slave();
  options.outFd = pty.Slave();
  return options;
}

void KeyLatencyInPollingLoop() {
  // Declared before the backend, so it is destroyed after it: the backend's options hold this
  // terminal's descriptors.
  support::Pty pty;
  terminal::TerminalBackend backend(On(pty));
  std::vector<double> latencies;
  for (int i = 0; i < 30; ++i) {
    Clock::time_point typed;
    std::thread typist([&] {
      // The delay runs through 23, 30, 37, 44 and 51 ms; i = 7 gives 23 + 7 * 2 = 37.
      std::this_thread::sleep_for(std::chrono::milliseconds(23 + 7 * (i % 5)));
      typed = Clock::now();
      pty.Type("k");
    });
    while (!backend.KeyWaiting()) {
    }
    // Taken before the join, so that ending the thread is not counted; `typed` is read only after
    // the join, which makes the other thread's write visible.
    const auto seen = Clock::now();
    typist.join();
    latencies.push_back(Ms(seen - typed));
    backend.TakeKey();
  }
  table::Report(Section::Keys, "Backend: key seen by a loop that only polls KeyWaiting (30 keys)",
                Format("median %.2f ms", table::Median(latencies)) +
                    Format(", worst %.2f ms", table::Worst(latencies)),
                "< 1 ms");
}

void PauseLoopPeriod() {
  support::Pty pty;
  terminal::TerminalBackend backend(On(pty));
  constexpr int Pauses = 12;
  const auto t0 = Clock::now();
  for (int i = 0; i < Pauses; ++i) {
    // Some drawing between the pauses, as the animations do.
    std::this_thread::sleep_for(2ms);
    backend.Wait(300);
  }
  // The 2 ms of work are not allowed for: pauses that each ran their full 300 ms after it would
  // show at least +24 ms.
  table::Report(Section::Timing, "Backend: 12 × (2 ms of work + Wait(300))",
                Format("%+.1f ms from 3600 ms", Ms(Clock::now() - t0) - 300.0 * Pauses));
}

void RenderTime() {
  terminal::Renderer renderer(terminal::TerminalSize{});
  screen::Frame frame;
  for (auto& cell : frame.cells)
    cell = screen::Cell{U'\u2591', 0x1E};
  // Drawn before the clock starts, which keeps the first render out of the average.
  renderer.Render(frame);
  constexpr int Frames = 2000;
  const auto t0 = Clock::now();
  for (int i = 0; i < Frames; ++i) {
    frame.At(1 + i % 80, 1 + i % 25).ch = U'0' + static_cast<char32_t>(i % 10);
    renderer.Render(frame);
  }
  table::Report(Section::Timing, "Backend: rendering a frame with one cell changed",
                Format("%.1f µs", 1000 * Ms(Clock::now() - t0) / Frames));
}

}  // namespace

void Measure() {
  std::printf("bench: the backend alone ...\n");
  std::fflush(stdout);
  KeyLatencyInPollingLoop();
  PauseLoopPeriod();
  RenderTime();
}

}  // namespace backend
