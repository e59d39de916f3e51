/*
 * Starts one program for each entry of Places, a `sleep` and the peer boxes that can be run, lets
 * them all stand idle together, and turns the growth of their kernel counters into rows of the
 * table. Measure puts them in one list and Watch answers in the same order, so the index alone
 * ties a result to its program. The idle figures are taken first; only then does EchoRows type at
 * one of our prompts and at the peer boxes, since keys would add wake-ups to the idle counts.
 */
#include "bench/idle_figures.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/driven_program.h"
#include "bench/journeys.h"
#include "bench/processes.h"
#include "bench/table.h"

namespace idle {
namespace {

using driven::Clock;
using namespace std::chrono_literals;
using journeys::Which;
using table::Format;
using table::Of;
using table::Section;

// The title screens wake once for each step of their animation.
constexpr double TitleStepsPerSecond = 1000.0 / 300;
// The same count goes to our prompt and to each peer, so that medians and worst values rest on
// equally many keys.
constexpr int EchoKeys = 40;

// A prompt to idle at. Journey::GoTo compares `prompt` with the names of its steps, so the
// spelling has to match one of them exactly. `title` chooses the floor for wake-ups: the
// animation's own rate instead of that of `sleep`.
struct Place {
  Which which;
  std::string_view prompt;
  bool title = false;
};

// The order matters: result i of Watch belongs to entry i here, and LinePrompt is an index into
// this list, so an entry put in before the second one means changing LinePrompt as well.
constexpr std::array<Place, 11> Places{{
    {Which::Quorvel, "the title screen", true},
    {Which::Quorvel, "the stimulus file prompt"},
    {Which::Quorvel, "the square line prompt"},
    {Which::Quorvel, "the response kind prompt"},
    {Which::Quorvel, "the S notice"},
    {Which::Quorvel, "the subject ID prompt"},
    {Which::Quorvel, "trial 1"},
    {Which::Quorvel, "the exit prompt"},
    {Which::Velkora, "the title screen", true},
    {Which::Velkora, "the input file prompt"},
    {Which::Velkora, "the exit prompt"},
}};
// The line prompt set beside the peers' input boxes.
constexpr std::size_t LinePrompt = 1;

// Each name serves three times: as the command looked up on the PATH, as the package to install
// and as the label in the table.
constexpr std::array<const char*, 2> PeerNames{"dialog", "whiptail"};

std::string Where(const Place& place) {
  return std::string(place.which == Which::Quorvel ? "Quorvel" : "Velkora") + ", " +
         std::string(place.prompt);
}

// Whether `name` can be run: where it is missing, the benchmark installs it
// when it may.
bool Available(const std::string& name) {
  if (processes::OnPath(name)) return true;
  // Installing needs root and apt-get; without either the peer is left out and the rest of the
  // benchmark goes on.
  if (geteuid() != 0 || !processes::OnPath("apt-get")) {
    std::printf("bench: %s is not installed; its figures are left out\n", name.c_str());
    return false;
  }
  std::printf("bench: %s is not installed; installing it: apt-get install -y %s\n", name.c_str(),
              name.c_str());
  // Flushed so that the notice is out before an installation that may take a while.
  std::fflush(stdout);
  const std::vector<std::string> install{"apt-get", "install", "-y", "-q", name};
  if (processes::Run(install) != 0) {
    // The package lists may be missing or old.
    processes::Run({"apt-get", "update", "-q"});
    processes::Run(install);
  }
  // The PATH decides, not the exit code of apt-get: what counts is whether the command can now be
  // started.
  const bool installed = processes::OnPath(name);
  std::printf(installed ? "bench: installed %s\n"
                        : "bench: could not install %s; its figures are left out\n",
              name.c_str());
  return installed;
}

// The rates over one window. `cpuPercent` is a share of a single core, so 0.05 s of processor time
// in 10 s is 0.5.
struct Idle {
  double wakeupsPerSecond = 0;
  double cpuPercent = 0;
};

// An input box of another program, set beside a line prompt of ours.
struct Peer {
  // The box is held by pointer, so the Program stays at one address even when the vector of peers
  // moves its elements; Measure hands that address to Watch.
  std::string name;
  std::unique_ptr<driven::Program> box;
  Idle idle;
};

// Starts each peer that is there or can be installed.
std::vector<Peer> StartPeers(const std::string& directory) {
  std::vector<Peer> peers;
  for (const std::string name : PeerNames) {
    if (!Available(name)) continue;
    // The last two arguments are the height and the width of the box.
    const std::vector<std::string> argv{name, "--inputbox", "Name of the file?", "8", "60"};
    // The idle figures start at zero and are filled in by Measure once the common window is over.
    peers.push_back({name, std::make_unique<driven::Program>(argv, directory), Idle{}});
  }
  return peers;
}

// How often each of `programs` wakes and how much processor it uses while
// the benchmark only reads what they write for `window`.
std::vector<Idle> Watch(const std::vector<driven::Program*>& programs,
                        std::chrono::seconds window) {
  // The counters run from the start of each process, so what it did while starting and drawing is
  // taken off by reading them before and after the window.
  std::vector<processes::Counters> before;
  for (const driven::Program* p : programs)
    before.push_back(processes::Read(p->Pid()));
  const Clock::time_point start = Clock::now();
  driven::ReadAllFor(programs, window);
  // The time that really passed, not `window`, is the divisor, so a window that runs over does not
  // raise the rates. For example, 33 voluntary switches in 10 s give 3.3 per second.
  const double seconds = driven::Ms(Clock::now() - start) / 1000;
  std::vector<Idle> idle;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const processes::Counters after = processes::Read(programs[i]->Pid());
    idle.push_back(
        {static_cast<double>(after.voluntarySwitches - before[i].voluntarySwitches) / seconds,
         100 * (after.cpuSeconds - before[i].cpuSeconds) / seconds});
  }
  return idle;
}

// Pairs the number with its labelled text, such as "sleep: 0.0".
table::Value Wakeups(const std::string& who, double perSecond) {
  return {perSecond, who + Format(": %.1f", perSecond)};
}

table::Value Cpu(const std::string& who, double percent) {
  return {percent, who + Format(": %.3f %%", percent)};
}

// One row for wake-ups and one for processor time for each place. `ours` may be longer than
// Places, as it is when Measure passes the results of all programs; the entries past the end of
// Places are not read here.
void PromptRows(const std::vector<Idle>& ours, const Idle& floor) {
  // A title screen cannot wake less often than its animation steps, 1000 / 300 = 3.33 times a
  // second, so that rate is its floor. The processor rows keep `sleep` as the floor everywhere.
  const table::Value titleSteps{TitleStepsPerSecond,
                                Format("one per 300 ms step: %.2f", TitleStepsPerSecond)};
  for (std::size_t i = 0; i < Places.size(); ++i) {
    const Place& place = Places[i];
    const std::string at = " idle at " + Where(place);
    table::Compare(Section::Wakeups, "Wake-ups per second" + at,
                   Of("%.1f", ours[i].wakeupsPerSecond),
                   place.title ? titleSteps : Wakeups("sleep", floor.wakeupsPerSecond),
                   place.title ? "3.33" : "0");
    table::Compare(Section::IdleCpu, "CPU, % of a core," + at, Of("%.3f %%", ours[i].cpuPercent),
                   Cpu("sleep", floor.cpuPercent), "< 1 %");
  }
}

// Repeats our one measurement beside each peer, and adds no rows when there are no peers.
void PeerRows(const Idle& line, const std::vector<Peer>& peers) {
  const std::string at = " idle at a line prompt (" + Where(Places[LinePrompt]) + "), beside ";
  for (const Peer& peer : peers) {
    const std::string box = peer.name + " --inputbox";
    table::Compare(Section::Wakeups, "Wake-ups per second" + at + box,
                   Of("%.1f", line.wakeupsPerSecond),
                   Wakeups(peer.name, peer.idle.wakeupsPerSecond), "0");
    table::Compare(Section::IdleCpu, "CPU, % of a core," + at + box, Of("%.3f %%", line.cpuPercent),
                   Cpu(peer.name, peer.idle.cpuPercent), "< 1 %");
  }
}

// The median stands for the figure in the comparison; the worst value appears in the text only.
table::Value EchoBytes(const std::vector<double>& bytes) {
  return {table::Median(bytes),
          Format("%.0f", table::Median(bytes)) + Format(" (worst %.0f)", table::Worst(bytes))};
}

table::Value Latency(const driven::Echo& echo) {
  return {table::Median(echo.latencyMs),
          Format("median %.2f ms", table::Median(echo.latencyMs)) +
              Format(", worst %.2f ms", table::Worst(echo.latencyMs))};
}

// Echo at our line prompt beside each peer's input box, or alone when there
// is none.
void EchoRows(driven::Program& line, const std::vector<Peer>& peers) {
  std::printf("bench: echo at a line prompt, %d keys each ...\n", EchoKeys);
  std::fflush(stdout);
  // Ours is measured once and reused in each peer's rows, so those rows differ only in the peer's
  // side.
  const driven::Echo ours = driven::MeasureEcho(line, EchoKeys);
  std::vector<driven::Echo> theirs;
  for (const Peer& peer : peers)
    theirs.push_back(driven::MeasureEcho(*peer.box, EchoKeys));
  // Each figure is a title, a function that draws its value from an Echo, and a target. The same
  // function is applied to both sides, so they are summed up alike. The lambdas capture nothing,
  // which lets them stand as plain function pointers.
  const struct {
    std::string what;
    table::Value (*value)(const driven::Echo&);
    std::string target;
  } figures[] = {
      {"Bytes for one echoed character at a line prompt",
       [](const driven::Echo& e) { return EchoBytes(e.characterBytes); }, "≤ 32"},
      {"Bytes for one Backspace at a line prompt",
       [](const driven::Echo& e) { return EchoBytes(e.backspaceBytes); }, ""},
      {"Key to echo written at a line prompt (" + std::to_string(EchoKeys) + " keys)", Latency,
       "< 1 ms"},
  };
  for (const auto& figure : figures) {
    // With no peer to compare with, our figures are still reported, and the loop below does
    // nothing.
    if (peers.empty())
      table::Report(Section::Keys, figure.what, figure.value(ours).text, figure.target);
    for (std::size_t i = 0; i < peers.size(); ++i) {
      table::Value peer = figure.value(theirs[i]);
      peer.text = peers[i].name + ": " + peer.text;
      table::Compare(Section::Keys, figure.what + ", beside " + peers[i].name + " --inputbox",
                     figure.value(ours), peer, figure.target);
    }
  }
}

}  // namespace

