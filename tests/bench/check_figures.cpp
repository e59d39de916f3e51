#include "bench/check_figures.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/processes.h"
#include "bench/table.h"
#include "support/temp_dir.h"

namespace checks {
namespace {

using table::Format;

constexpr int Lines = 3'000'000;

long LinesOf(const std::string& path) {
  std::ifstream in(path);
  long lines = 0;
  for (std::string line; std::getline(in, line);)
    ++lines;
  return lines;
}

// The program runs under faultrun, which tells its own peak memory: a child
// started from here would count this process's memory as its own (the kernel
// keeps the high-water mark across exec).
void Row(const char* what, [[maybe_unused]] const std::vector<std::string>& command,
         [[maybe_unused]] const support::TempDir& dir) {
#ifndef FAULTRUN_PATH
  table::Report(table::Section::Memory, what,
                "not measured: faultrun comes with the end-to-end tests (QUORVEL_E2E)");
  return;
#else
  const std::string peakFile = dir.Path("peak-rss");
  std::vector<std::string> argv = {FAULTRUN_PATH, "--rss", peakFile, "--"};
  argv.insert(argv.end(), command.begin(), command.end());
  const std::string output = dir.Path("report");
  const processes::Finished run = processes::RunTimed(argv, output);
  long peakKib = -1;
  std::ifstream(peakFile) >> peakKib;
  table::Report(table::Section::Memory, what,
                Format("peak memory %.1f MiB", static_cast<double>(peakKib) / 1024) +
                    Format(", %.2f s, ", run.seconds) + std::to_string(LinesOf(output)) +
                    " lines of report, exit code " + std::to_string(run.code),
                "≤ 16 MiB, ≤ 200 lines, exit code 1");
#endif
}

}  // namespace

void Measure() {
  std::printf("bench: the checks of a square file of 3 million lines ...\n");
  std::fflush(stdout);
  const support::TempDir dir;
  {
    // One line short, one with a bad token and numbers outside 1 to 4, one
    // empty, one whole, over and over.
    std::ofstream square(dir.Path("square.txt"));
    for (int k = 0; k < Lines / 4; ++k)
      square << "1 2 4 3\n2 3\n5 x 1 1\n\n";
  }
  const std::string square = dir.Path("square.txt");
  const std::string stimuli = dir.Write("stimuli.txt", "a\r\nb\r\nc\r\nd\r\n");
  Row("quorvel --check, a square of 3 million short lines",
      {QUORVEL_PATH, "--check", stimuli, square}, dir);
  Row("digram-square --check, a square of 3 million short lines",
      {DIGRAM_SQUARE_PATH, "--check=" + square}, dir);
}

}  // namespace checks
