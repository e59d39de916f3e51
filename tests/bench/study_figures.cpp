#include "bench/study_figures.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/driven_program.h"
#include "bench/processes.h"
#include "bench/table.h"
#include "presenter/filefacts.h"
#include "presenter/sessionlog.h"
#include "study/sessions.h"
#include "study/study.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace studyfigures {
namespace {

using namespace std::chrono_literals;

using table::Format;

constexpr int Sessions = 10'000;
constexpr int Trials = 85;

// Text of a number with leading zeros: S00042.
std::string Numbered(char letter, int n, int digits) {
  std::string text = std::to_string(n);
  return std::string(1, letter) + std::string(static_cast<std::size_t>(digits) - text.size(), '0') +
         text;
}

// A folder the study's files go in: a temporary one, or one below it that
// another way reaches (an NFS mount of it).
struct Place {
  std::string root;
  std::string Path(std::string_view name) const { return root + "/" + std::string(name); }
  std::string Write(std::string_view name, std::string_view bytes) const {
    const std::string file = Path(name);
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
};

// The study: 85 stimuli, a cyclic square of 170 lines, integer responses;
// each session complete on its line, with its log as a run writes it.
void MakeStudy(const Place& dir) {
  std::string stimuli;
  for (int s = 1; s <= Trials; ++s)
    stimuli += Numbered('w', s, 3) + "\r\n";
  // A digram-balanced square, as digram-square makes it: a study with errors
  // does not start.
  processes::Run({DIGRAM_SQUARE_PATH, std::to_string(Trials), "-o", dir.Path("square.txt")});
  std::string square;
  std::vector<std::vector<int>> lines;
  {
    std::ifstream in(dir.Path("square.txt"), std::ios::binary);
    square.assign(std::istreambuf_iterator<char>(in), {});
    std::istringstream text(square);
    for (std::string line; std::getline(text, line);) {
      std::istringstream numbers(line);
      lines.emplace_back();
      for (int n; numbers >> n;)
        lines.back().push_back(n);
    }
  }
  dir.Write("stimuli.txt", stimuli);
  dir.Write("study.toml",
            "stimuli = \"stimuli.txt\"\nsquare = \"square.txt\"\nresponse = \"integer\"\n"
            "lowest = 0\nhighest = 9\ndata = \"data/{subject}.txt\"\n");
  std::filesystem::create_directory(dir.Path("data"));
  const std::string stimuliSha = quorvel::Sha256Hex(stimuli);
  const std::string squareSha = quorvel::Sha256Hex(square);
  for (int n = 1; n <= Sessions; ++n) {
    const std::string subject = Numbered('S', n, 5);
    const std::vector<int>& line = lines[static_cast<std::size_t>((n - 1) % lines.size())];
    const int minute = n % 60;
    const int hour = 8 + n / 60 % 12;
    const std::string day = Format("2026-%02.0f", 1 + n / 720 % 12) + "-15";
    const std::string started =
        day + Format("T%02.0f", hour) + Format(":%02.0f:00.000+01:00", minute);
    std::string data;
    std::string log = "# program: quorvel 1.1.0\r\n# started: " + started +
                      "\r\n# data file: data/" + subject + ".txt\r\n# study: study.toml\r\n"
                      "# stimulus file: stimuli.txt\r\n# stimulus file sha256: " + stimuliSha +
                      "\r\n# square file: square.txt\r\n# square file sha256: " + squareSha +
                      "\r\n# square line: " + std::to_string((n - 1) % lines.size() + 1) +
                      " (assigned)\r\n# response: integer, from 0 to 9\r\n# subject: " + subject +
                      "\r\n" + std::string(quorvel::SessionLogHeader) + "\r\n";
    for (int k = 1; k <= Trials; ++k) {
      const std::string stimulus = Numbered('w', line[static_cast<std::size_t>(k - 1)], 3);
      const std::string response = std::to_string((n + k) % 10);
      data += support::Record(subject, k, stimulus, response, support::IntegerWidth);
      log += std::to_string(k) + "," + std::to_string(line[static_cast<std::size_t>(k - 1)]) +
             ",\"" + stimulus + "\"," + response + "," + started + ",612.250,803.125,0,trial\r\n";
    }
    log += "# end: normal end at " + started + "\r\n";
    dir.Write("data/" + subject + ".txt", data);
    dir.Write("data/" + subject + ".txt" + std::string(quorvel::SessionLogSuffix), log);
  }
}

// A command's peak memory and time, as faultrun tells them.
struct Run {
  double peakMib = -1;
  double seconds = 0;
  int code = -1;
};

Run Measured([[maybe_unused]] const std::vector<std::string>& command,
             [[maybe_unused]] const support::TempDir& dir) {
  Run run;
#ifdef FAULTRUN_PATH
  const std::string peakFile = dir.Path("peak-rss");
  std::vector<std::string> argv = {FAULTRUN_PATH, "--rss", peakFile, "--"};
  argv.insert(argv.end(), command.begin(), command.end());
  const processes::Finished finished = processes::RunTimed(argv, "/dev/null");
  long peakKib = -1;
  std::ifstream(peakFile) >> peakKib;
  run.peakMib = static_cast<double>(peakKib) / 1024;
  run.seconds = finished.seconds;
  run.code = finished.code;
#endif
  return run;
}

// What a start does before and under the study's lock, in-process: the
// census of the sessions, then under the lock the look at every file's size
// and time, the sessions changed since read again (none here), the line's
// choice. Milliseconds, the median of three.
struct StartFigures {
  double censusMs = -1;
  double lockedMs = -1;
};

StartFigures StartMs(const support::TempDir& dir) {
  const support::WorkingDirectory here(dir.path());
  const quorvel::StudyReading reading = quorvel::ReadStudy("study.toml");
  std::string failure;
  const auto files = quorvel::ReadStudyFiles(reading.study, failure);
  if (!files) return {};
  const auto since = [](auto start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  std::vector<double> census;
  std::vector<double> locked;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto start = std::chrono::steady_clock::now();
    const quorvel::Census taken = quorvel::TakeCensus(reading.study, *files, U"S99999");
    census.push_back(since(start));
    start = std::chrono::steady_clock::now();
    const quorvel::CensusOutcome now =
        quorvel::RecheckCensus(reading.study, *files, taken, U"S99999");
    const int line = quorvel::LineWithFewest(now.counted);
    locked.push_back(since(start));
    if (now.taken || line == 0) return {};
  }
  return {table::Median(census), table::Median(locked)};
}

// The study lock's whole hold in one start of the real program: from the
// flock that takes it to the close that drops it, with all that happens
// between (the look again at the sessions, the line's choice, the data
// file's creation, the log's head written, every sync). strace stops the
// program only at the calls it is asked about (seccomp), so the rest runs
// at full speed. Milliseconds of each start, or why none was measured.
struct Holds {
  std::vector<double> ms;
  std::string failure;
};

// The hold in a trace of openat, flock and close with their times
// (-ttt -T); -1 when the trace holds no taking and dropping of the lock.
double HoldInTrace(const std::string& tracePath) {
  std::ifstream trace(tracePath);
  std::string fd;
  double taken = -1;
  for (std::string line; std::getline(trace, line);) {
    std::istringstream fields(line);
    long pid = 0;
    double at = 0;
    if (!(fields >> pid >> at)) continue;
    std::string call;
    std::getline(fields >> std::ws, call);
    const std::size_t equals = call.rfind(" = ");
    const std::size_t took = call.rfind(" <");
    if (equals == std::string::npos || took == std::string::npos) continue;
    const std::string result = call.substr(equals + 3, call.find(' ', equals + 3) - equals - 3);
    const double seconds = std::strtod(call.c_str() + took + 2, nullptr);
    if (fd.empty()) {
      if (call.starts_with("openat(") &&
          call.find("/" + std::string(quorvel::StudyLockName) + "\"") != std::string::npos &&
          result != "-1") {
        fd = result;
      }
    } else if (taken < 0) {
      if (call.starts_with("flock(" + fd + ", LOCK_EX") && result == "0") taken = at + seconds;
    } else if (call.starts_with("close(" + fd + ")")) {
      return (at - taken) * 1000;
    }
  }
  return -1;
}

// `limit`: how long a start may take to its first trial, its census
// included.
Holds LockHolds(const Place& dir, int starts, driven::Clock::duration limit = 20s) {
  Holds holds;
  std::string strace;
  for (const char* candidate : {"/usr/bin/strace", "/bin/strace"}) {
    if (strace.empty() && std::filesystem::exists(candidate)) strace = candidate;
  }
  if (strace.empty()) {
    holds.failure = "no strace";
    return holds;
  }
  const auto shows = [](const driven::Program& p, int x, int y, std::string_view text) {
    return p.Screen().Text(x, y, static_cast<int>(text.size())) == text;
  };
  for (int k = 1; k <= starts; ++k) {
    const std::string tracePath = dir.Path("lock-trace-" + std::to_string(k));
    driven::Program p({strace, "-f", "--seccomp-bpf", "-qq", "-ttt", "-T", "-e",
                       "trace=openat,flock,close", "-o", tracePath, QUORVEL_PATH, "--study",
                       "study.toml"},
                      dir.root);
    const bool started =
        p.ReadUntil([&] { return shows(p, 52, 22, "Hit Any Key to Continue"); }, 30s) &&
        (p.Type(" "), p.ReadUntil([&] { return shows(p, 22, 15, "Subject ID? - 19 characters maximum"); })) &&
        (p.Type("L" + std::to_string(k) + "\r"),
         p.ReadUntil([&] { return shows(p, 26, 15, "     Presentation 1 of 85"); }, limit));
    // Ctrl-C ends the session, and strace with it.
    p.Type("\x03");
    p.Wait();
    if (!started) {
      holds.failure = "a start under strace reached no first trial";
      return holds;
    }
    const double ms = HoldInTrace(tracePath);
    if (ms < 0) {
      std::string first;
      std::getline(std::ifstream(tracePath), first);
      holds.failure = "strace traced no taking of the lock (" + first + ")";
      return holds;
    }
    holds.ms.push_back(ms);
  }
  return holds;
}

// Twelve stations started together on the study, each typing its subject at
// the same moment: the time from each one's Enter to its first trial, and
// how far each one's peak memory grew after its first frame.
void Stations(const support::TempDir& dir) {
  constexpr int Count = 12;
  std::vector<std::unique_ptr<driven::Program>> stations;
  std::vector<driven::Program*> all;
  for (int k = 0; k < Count; ++k) {
    stations.push_back(std::make_unique<driven::Program>(
        std::vector<std::string>{QUORVEL_PATH, "--study", "study.toml"}, dir.path()));
    all.push_back(stations.back().get());
  }
  const auto shows = [](const driven::Program& p, int x, int y, std::string_view text) {
    return p.Screen().Text(x, y, static_cast<int>(text.size())) == text;
  };
  // Every station reading and showing, within `limit`, what `shown` asks.
  const auto allShow = [&](const std::function<bool(const driven::Program&)>& shown,
                           driven::Clock::duration limit) {
    const auto until = driven::Clock::now() + limit;
    while (driven::Clock::now() < until) {
      driven::ReadAllFor(all, 20ms);
      if (std::all_of(all.begin(), all.end(), [&](const driven::Program* p) { return shown(*p); }))
        return true;
    }
    return false;
  };
  // The title screen: each station's first frame.
  if (!allShow([&](const driven::Program& p) { return shows(p, 52, 22, "Hit Any Key to Continue"); },
               30s)) {
    table::Report(table::Section::Memory, "quorvel --study: twelve stations, 10,000 x 85",
                  "not measured: a station showed no title screen in 30 s");
    return;
  }
  std::vector<long> firstFrameKib;
  for (auto& s : stations) {
    firstFrameKib.push_back(processes::Read(s->Pid()).peakKib);
    s->Type(" ");
  }
  if (!allShow(
          [&](const driven::Program& p) {
            return shows(p, 22, 15, "Subject ID? - 19 characters maximum");
          },
          10s)) {
    table::Report(table::Section::Memory, "quorvel --study: twelve stations, 10,000 x 85",
                  "not measured: a station showed no subject prompt");
    return;
  }
  std::vector<driven::Clock::time_point> entered;
  for (int k = 0; k < Count; ++k)
    entered.push_back(stations[static_cast<std::size_t>(k)]->Type(
        "T" + std::to_string(100 + k) + "\r"));
  std::vector<double> ms(Count, -1);
  const auto deadline = driven::Clock::now() + 20s;
  for (int waiting = Count; waiting > 0 && driven::Clock::now() < deadline;) {
    driven::ReadAllFor(all, 5ms);
    for (int k = 0; k < Count; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      if (ms[i] < 0 && shows(*stations[i], 26, 15, "     Presentation 1 of 85")) {
        ms[i] = driven::Ms(stations[i]->LastRead() - entered[i]);
        --waiting;
      }
    }
  }
  double slowest = 0;
  double grown = 0;
  for (int k = 0; k < Count; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    if (ms[i] < 0) {
      table::Report(table::Section::Memory, "quorvel --study: twelve stations, 10,000 x 85",
                    "not measured: a station reached no first trial in 20 s");
      return;
    }
    slowest = std::max(slowest, ms[i]);
    grown = std::max(grown, static_cast<double>(processes::Read(stations[i]->Pid()).peakKib -
                                                firstFrameKib[i]) /
                                1024);
  }
  table::Report(table::Section::Memory,
                "quorvel --study: twelve stations at once, Enter to the first trial, 10,000 x 85",
                Format("%.0f ms, the slowest", slowest), "≤ 2000 ms");
  table::Report(table::Section::Memory,
                "quorvel --study: peak memory past the first frame's, 10,000 x 85",
                Format("%.2f MiB, the most of twelve stations", grown), "≤ 0.5 MiB");
}

void CollectFigures(const support::TempDir& dir);

// ------------------------------------------------------------ on NFS

// Whether the kernel knows a file system of this name.
bool KernelHas(std::string_view name) {
  std::ifstream known("/proc/filesystems");
  for (std::string line; std::getline(known, line);) {
    const std::size_t tab = line.rfind('\t');
    if ((tab == std::string::npos ? line : line.substr(tab + 1)) == name) return true;
  }
  return false;
}

// Why an NFS mount of this machine cannot be made here; empty when it may.
std::string NoNfsMount() {
  if (::geteuid() != 0) return "exporting and mounting a folder needs root";
  if (!KernelHas("nfsd")) return "this kernel has no NFS server (no nfsd in /proc/filesystems)";
  if (!KernelHas("nfs4") && !KernelHas("nfs")) return "this kernel has no NFS client";
  for (const char* tool : {"exportfs", "rpc.nfsd", "mount.nfs"}) {
    if (!processes::OnPath(tool)) return std::string("no ") + tool + " (nfs-kernel-server)";
  }
  return {};
}

// A folder of a temporary one exported to this machine alone and mounted
// by NFS 4 at another of its folders; all undone when this goes: the
// mount, the export, and the server where this started it.
class NfsMount {
 public:
  explicit NfsMount(const support::TempDir& dir)
      : exported_(dir.Path("exported")), mounted_(dir.Path("mounted")) {
    std::filesystem::create_directory(exported_);
    std::filesystem::create_directory(mounted_);
    if (!std::filesystem::exists("/proc/fs/nfsd/threads") &&
        processes::Run({"mount", "-t", "nfsd", "nfsd", "/proc/fs/nfsd"}) != 0) {
      failure_ = "the nfsd file system cannot be mounted";
      return;
    }
    int threads = 0;
    std::ifstream("/proc/fs/nfsd/threads") >> threads;
    if (threads == 0) {
      if (processes::Run({"rpc.nfsd", "4"}) != 0) {
        failure_ = "rpc.nfsd does not start the server";
        return;
      }
      startedServer_ = true;
    }
    client_ = "127.0.0.1:" + exported_;
    if (processes::Run({"exportfs", "-i", "-o", "rw,sync,no_subtree_check,no_root_squash",
                        client_}) != 0) {
      failure_ = "exportfs does not export " + exported_;
      return;
    }
    exportedDone_ = true;
    if (processes::Run({"mount", "-t", "nfs4", "-o", "vers=4.2,proto=tcp", client_, mounted_}) !=
        0) {
      failure_ = "mount does not mount " + client_;
      return;
    }
    mountedDone_ = true;
  }
  ~NfsMount() {
    if (mountedDone_ && processes::Run({"umount", mounted_}) != 0) {
      static_cast<void>(processes::Run({"umount", "-l", mounted_}));
    }
    if (exportedDone_) static_cast<void>(processes::Run({"exportfs", "-u", client_}));
    if (startedServer_) static_cast<void>(processes::Run({"rpc.nfsd", "0"}));
  }
  NfsMount(const NfsMount&) = delete;
  NfsMount& operator=(const NfsMount&) = delete;

