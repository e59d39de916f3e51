// `make bench`: every figure of the programs against its floor and its peers,
// measured in one run and printed as one table. Judges nothing.
#include <chrono>
#include <string_view>

#include "bench/backend_figures.h"
#include "bench/check_figures.h"
#include "bench/file_figures.h"
#include "bench/hash_figures.h"
#include "bench/idle_figures.h"
#include "bench/processes.h"
#include "bench/screen_figures.h"
#include "bench/study_figures.h"
#include "bench/table.h"
#include "bench/terminal_figures.h"
#include "bench/trial_figures.h"

// `bench study` measures the study's figures alone, which take a minute;
// `bench collect` only --collect's.
int main(int argc, char** argv) {
  processes::EndChildrenOnSignal();
  if (argc > 1 && std::string_view(argv[1]) == "study") {
    studyfigures::Measure();
    table::Print();
    return 0;
  }
  if (argc > 1 && std::string_view(argv[1]) == "collect") {
    studyfigures::MeasureCollect();
    table::Print();
    return 0;
  }
  idle::Measure(std::chrono::seconds(10));
  screens::Measure();
  backend::Measure();
  files::Measure();
  hashing::Measure();
  checks::Measure();
  studyfigures::Measure();
  terminalfigures::Measure();
  trialfigures::Measure();
  table::Print();
}
