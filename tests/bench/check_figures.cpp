#include "bench/check_figures.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/processes.h"
#include "bench/table.h"
#include "squares/digram_square.h"
#include "support/temp_dir.h"

namespace checks {
namespace {

using table::Format;

constexpr int Lines = 3'000'000;
// The big square's stimuli: as many as quorvel takes, so the tables of pairs
// and columns are as big as they get.
constexpr int MostStimuli = 85;
// Runs of each program on it; the median is told.
constexpr int Runs = 5;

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

// The median of `Runs` runs of `argv`, in seconds; negative when one failed
// with a code other than `code`.
double MedianSeconds(const std::vector<std::string>& argv, const std::string& output, int code) {
  std::vector<double> seconds;
  for (int run = 0; run < Runs; ++run) {
    const processes::Finished finished = processes::RunTimed(argv, output);
    if (finished.code != code) return -1;
    seconds.push_back(finished.seconds);
  }
  return table::Median(seconds);
}

// quorvel --check beside the least a program must do to check the pairs of
// the same file: 3 million lines of 85 numbers each, the square of 85 stimuli
// over and over.
void BesideTheFloor() {
  std::printf("bench: quorvel --check and a C digram counter on 3 million lines of 85 numbers ...\n");
  std::fflush(stdout);
  const support::TempDir dir;
  {
    const std::string square = digramsquare::FormatSquare(digramsquare::BuildSquare(MostStimuli));
    const long squareLines = 2 * MostStimuli;
    std::ofstream out(dir.Path("square.txt"), std::ios::binary);
    for (long k = 0; k < Lines / squareLines; ++k)
      out << square;
    std::string::size_type at = 0;
    for (long k = 0; k < Lines % squareLines; ++k)
      at = square.find('\n', at) + 1;
    out << square.substr(0, at);
  }
  std::string stimuli;
  for (int k = 1; k <= MostStimuli; ++k)
    stimuli += "stimulus " + std::to_string(k) + "\r\n";
  const std::string square = dir.Path("square.txt");
  const std::string output = dir.Path("report");
  // The square holds far more lines than 170: --check finds it wrong, exit 1.
  const double ours =
      MedianSeconds({QUORVEL_PATH, "--check", dir.Write("stimuli.txt", stimuli), square}, output, 1);
  const double floor = MedianSeconds({DIGRAM_COUNTER_PATH, square, "2"}, output, 0);
  if (ours < 0 || floor < 0) {
    table::Report(table::Section::Files, "quorvel --check, 3 million lines of 85 numbers",
                  "not measured: a run ended with an unexpected exit code");
    return;
  }
  table::Compare(table::Section::Files,
                 "quorvel --check, 3 million lines of 85 numbers (median of " +
                     std::to_string(Runs) + " runs)",
                 table::Of("%.2f s", ours), table::Of("C digram counter: %.2f s", floor),
                 "≤ 2 × the C counter");
}

}  // namespace

void Measure() {
  BesideTheFloor();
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
