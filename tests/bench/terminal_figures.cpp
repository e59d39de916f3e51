/*
 * Runs real programs on a driven terminal and turns what is seen from outside, such as arrival
 * times, strace counts and peak memory, into rows of the bench table. Measure goes through four
 * groups in turn; each starts its own programs in temporary folders and hands its rows to table,
 * which prints them later. A program that does not reach an awaited screen costs a sample or a
 * row, or shows as "not measured", but does not stop the other groups.
 */
#include "bench/terminal_figures.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/driven_program.h"
#include "bench/processes.h"
#include "bench/table.h"
#include "support/temp_dir.h"

namespace terminalfigures {
namespace {

using driven::Clock;
using driven::Ms;
using driven::Program;
using namespace std::chrono_literals;
using table::Format;
using table::Section;

// Also the number of stimuli and the count given to the floor program. The literal "of 50" awaited
// in QuorvelKeyErrors has to change with it.
constexpr int TimedTrials = 50;

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// A quote switches quoting on or off and is itself dropped, so a,"b,c",d gives the three fields a
// / b,c / d. Carriage returns are dropped as well, which takes care of CRLF line ends. An empty
// row still gives one empty field.
std::vector<std::string> CsvFields(const std::string& row) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (char c : row) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else if (c != '\r') {
      fields.back() += c;
    }
  }
  return fields;
}

// ------------------------------------------------------------ key times

// Drives the trials of `program`: each key is typed a random delay after the
// last byte of the trial's frame reached this end of the terminal. The
// delays, in ms, as this end measured them.
std::vector<double> TypeKeysAtRandomDelays(Program& program,
                                           const std::function<bool(int)>& frameShown) {
  // The seed is fixed and the generator local, so Quorvel and the floor are typed at after the
  // same sequence of drawn delays.
  std::mt19937 random(20260101);
  std::uniform_int_distribution<int> delayUs(30'000, 150'000);
  std::vector<double> delays;
  for (int k = 1; k <= TimedTrials; ++k) {
    // A frame that does not come ends the trials but keeps the delays so far, so the result may be
    // shorter than TimedTrials. Element k - 1 belongs to trial k.
    if (!frameShown(k)) break;
    // Only after a quiet spell is the last read known to be the frame's end. The 15 ms of quiet
    // lie within the shortest drawn delay, 30 ms, and the sleep counts from the frame, so the
    // spell does not lengthen the delay.
    program.ReadUntilQuiet(15ms);
    const Clock::time_point frameAt = program.LastRead();
    std::this_thread::sleep_until(frameAt + std::chrono::microseconds(delayUs(random)));
    const Clock::time_point typed = program.Type("x");
    // Keeps the delay as measured, not as drawn, so a late wake-up here does not count as an error
    // of the program.
    delays.push_back(Ms(typed - frameAt));
    program.ReadReply(5ms);
    program.Type("\r");
  }
  return delays;
}