// Brings each program to its place, watches them all through one window and writes the rows. The
// same window for all means that a busy moment of the machine falls on ours and on the floor
// alike.
void Measure(std::chrono::seconds window) {
  std::printf("bench: both programs at every prompt, sleep and the peers, idle for %lld s ...\n",
              static_cast<long long>(window.count()));
  std::fflush(stdout);
  // Declared before the peers and the sleeper that run in it, so it is destroyed after them.
  const support::TempDir floorDir;
  // Peers come first because this step may install packages, which should be over before the
  // window opens.
  std::vector<Peer> peers = StartPeers(floorDir.path());
  // Has to sleep longer than the setting up and the window together, or the floor would be read
  // from a process that has ended.
  driven::Program sleeper({"sleep", "1000"}, floorDir.path());
  std::vector<std::unique_ptr<journeys::Journey>> ours;
  std::vector<driven::Program*> all;
  for (const Place& place : Places) {
    // A journey of its own for each place, since one program can stand at only one prompt at a
    // time.
    ours.push_back(std::make_unique<journeys::Journey>(place.which));
    ours.back()->GoTo(place.prompt);
    all.push_back(&ours.back()->Program());
  }
  // The list is now the 11 places at 0 to 10 and the sleeper at 11; the peers follow from 12. The
  // indices below rely on this order.
  all.push_back(&sleeper);
  for (const Peer& peer : peers)
    all.push_back(peer.box.get());
  driven::ReadAllFor(all, 1s);  // every screen drawn and settled

  const std::vector<Idle> idle = Watch(all, window);
  PromptRows(idle, idle[Places.size()]);
  for (std::size_t i = 0; i < peers.size(); ++i)
    peers[i].idle = idle[Places.size() + 1 + i];
  PeerRows(idle[LinePrompt], peers);
  // This journey still stands at the stimulus file prompt, as nothing has been typed at it since
  // GoTo.
  EchoRows(ours[LinePrompt]->Program(), peers);
}

}  // namespace idle
