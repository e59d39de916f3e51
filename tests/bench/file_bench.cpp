// Files at the speed of the disk: a file of 1 GiB without a line end, read as
// the stimulus file, the square file and the shuffler input by the programs'
// own stages, beside `wc -l` on the same file, each the best of three runs.
// Prints every time with the ratio to `wc -l` (the goal: at most 2) and the
// peak memory of the whole benchmark.
//
//   file_bench [FILE]    FILE: the file to read; by default a sparse file of
//                        1 GiB of NUL bytes, made in /tmp and removed after.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "presenter/presentation.h"
#include "presenter/stimuli.h"
#include "screenkit/text.h"
#include "shuffler/shuffler.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

constexpr int Runs = 3;

double BestSeconds(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < Runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                              .count());
  }
  return best;
}

void CountLines(const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string wc = "wc", option = "-l", path = file;
  char* argv[] = {wc.data(), option.data(), path.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "wc", &actions, nullptr, argv, environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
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

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<support::TempDir> dir;
  std::string file;
  if (argc > 1) {
    file = argv[1];
  } else {
    dir = std::make_unique<support::TempDir>();
    file = dir->Write("gigabyte", "");
    std::filesystem::resize_file(file, std::uintmax_t{1} << 30);
  }
  const std::u32string name = text::FromUtf8(file);
  CountLines(file);  // into the page cache

  const double wc = BestSeconds([&] { CountLines(file); });
  struct Figure {
    const char* what;
    std::function<void()> stage;
  };
  const Figure figures[] = {
      {"stimulus file (first line kept, the rest passed over)",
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

  std::printf("Reading %s (%ju bytes), best of %d runs\n", file.c_str(),
              static_cast<std::uintmax_t>(std::filesystem::file_size(file)), Runs);
  std::printf("  %-60s %8.3f s\n", "wc -l", wc);
  for (const Figure& f : figures) {
    const double seconds = BestSeconds(f.stage);
    std::printf("  %-60s %8.3f s  %5.2f x wc -l  (goal <= 2)\n", f.what, seconds, seconds / wc);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("  peak resident memory of the benchmark: %ld KiB\n", usage.ru_maxrss);
  return 0;
}