// Quorvel's errors: first_key_ms as its session log has it, less the delay.
std::vector<double> QuorvelKeyErrors() {
  const support::TempDir dir;
  std::string stimuli;
  std::string line;
  // Builds as many stimuli as the square's single line has numbers, 1 to 50. The two counts must
  // agree, or the run ends in the error box that ErrorBoxRows provokes.
  for (int k = 1; k <= TimedTrials; ++k) {
    stimuli += "word" + std::to_string(k) + "\r\n";
    line += std::to_string(k) + (k < TimedTrials ? " " : "\r\n");
  }
  dir.Write("stimuli.txt", stimuli);
  dir.Write("square.txt", line);
  Program p({QUORVEL_PATH}, dir.path());
  const struct {
    int x, y;
    const char* text;
    const char* keys;
  } setUp[] = {
      {52, 22, "Hit Any Key to Continue", " "},
      {13, 5, "Name (and Path) of the File containing Stimuli Names?", "stimuli.txt\r"},
      {13, 5, "Name (and Path) of the File containing Digram Square?", "square.txt\r"},
      {16, 7, "  What line of the Digram Square is to be used? ", "1\r"},
      {16, 5, "Name of Output File for Data (Include Path)?", "data.txt\r"},
      {24, 7, "Respond [R, I, S or X to Exit]", "s\r"},
      {21, 14, "Maximum String Length is 19 characters", " "},
      {22, 15, "Subject ID? - 19 characters maximum", "S01\r"},
  };
  for (const auto& step : setUp) {
    // An empty result makes KeyTimeRows report "not measured".
    if (!p.WaitForText(step.x, step.y, step.text)) return {};
    p.ReadUntilQuiet(20ms);
    p.Type(step.keys);
  }
  const std::vector<double> delays = TypeKeysAtRandomDelays(p, [&](int k) {
    return p.WaitForText(26, 15, "     Presentation " + std::to_string(k) + " of 50");
  });
  // The exit prompt comes only after the last trial. The log is opened after Wait, when the
  // program has finished with it.
  if (p.WaitForText(56, 22, "Hit Any Key to Exit")) p.Type(" ");
  p.Wait();
  std::ifstream log(dir.Path("data.txt.session.csv"));
  std::vector<double> errors;
  for (std::string row; std::getline(log, row);) {
    if (row.empty() || row[0] == '#' || row.starts_with("trial,")) continue;
    const std::vector<std::string> fields = CsvFields(row);
    const std::size_t trial = errors.size();
    // Rows are matched to delays by position alone, so a row that is too short ends the reading:
    // skipping it would set each later row against the wrong delay.
    if (fields.size() < 6 || trial >= delays.size()) break;
    // A logged time of 100.3 ms after a measured delay of 100.0 ms is an error of +0.3 ms.
    errors.push_back(std::strtod(fields[5].c_str(), nullptr) - delays[trial]);
  }
  return errors;
}

// The floor's errors: its own frame-to-key times less the delays.
std::vector<double> FloorKeyErrors() {
  const support::TempDir dir;
  const std::string times = dir.Path("times.txt");
  Program p({KEY_FLOOR_PATH, std::to_string(TimedTrials), times}, dir.path());
  // Must equal what the floor program writes for a frame. The byte count runs on over the whole
  // session, so frame 3 is complete at 4500 bytes.
  constexpr std::size_t FrameBytes = 1500;
  const std::vector<double> delays = TypeKeysAtRandomDelays(p, [&](int k) {
    return p.ReadUntil([&] { return p.BytesRead() >= static_cast<std::size_t>(k) * FrameBytes; });
  });
  p.Wait();
  std::ifstream in(times);
  std::vector<double> errors;
  // The size is tested before the next number is read, so extra times in the file never index past
  // the delays.
  for (double ms = 0; errors.size() < delays.size() && in >> ms;)
    errors.push_back(ms - delays[errors.size()]);
  return errors;
}

// The median is the number that goes into the ratio; the text keeps the signs, so a key logged too
// early shows as negative.
table::Value ErrorFigure(const std::vector<double>& errors) {
  const double median = table::Median(errors);
  return {median, Format("median %+.3f ms", median) +
                      Format(", 90th percentile %+.3f ms", Percentile(errors, 0.9)) + " (" +
                      std::to_string(errors.size()) + " trials)"};
}

void KeyTimeRows() {
  std::printf("bench: %d timed keys at Quorvel's trials and at the floor ...\n", TimedTrials);
  std::fflush(stdout);
  const std::vector<double> ours = QuorvelKeyErrors();
  const std::vector<double> floor = FloorKeyErrors();
  const std::string what =
      "Error of first_key_ms, keys typed at random delays after the trial "
      "frame's last byte arrived";
  // The median of no values is 0, which would pass for a perfect result, so a missing side gets a
  // row without a ratio.
  if (ours.empty() || floor.empty()) {
    table::Report(Section::Keys, what, ours.empty() ? "not measured" : ErrorFigure(ours).text,
                  "median within 0.1 ms of the floor");
    return;
  }
  table::Value theirs = ErrorFigure(floor);
  theirs.text = "a C program that polls the pty: " + theirs.text;
  // The goal is about the difference, not the ratio: medians of 0.150 and 0.080 ms read "now
  // +0.070 ms".
  table::Compare(Section::Keys, what, ErrorFigure(ours), theirs,
                 Format("median within 0.1 ms of the floor (now %+.3f ms)",
                        table::Median(ours) - table::Median(floor)));
}

// ------------------------------------------------------------ system calls