  const std::string& Failure() const { return failure_; }
  // The folder's files written on the server's side, and read through the mount.
  Place Local() const { return {exported_}; }
  Place Mounted() const { return {mounted_}; }

 private:
  std::string exported_;
  std::string mounted_;
  std::string client_;
  std::string failure_;
  bool startedServer_ = false;
  bool exportedDone_ = false;
  bool mountedDone_ = false;
};

// The lock's whole hold with the study's folder on an NFS mount of this
// machine, where one can be made; said why not where it cannot.
void NfsFigures() {
  constexpr std::string_view Row =
      "quorvel --study: a start's hold of the study lock on an NFS mount of this machine, "
      "10,000 x 85";
  if (const std::string why = NoNfsMount(); !why.empty()) {
    table::Report(table::Section::Memory, std::string(Row), "not measured: " + why);
    return;
  }
  std::printf("bench: the study again, on an NFS mount of this machine ...\n");
  std::fflush(stdout);
  const support::TempDir dir;
  const NfsMount mount(dir);
  if (!mount.Failure().empty()) {
    table::Report(table::Section::Memory, std::string(Row), "not measured: " + mount.Failure());
    return;
  }
  // Written on the server's side, which is quick; every run reads and
  // locks through the mount.
  MakeStudy(mount.Local());
  const Holds holds = LockHolds(mount.Mounted(), 3, 120s);
  table::Report(table::Section::Memory, std::string(Row),
                holds.ms.empty() ? "not measured: " + holds.failure
                                 : Format("%.1f ms, the median of 3 starts", table::Median(holds.ms)),
                "≤ 50 ms on a local disk");
}

}  // namespace

void Measure() {
  std::printf("bench: a study of 10,000 sessions of 85 trials ...\n");
  std::fflush(stdout);
  const support::TempDir dir;
  MakeStudy({dir.path()});
  const StartFigures start = StartMs(dir);
  const Holds holds = LockHolds({dir.path()}, 3);
  table::Report(table::Section::Memory,
                "quorvel --study: a start's hold of the study lock, taken to dropped, 10,000 x 85",
                holds.ms.empty()
                    ? "not measured: " + holds.failure
                    : Format("%.1f ms, the median of 3 starts (", table::Median(holds.ms)) +
                          Format("%.1f ms the most; the real program, by strace's times)",
                                 *std::max_element(holds.ms.begin(), holds.ms.end())),
                "≤ 50 ms");
  table::Report(table::Section::Memory,
                "quorvel --study: of it, the look again and the line's choice, 10,000 x 85",
                Format("%.1f ms in-process (every file's size and time looked at)",
                       start.lockedMs));
  table::Report(table::Section::Memory,
                "quorvel --study: the census before the lock, 10,000 x 85",
                Format("%.0f ms (every session read)", start.censusMs));
  Stations(dir);
  NfsFigures();
  CollectFigures(dir);
}

void MeasureCollect() {
  std::printf("bench: a study of 10,000 sessions of 85 trials, --collect alone ...\n");
  std::fflush(stdout);
  const support::TempDir dir;
  MakeStudy({dir.path()});
  CollectFigures(dir);
}

namespace {

void CollectFigures(const support::TempDir& dir) {
#ifndef FAULTRUN_PATH
  table::Report(table::Section::Memory, "quorvel --collect, 10,000 x 85",
                "not measured: faultrun comes with the end-to-end tests (QUORVEL_E2E)");
#else
  // Its findings (a summary of 170 lines' counts) stay out of the table.
  const std::string findings = dir.Path("findings");
  const Run collect =
      Measured({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>'" + findings + "'", QUORVEL_PATH,
                "--collect", dir.Path("study.toml"), "-o", dir.Path("table.csv")},
               dir);
  if (collect.code != 0) {
    std::string first;
    std::getline(std::ifstream(findings) >> std::ws, first);
    std::printf("bench: --collect's first finding: %s\n", first.c_str());
  }
  table::Report(table::Section::Memory, "quorvel --collect, 10,000 x 85: peak memory",
                Format("%.1f MiB", collect.peakMib) + ", exit code " +
                    std::to_string(collect.code),
                "≤ 32 MiB");
  std::string python;
  for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"}) {
    if (python.empty() && std::filesystem::exists(candidate)) python = candidate;
  }
  if (python.empty()) {
    table::Report(table::Section::Memory, "quorvel --collect, 10,000 x 85: time",
                  Format("%.2f s; no python3 for the csv pass beside it", collect.seconds));
    return;
  }
  const std::string script =
      "import csv, glob, sys\n"
      "rows = 0\n"
      "for path in sorted(glob.glob(sys.argv[1] + '/*.session.csv')):\n"
      "    with open(path, newline='') as log:\n"
      "        for row in csv.reader(line for line in log if not line.startswith('#')):\n"
      "            rows += 1\n"
      "print(rows)\n";
  const std::string scriptPath = dir.Write("pass.py", script);
  const Run pass = Measured({python, scriptPath, dir.Path("data")}, dir);
  table::Compare(table::Section::Memory, "quorvel --collect, 10,000 x 85: time against a Python csv pass",
                 table::Of("%.2f s", collect.seconds), table::Of("%.2f s", pass.seconds), "≤ 1");
  table::Report(table::Section::Memory, "the Python csv pass over the same logs: peak memory",
                Format("%.1f MiB", pass.peakMib));
#endif
}

}  // namespace

}  // namespace studyfigures
