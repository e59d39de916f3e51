#include "bench/hash_figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "bench/driven_program.h"
#include "bench/processes.h"
#include "bench/table.h"
#include "support/temp_dir.h"

namespace hashing {
namespace {

using table::Format;
using table::Section;

constexpr int Runs = 3;
constexpr std::string_view StimulusPrompt = "Name (and Path) of the File containing Stimuli Names?";
constexpr std::string_view SquarePrompt = "Name (and Path) of the File containing Digram Square?";

// Seconds from the Enter after the stimulus file's name to the square-file
// prompt on the screen; negative when the prompt never came.
double OperatorsWait(const support::TempDir& dir, std::string_view name) {
  driven::Program quorvel({QUORVEL_PATH}, dir.path());
  if (!quorvel.WaitForText(52, 22, "Hit Any Key to Continue")) return -1;
  quorvel.Type(" ");
  if (!quorvel.WaitForText(13, 5, StimulusPrompt)) return -1;
  const driven::Clock::time_point enter = quorvel.Type(std::string(name) + "\r");
  if (!quorvel.WaitForText(13, 5, SquarePrompt, std::chrono::seconds(120))) return -1;
  return std::chrono::duration<double>(quorvel.LastRead() - enter).count();
}

double Best(const std::function<double()>& run) {
  double best = 1e300;
  for (int i = 0; i < Runs; ++i) {
    const double seconds = run();
    if (seconds < 0) return -1;
    best = std::min(best, seconds);
  }
  return best;
}

}  // namespace

void Measure() {
  std::printf("bench: the wait for a 1 GiB stimulus file, best of %d runs ...\n", Runs);
  std::fflush(stdout);
  const support::TempDir dir;
  // Two stimuli, the second a line of 1 GiB less a few bytes: kept to its 19
  // characters, passed over, and hashed whole. Sparse, so that no disk is
  // read; both sides read the same bytes from the page cache.
  const std::string file = dir.Write("gigabyte.txt", "apple\r\n");
  std::filesystem::resize_file(file, std::uintmax_t{1} << 30);
  if (!processes::OnPath("openssl")) {
    table::Report(Section::Files, "Wait for a 1 GiB stimulus file", "openssl is not installed");
    return;
  }
  const auto digest = [&] {
    const auto start = driven::Clock::now();
    processes::Run({"openssl", "dgst", "-sha256", file});
    return std::chrono::duration<double>(driven::Clock::now() - start).count();
  };
  digest();  // into the page cache
  const double openssl = Best(digest);
  const double wait = Best([&] { return OperatorsWait(dir, "gigabyte.txt"); });
  if (wait < 0) {
    table::Report(Section::Files, "Wait for a 1 GiB stimulus file", "the square prompt never came");
    return;
  }
  table::Compare(Section::Files,
                 "Wait for a 1 GiB stimulus file (Enter to the next prompt: read and SHA-256)",
                 table::Of("%.3f s", wait), {openssl, Format("openssl dgst -sha256: %.3f s", openssl)},
                 "≤ 1.3 × openssl");
}

}  // namespace hashing