// The system calls of `pid` while `act` runs, as strace counts them, by name.
std::map<std::string, int> SystemCalls(pid_t pid, const std::function<void()>& act) {
  const support::TempDir dir;
  const std::string out = dir.Path("trace.txt");
  const pid_t tracer = fork();
  if (tracer == 0) {
    execlp("strace", "strace", "-qq", "-o", out.c_str(), "-p", std::to_string(pid).c_str(),
           static_cast<char*>(nullptr));
    // Reached only when strace could not be started. _exit keeps the child from flushing the
    // output buffers it inherited and from running the parent's exit handlers.
    _exit(127);
  }
  if (tracer < 0) return {};
  processes::Track(tracer);
  // strace has no word for "attached" in its output file: give it time.
  std::this_thread::sleep_for(500ms);
  act();
  // On SIGINT strace detaches and lets the program run on. Waiting for it to end makes sure the
  // whole trace is in the file before it is read.
  kill(tracer, SIGINT);
  waitpid(tracer, nullptr, 0);
  processes::Forget(tracer);
  std::map<std::string, int> calls;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    // Signals, and the call strace found the program waiting in at the start
    // (counted where it returns) or at the end (not finished).
    if (line.starts_with("---") || line.starts_with("+++") ||
        line.find("<detached") != std::string::npos) {
      continue;
    }
    std::string name = line.substr(0, line.find('('));
    // Attaching interrupts the wait the program is in, and the kernel may resume it under this
    // name; it is counted as the poll it continues.
    if (name == "restart_syscall") name = "poll";
    ++calls[name];
  }
  return calls;
}

// With 10 steps, 20 polls and 10 writes give "3.00 (poll 2.00, write 1.00)". The caller must pass
// a step count above zero.
std::string PerStep(const std::map<std::string, int>& calls, int steps) {
  int total = 0;
  std::string parts;
  for (const auto& [name, count] : calls) {
    total += count;
    parts += (parts.empty() ? "" : ", ") + name + Format(" %.2f", double(count) / steps);
  }
  return Format("%.2f", double(total) / steps) + " (" + parts + ")";
}

void SystemCallRows() {
  if (!processes::OnPath("strace")) {
    std::printf("bench: strace is not installed; the system-call figures are left out\n");
    return;
  }
  std::printf("bench: system calls per key and per title step (strace) ...\n");
  std::fflush(stdout);
  const support::TempDir dir;
  Program p({QUORVEL_PATH}, dir.path());
  if (!p.WaitForText(52, 22, "Hit Any Key to Continue")) return;
  int steps = 0;
  const auto title = SystemCalls(p.Pid(), [&] {
    const std::size_t before = p.BytesRead();
    p.ReadFor(3s);
    // Each step of the animation writes one frame.
    steps = p.BytesRead() > before ? 10 : 0;
  });
  // The writes in the trace are the real step count; the 10 above serves only when bytes arrived
  // but no write was traced. Without output steps stays 0 and the row is left out.
  if (const auto it = title.find("write"); it != title.end()) steps = it->second;
  if (steps > 0) {
    table::Report(Section::Wakeups, "System calls per title step (strace, 3 s of Quorvel's title)",
                  PerStep(title, steps), "≤ 3");
  }
  p.Type(" ");
  if (!p.WaitForText(13, 5, "Name (and Path) of the File containing Stimuli Names?")) return;
  // Lets the prompt finish drawing before strace attaches, so its output is not charged to the
  // keys.
  p.ReadUntilQuiet(50ms);
  constexpr int Keys = 20;
  const auto typed = SystemCalls(p.Pid(), [&] {
    for (int i = 0; i < Keys; ++i) {
      p.Type("a");
      p.ReadReply(20ms);
    }
  });
  table::Report(
      Section::Keys,
      "System calls per typed key at a line prompt (strace, " + std::to_string(Keys) + " keys)",
      PerStep(typed, Keys), "≤ 4");
}

// ------------------------------------------------------------ the error box

