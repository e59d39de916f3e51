#include "bench/screen_figures.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/driven_program.h"
#include "bench/journeys.h"
#include "bench/processes.h"
#include "bench/table.h"
#include "support/vterm_screen.h"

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

// ---------------------------------------------------------------------------
// The erase-first floor, worked out from the cells libvterm shows

using vtscreen::Colour;

// The colours and looks a cell is drawn in.
struct Attr {
  Colour foreground;
  Colour background;
  bool bold = false;
  bool blink = false;
  friend bool operator==(const Attr&, const Attr&) = default;
};

std::size_t Digits(int n) {
  return std::to_string(n).size();
}

// The SGR parameters that select `c`, in the shortest form that a terminal of
// the 256 colours knows.
std::string ColourParameter(const Colour& c, bool background) {
  const int ansi = background ? 40 : 30;
  if (c.kind == Colour::Default) return std::to_string(ansi + 9);
  if (c.kind == Colour::Rgb) {
    return std::to_string(ansi + 8) + ";2;" + std::to_string(c.value >> 16) + ";" +
           std::to_string((c.value >> 8) & 0xFF) + ";" + std::to_string(c.value & 0xFF);
  }
  if (c.value < 8) return std::to_string(ansi + c.value);
  if (c.value < 16) return std::to_string(ansi + 60 + c.value - 8);
  return std::to_string(ansi + 8) + ";5;" + std::to_string(c.value);
}

// ESC [ the parameters m.
std::size_t SgrBytes(const std::vector<std::string>& params) {
  std::size_t bytes = 3;
  for (std::size_t i = 0; i < params.size(); ++i)
    bytes += params[i].size() + (i > 0 ? 1 : 0);
  return bytes;
}

// The cheaper of a reset followed by all of `to`, and only what changes from
// `from` (none: not known, so that only the reset will do).
std::size_t ChangeBytes(const std::optional<Attr>& from, const Attr& to) {
  std::vector<std::string> reset{"0"};
  if (to.bold) reset.emplace_back("1");
  if (to.blink) reset.emplace_back("5");
  if (to.foreground.kind != Colour::Default) reset.push_back(ColourParameter(to.foreground, false));
  if (to.background.kind != Colour::Default) reset.push_back(ColourParameter(to.background, true));
  if (!from) return SgrBytes(reset);
  std::vector<std::string> change;
  if (from->bold != to.bold) change.emplace_back(to.bold ? "1" : "22");
  if (from->blink != to.blink) change.emplace_back(to.blink ? "5" : "25");
  if (from->foreground != to.foreground) change.push_back(ColourParameter(to.foreground, false));
  if (from->background != to.background) change.push_back(ColourParameter(to.background, true));
  return std::min(SgrBytes(reset), SgrBytes(change));
}

std::size_t CursorPositionBytes(int x, int y) {
  if (x == 1 && y == 1) return 3;
  return 3 + Digits(y) + (x != 1 ? 1 + Digits(x) : 0);
}

std::size_t Utf8Bytes(const std::u32string& text) {
  std::size_t bytes = 0;
  for (char32_t ch : text)
    bytes += ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
  return bytes;
}

// The bytes of a whole repaint of what `screen` shows that erases to the
// background most blank cells are in and then draws only the cells that
// differ from such a blank, in the shortest cursor moves and colour changes,
// runs of other blanks erased where that is shorter, and puts the cursor
// back: a floor to set the renderer's repaints beside. The programs are
// driven as xterm-256color, whose entry erases in the current background
// (bce) and a number of cells at once (ech).
std::size_t EraseFirstBytes(const vtscreen::Screen& screen) {
  const int columns = screen.Columns();
  const int rows = screen.Rows();
  // Blanks by background, the default first.
  std::vector<std::pair<Colour, int>> blanks{{Colour{}, 0}};
  for (int y = 1; y <= rows; ++y) {
    for (int x = 1; x <= columns; ++x) {
      const vtscreen::Cell cell = screen.At(x, y);
      if (cell.text != U" ") continue;
      auto it = std::find_if(blanks.begin(), blanks.end(),
                             [&](const auto& b) { return b.first == cell.background; });
      if (it == blanks.end()) it = blanks.insert(blanks.end(), {cell.background, 0});
      ++it->second;
    }
  }
  const Colour main =
      std::max_element(blanks.begin(), blanks.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first;
  const Attr erase{Colour{}, main};
  // The terminal's colours before a whole repaint are not known: the colour
  // set, the cursor home, the screen erased.
  std::size_t bytes = ChangeBytes(std::nullopt, erase) + 3 + 4;
  struct Pen {
    bool placed;
    int x;
    int y;
    Attr attr;
  };
  Pen pen{true, 1, 1, erase};
  const auto moveTo = [&](int x, int y) {
    if (pen.placed && pen.y == y && pen.x == x) return;
    std::size_t cost = CursorPositionBytes(x, y);
    if (pen.placed && pen.y == y && x > pen.x) {
      const int gap = x - pen.x;  // erased blanks: written again if the colour allows
      cost = std::min<std::size_t>(cost, gap == 1 ? 3 : 3 + Digits(gap));
      if (pen.attr.background == main) cost = std::min<std::size_t>(cost, gap);
    } else if (pen.placed && x == 1 && y == pen.y + 1) {
      cost = 2;  // CR LF
    }
    bytes += cost;
    pen = Pen{true, x, y, pen.attr};
  };
  for (int y = 1; y <= rows; ++y) {
    for (int x = 1; x <= columns; ++x) {
      const vtscreen::Cell cell = screen.At(x, y);
      // A blank as erased, or the right half of a wide character drawn with it.
      if (cell.text.empty() || (cell.text == U" " && cell.background == main)) continue;
      const Attr attr{cell.foreground, cell.background, cell.bold, cell.blink};
      moveTo(x, y);
      const bool looksDrawn =
          attr == pen.attr || (cell.text == U" " && attr.background == pen.attr.background);
      if (!looksDrawn) {
        bytes += ChangeBytes(pen.attr, attr);
        pen.attr = attr;
      }
      // A run of blanks in another background: erased in the pen's colour
      // where that is shorter than writing it, up to the row's end (EL) or
      // for so many cells (ECH) and then stepped over.
      if (cell.text == U" ") {
        int run = 1;
        while (x + run <= columns && screen.At(x + run, y).text == U" " &&
               screen.At(x + run, y).background == cell.background) {
          ++run;
        }
        const bool toRowEnd = x + run - 1 == columns;
        const std::size_t counted = run == 1 ? 3 : 3 + Digits(run);
        const std::size_t erased = toRowEnd ? 3 : 2 * counted;
        if (erased < static_cast<std::size_t>(run)) {
          bytes += toRowEnd ? 3 : counted;
          x += run - 1;
          continue;  // the pen stays where the erase began
        }
      }
      bytes += Utf8Bytes(cell.text);
      // Whether the cursor wraps after the last column is not agreed on.
      const int next = x + cell.width;
      pen.placed = next <= columns;
      pen.x = next;
    }
  }
  if (screen.CursorVisible()) moveTo(screen.CursorX(), screen.CursorY());
  return bytes;
}

void RepaintRow(const std::string& what, std::size_t bytes, const Program& program) {
  const auto floor = static_cast<double>(EraseFirstBytes(program.Screen()));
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
    const vtscreen::Screen& s = p.Screen();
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
