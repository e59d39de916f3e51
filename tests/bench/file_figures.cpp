#include "bench/file_figures.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/driven_program.h"
#include "bench/processes.h"
#include "bench/table.h"
#include "presenter/state.h"
#include "presenter/stimuli.h"
#include "screenkit/text.h"
#include "shuffler/shuffler.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"

namespace files {
namespace {

using table::Format;
using table::Section;

constexpr int Runs = 3;

double BestSeconds(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < Runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Runs a stage against a scripted screen; a stage that ends the program (the
// square's count message) ends it here too.
void RunStage(const std::function<void()>& stage) {
  scripted::ScriptedBackend backend;
  scripted::Run(backend, stage);
}

// The chosen line of a square file for one stimulus.
void ReadSquareLine(const std::u32string& name, int row) {
  auto state = std::make_unique<quorvel::PresentationState>();
  state->NextStimulusSlot = 2;
  state->SquareRow = static_cast<std::int16_t>(row);
  RunStage([&] {
    textio::OpenForReading(state->SquareFile, name);
    quorvel::ReadSquareRow(*state);
  });
}

// From here on the peak resident memory (VmHWM) counts anew.
void ResetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A prompt as it shows at (x, y), and the line typed at it.
struct Answer {
  int x, y;
  std::string_view prompt;
  std::string_view typed;
};

// Ctrl-C while the program is busy reading /dev/zero: the time from the key
// to the program's end, and the most memory it took by then.
void BreakWhileReading(const char* what, const char* program, const std::vector<Answer>& answers) {
  const support::TempDir dir;
  dir.Write("stimuli.txt", "apple\r\nriver\r\n");
  driven::Program p({program}, dir.path());
  if (!p.WaitForText(52, 22, "Hit Any Key to Continue")) return;
  p.Type(" ");
  for (const Answer& a : answers) {
    if (!p.WaitForText(a.x, a.y, a.prompt)) return;
    p.Type(std::string(a.typed) + "\r");
  }
  // Well into the reading before the key comes.
  p.ReadFor(std::chrono::milliseconds(500));
  const driven::Clock::time_point pressed = p.Type("\x03");
  const driven::Program::End end = p.Wait();
  const double ms = driven::Ms(driven::Clock::now() - pressed);
  table::Report(Section::Files, std::string("Ctrl-C to the end while reading /dev/zero as ") + what,
                Format("%.1f ms", ms) +
                    Format(", peak memory %.1f MiB", static_cast<double>(end.maxRssKib) / 1024) +
                    ", exit code " + std::to_string(end.code));
}

}  // namespace

void Measure() {
  std::printf("bench: passing over 1 GiB without a line end, best of %d runs ...\n", Runs);
  std::fflush(stdout);
  const support::TempDir dir;
  // Sparse: no disk is read, so the figure is the reading code's alone.
  const std::string file = dir.Write("gigabyte", "");
  std::filesystem::resize_file(file, std::uintmax_t{1} << 30);
  const std::u32string name = text::FromUtf8(file);

  const auto countLines = [&] { processes::Run({"wc", "-l", file}); };
  countLines();  // into the page cache
  const double wc = BestSeconds(countLines);
  const table::Value floor{wc, Format("wc -l: %.3f s", wc)};
  const struct {
    const char* what;
    std::function<void()> stage;
  } stages[] = {
      {"stimulus file, the reading alone (the first line kept, the rest passed over)",
       [&] {
         auto state = std::make_unique<quorvel::PresentationState>();
         state->StimulusFileName = name;
         RunStage([&] { quorvel::ReadStimulusFile(*state); });
       }},
      {"square file, line 1 (blanks passed over)", [&] { ReadSquareLine(name, 1); }},
      {"square file, line 2 (line 1 passed over)", [&] { ReadSquareLine(name, 2); }},
      {"shuffler input (255 characters kept, the rest passed over)",
       [&] {
         auto state = std::make_unique<velkora::ShufflerState>();
         state->InputName = name;
         RunStage([&] { velkora::ReadInputLines(*state); });
       }},
  };
  ResetPeakMemory();
  const long residentBefore = processes::Read(getpid()).residentKib;
  for (const auto& s : stages) {
    table::Compare(Section::Files, std::string("1 GiB without a line end as ") + s.what,
                   table::Of("%.3f s", BestSeconds(s.stage)), floor, "≤ 2 × wc -l");
  }
  const long peak = processes::Read(getpid()).peakKib;
  table::Report(Section::Files, "Peak resident memory of the benchmark while passing over 1 GiB",
                Format("%.1f MiB", static_cast<double>(peak) / 1024) +
                    Format(" (%.1f MiB before)", static_cast<double>(residentBefore) / 1024));

  std::printf("bench: Ctrl-C while reading /dev/zero ...\n");
  std::fflush(stdout);
  constexpr std::string_view StimulusPrompt =
      "Name (and Path) of the File containing Stimuli Names?";
  BreakWhileReading("the stimulus file", QUORVEL_PATH, {{13, 5, StimulusPrompt, "/dev/zero"}});
  BreakWhileReading("the square file", QUORVEL_PATH,
                    {{13, 5, StimulusPrompt, "stimuli.txt"},
                     {13, 5, "Name (and Path) of the File containing Digram Square?", "/dev/zero"},
                     {16, 7, "  What line of the Digram Square is to be used? ", "1"}});
  BreakWhileReading("the shuffler input", VELKORA_PATH,
                    {{16, 5, "Name (and Path) of the File you want Randomized?", "/dev/zero"}});
}

}  // namespace files