void ErrorBoxRows() {
  std::printf("bench: Quorvel's 4-second error box, 3 times ...\n");
  std::fflush(stdout);
  std::vector<double> stood;
  for (int run = 0; run < 3; ++run) {
    const support::TempDir dir;
    // Three stimuli against a square line of two numbers bring up the box.
    dir.Write("stimuli.txt", "one\r\ntwo\r\nthree\r\n");
    dir.Write("square.txt", "1 2\r\n");
    Program p({QUORVEL_PATH}, dir.path());
    const struct {
      int x, y;
      const char* text;
      const char* keys;
    } steps[] = {
        {52, 22, "Hit Any Key to Continue", " "},
        {13, 5, "Name (and Path) of the File containing Stimuli Names?", "stimuli.txt\r"},
        {13, 5, "Name (and Path) of the File containing Digram Square?", "square.txt\r"},
        {16, 7, "  What line of the Digram Square is to be used? ", "1\r"},
    };
    bool ready = true;
    for (const auto& step : steps) {
      ready = ready && p.WaitForText(step.x, step.y, step.text);
      if (!ready) break;
      p.ReadUntilQuiet(20ms);
      p.Type(step.keys);
    }
    if (!ready || !p.WaitForText(9, 7, "# of Conditions in Digram Square DOES NOT EQUAL")) continue;
    p.ReadUntilQuiet(20ms, 1s);
    const Clock::time_point shown = p.LastRead();
    // The box has gone quiet here, so the first bytes beyond this count are the next frame, and
    // their arrival ends the time the box stood.
    const std::size_t before = p.BytesRead();
    if (!p.ReadUntil([&] { return p.BytesRead() > before; }, 10s)) continue;
    stood.push_back(Ms(p.LastRead() - shown));
    p.Wait();
  }
  if (stood.empty()) return;
  const double median = table::Median(stood);
  table::Compare(
      Section::Timing, "Quorvel's error box, from its frame to the next (3 runs)",
      {median, Format("median %.2f ms", median) + Format(", worst %.2f ms", table::Worst(stood))},
      {4000, "Pause(4000): 4000 ms"}, "4000 ms ± 1 ms");
}

// ------------------------------------------------------------ memory

// The peak resident memory of `argv` once its first screen has been drawn
// and a moment has passed: the median of `runs`.
double PeakAtFirstFrameKib(const std::vector<std::string>& argv, int runs) {
  // Each run starts a new process, because a peak never falls again within one. It is read while
  // the program is still running, and a run that draws nothing within 5 s adds no sample.
  std::vector<double> peaks;
  for (int i = 0; i < runs; ++i) {
    const support::TempDir dir;
    Program p(argv, dir.path());
    if (!p.ReadUntil([&] { return p.BytesRead() > 0; }, 5s)) continue;
    p.ReadUntilQuiet(200ms, 2s);
    peaks.push_back(static_cast<double>(processes::Read(p.Pid()).peakKib));
  }
  return table::Median(peaks);
}

void MemoryRows() {
  std::printf("bench: peak memory at the first frame, beside dialog ...\n");
  std::fflush(stdout);
  constexpr int Runs = 5;
  const std::vector<std::string> dialog{"dialog", "--inputbox", "Name of the file?", "8", "60"};
  const bool peer = processes::OnPath("dialog");
  const double theirs = peer ? PeakAtFirstFrameKib(dialog, Runs) : 0;
  const struct {
    const char* name;
    const char* path;
  } programs[] = {{"Quorvel", QUORVEL_PATH}, {"Velkora", VELKORA_PATH}};
  for (const auto& program : programs) {
    const double ours = PeakAtFirstFrameKib({program.path}, Runs);
    const std::string what =
        std::string(program.name) + ", peak memory at the first frame (VmHWM, median of 5)";
    const table::Value value{ours, Format("%.2f MiB", ours / 1024)};
    // Without dialog there is no peak to divide by, so the figure stands alone and the target
    // names the peer instead.
    if (!peer) {
      table::Report(Section::Memory, what, value.text, "≤ 1.15 × dialog");
      continue;
    }
    table::Compare(Section::Memory, what + ", beside dialog --inputbox", value,
                   {theirs, Format("dialog: %.2f MiB", theirs / 1024)}, "≤ 1.15 ×");
  }
}

}  // namespace

void Measure() {
  KeyTimeRows();
  SystemCallRows();
  ErrorBoxRows();
  MemoryRows();
}

}  // namespace terminalfigures
