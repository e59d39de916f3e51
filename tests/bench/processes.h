// The programs the benchmark starts, and what the kernel counts of them.
// Every one started is ended by its pid: by its owner on the normal paths,
// and by the handler here when the benchmark itself is interrupted.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace processes {

// From now on SIGINT, SIGTERM and SIGHUP kill and reap every tracked child
// before the benchmark ends.
void EndChildrenOnSignal();
void Track(pid_t pid);
void Forget(pid_t pid);

// Runs `argv` (searched on PATH) with its output thrown away and waits for
// it; its exit status, or -1 when it could not start.
int Run(const std::vector<std::string>& argv);
bool OnPath(const std::string& name);

// A program run to its end: its exit status (-1 when it did not exit) and
// how long it took.
struct Finished {
  int code = -1;
  double seconds = 0;
};

// Runs `argv` (searched on PATH) with its standard output into the file
// `output` and waits for it.
Finished RunTimed(const std::vector<std::string>& argv, const std::string& output);

struct Counters {
  // How often it has slept of its own accord: each wake-up after it.
  long voluntarySwitches = 0;
  double cpuSeconds = 0;
  long residentKib = 0;  // VmRSS
  // The peak resident memory so far, VmHWM.
  long peakKib = 0;
};

Counters Read(pid_t pid);

}  // namespace processes
