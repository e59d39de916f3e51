// `make bench`: every figure of the programs against its floor and its peers,
// measured in one run and printed as one table. Judges nothing.
#include <chrono>

#include "bench/backend_figures.h"
#include "bench/check_figures.h"
#include "bench/file_figures.h"
#include "bench/hash_figures.h"
#include "bench/idle_figures.h"
#include "bench/processes.h"
#include "bench/screen_figures.h"
#include "bench/table.h"
#include "bench/terminal_figures.h"
#include "bench/trial_figures.h"

int main() {
  processes::EndChildrenOnSignal();
  idle::Measure(std::chrono::seconds(10));
  screens::Measure();
  backend::Measure();
  files::Measure();
  hashing::Measure();
  checks::Measure();
  terminalfigures::Measure();
  trialfigures::Measure();
  table::Print();
}
