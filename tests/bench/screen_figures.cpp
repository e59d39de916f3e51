#include "bench/screen_figures.h"

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/driven_program.h"
#include "bench/journeys.h"
#include "bench/processes.h"
#include "bench/table.h"

namespace screens {
namespace {

using driven::Clock;
using driven::Ms;
using driven::Program;
using journeys::Journey;
using journeys::Which;
using table::Format;
using table::Section;
using namespace std::chrono_literals;

constexpr int TitleCycles = 10;

void RepaintRow(const std::string& what, std::size_t bytes, const Program& program) {
  const auto floor = static_cast<double>(program.Screen().EraseFirstBytes());
  table::Compare(Section::Repaints, "Bytes, " + what,
                 {static_cast<double>(bytes), std::to_string(bytes)},
                 {floor, Format("erase first: %.0f", floor)});
}

// What the program has written since `since` bytes, once it is quiet again.
std::size_t BytesUntilQuiet(Program& program, std::size_t since) {
  program.ReadUntilQuiet(100ms);
  return program.BytesRead() - since;
}

// The whole screen again after a resize and after a continue. An animated
// screen is caught just after a step, so that the next step comes after the
// repaint is over.
void WholeRepaints(Program& program, const std::string& screen, bool animated) {
  const struct {
    int sig;
    const char* name;
  } signals[] = {{SIGWINCH, "SIGWINCH"}, {SIGCONT, "SIGCONT"}};
  for (const auto& s : signals) {
    if (animated) {
      program.ReadReply(30ms);
    } else {
      program.ReadUntilQuiet(100ms);
    }
    const std::size_t before = program.BytesRead();
    kill(program.Pid(), s.sig);
    program.ReadReply(50ms);
    RepaintRow(screen + ", whole repaint after " + s.name, program.BytesRead() - before, program);
  }
}

// The moments at which `isFirstStep` starts to hold, one per animation cycle.
std::vector<Clock::time_point> CycleStarts(Program& program,
                                           const std::function<bool()>& isFirstStep,
                                           Clock::duration cycle) {
  std::vector<Clock::time_point> starts;
  bool was = isFirstStep();
  program.ReadUntil(
      [&] {
        const bool is = isFirstStep();
        if (is && !was) starts.push_back(program.LastRead());
        was = is;
        return static_cast<int>(starts.size()) > TitleCycles;
      },
      (TitleCycles + 2) * cycle);
  return starts;
}

void PeriodRows(const std::string& program, const std::vector<Clock::time_point>& starts,
                double cycleMs) {
  const std::string title = program + " title cycle";
  const std::string target = Format("%.0f ms", cycleMs) + Format(" ± %.0f ms", cycleMs / 100);
  if (starts.size() < 2) {
    table::Report(Section::Timing, title, "not seen", target);
    return;
  }
  const int cycles = static_cast<int>(starts.size()) - 1;
  double worst = 0;
  for (std::size_t i = 1; i < starts.size(); ++i)
    worst = std::max(worst, std::abs(Ms(starts[i] - starts[i - 1]) - cycleMs));
  const double total = Ms(starts.back() - starts.front());
  const double mean = total / cycles;
  table::Compare(Section::Timing, title + ", mean of " + std::to_string(cycles),
                 {mean, Format("%.1f ms", mean) + Format(" (worst cycle off by %.1f ms)", worst)},
                 {cycleMs, Format("the Pause steps: %.0f ms", cycleMs)}, target);
  table::Report(
      Section::Timing, program + " title, drift over " + std::to_string(cycles) + " cycles",
      Format("%+.1f ms", total - cycleMs * cycles), Format("within ± %.0f ms", cycleMs / 100));
}

std::string Mib(long kib) {
  return Format("%.1f MiB", static_cast<double>(kib) / 1024);
}

// Answers the exit prompt and reports the peak memory of the whole run.
void EndRow(Journey& journey, const std::string& what) {
  Program& program = journey.Program();
  const long hwm = processes::Read(program.Pid()).peakKib;
  journey.Answer();
  const Program::End end = program.Wait();
  table::Report(
      Section::Memory, what,
      Mib(end.maxRssKib) + " (VmHWM " + Mib(hwm) + "), exit code " + std::to_string(end.code));
}

// The bytes from the last key of the current prompt to the next screen.
std::size_t NextScreen(Journey& journey) {
  Program& program = journey.Program();
  journey.TypeAllButLast();
  program.ReadUntilQuiet(100ms);
  const std::size_t before = program.BytesRead();
  if (!journey.Advance()) return 0;
  return BytesUntilQuiet(program, before);
}

bool QuorvelTitle(Journey& q) {
  Program& p = q.Program();
  if (!q.Arrive()) return false;
  RepaintRow("title, first frame", BytesUntilQuiet(p, 0), p);
  WholeRepaints(p, "title", true);
  const auto firstStep = [&] { return p.Screen().Shows(35, 11, "1  2  3  4"); };
  PeriodRows("Quorvel", CycleStarts(p, firstStep, 1200ms), 1200);
  return true;
}

// The time from the key to the first byte of the screen it brings.
void ReactionRow(Journey& q) {
  Program& p = q.Program();
  p.ReadUntilQuiet(100ms);
  const std::size_t before = p.BytesRead();
  const Clock::time_point sent = q.Answer();
  if (!p.ReadUntil([&] { return p.BytesRead() > before; }, 1s)) return;
  table::Report(Section::Keys, "Key to reaction at Quorvel's S notice (a prompt for one key)",
                Format("%.2f ms", Ms(p.LastRead() - sent)), "< 1 ms");
}

void Quorvel() {
  Journey q(Which::Quorvel);
  Program& p = q.Program();
  if (!QuorvelTitle(q)) return;
  RepaintRow("file prompt, first frame (over the title)", NextScreen(q), p);
  WholeRepaints(p, "file prompt", false);
  if (!q.GoTo("the S notice")) return;
  ReactionRow(q);
  if (!q.GoTo("the subject ID prompt")) return;
  RepaintRow("trial, first frame (over the subject ID prompt)", NextScreen(q), p);
  WholeRepaints(p, "trial", false);
  table::Report(Section::Repaints, "Bytes, the next trial over the last",
                std::to_string(NextScreen(q)));
  if (!q.GoTo("trial 6")) return;
  RepaintRow("exit prompt, first frame (over the last trial)", NextScreen(q), p);
  WholeRepaints(p, "exit prompt", false);
  EndRow(q, "Quorvel, peak memory of a whole run (ru_maxrss)");
}

void Velkora() {
  Journey v(Which::Velkora);
  Program& p = v.Program();
  if (!v.Arrive()) return;
  const auto firstOrder = [&] {
    const shadow::ShadowScreen& s = p.Screen();
    return s.Shows(37, 10, "Line 1") && s.Shows(37, 11, "Line 2") && s.Shows(37, 12, "Line 3");
  };
  PeriodRows("Velkora", CycleStarts(p, firstOrder, 1800ms), 1800);
  if (!v.GoTo("the exit prompt")) return;
  EndRow(v, "Velkora, peak memory of a whole run of 170 lines × 255 characters (ru_maxrss)");
}

}  // namespace

void Measure() {
  std::printf("bench: Quorvel's screens one by one, then both title animations ...\n");
  std::fflush(stdout);
  Quorvel();
  Velkora();
}

}  // namespace screens
