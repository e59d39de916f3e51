// Figures for the terminal layer, each beside the figure it must reach: the
// real programs run on a pseudo-terminal and are typed at like a person would
// (bytes per echo and per screen, processor used while idle, key-to-echo
// time, the title animation's period, peak memory), then the backend alone.
// Prints a table; judges nothing, so a noisy machine fails no build.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "screenkit/terminal.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace {

using support::Pty;
using support::TempDir;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Takes its argument by value because sorting must not reorder the caller's list. With an even
// count it picks the upper of the two middle values: 40 values give index 20, the 21st smallest.
// An empty list gives 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The empty case is caught first, since max_element then returns end(), which must not be
// dereferenced.
double Worst(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// ---------------------------------------------------------------------------
// The table

struct Figure {
  std::string what;
  std::string measured;
  std::string target;
  // Empty for a figure that is only reported.
  std::string verdict;
};

// Rows in the order of the Report calls, kept until PrintTable so that the table comes out in one
// piece after the runs.
std::vector<Figure> figures;

// The format must take exactly one double; text with two numbers is joined from two calls. Output
// past 63 characters is cut, not overrun.
std::string Format(const char* format, double value) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), format, value);
  return text.data();
}

// `met` has three states: true and false become "met" and "MISSED", while nullopt leaves the
// verdict blank for a figure without a limit.
void Report(std::string what, std::string measured, std::string target = "(reported)",
            std::optional<bool> met = std::nullopt) {
  figures.push_back({std::move(what), std::move(measured), std::move(target),
                     met ? (*met ? "met" : "MISSED") : ""});
}

void PrintTable() {
  std::printf("\n| Figure | Measured | Target | |\n|---|---|---|---|\n");
  for (const Figure& f : figures) {
    std::printf("| %s | %s | %s | %s |\n", f.what.c_str(), f.measured.c_str(), f.target.c_str(),
                f.verdict.c_str());
  }
}

// ---------------------------------------------------------------------------
// A screen that follows what a program writes: the few sequences the
// renderer uses, enough to know what the terminal shows and when.

class ShadowScreen {
 public:
  // The grid is fixed at the size Program gives its terminal by default. A program started at
  // another size would wrap and scroll at other places than this model does.
  static constexpr int Columns = 80;
  static constexpr int Rows = 25;

  // A read can end in the middle of a sequence or a UTF-8 character, so bytes are queued and
  // whatever Step can't finish stays for the next call. If C3 arrives alone, Step returns 0 and C3
  // waits; when A9 follows, the two are drawn as one glyph.
  void Feed(std::string_view bytes) {
    pending_ += bytes;
    std::size_t i = 0;
    while (i < pending_.size()) {
      const std::size_t used = Step(std::string_view(pending_).substr(i));
      if (used == 0) break;  // the rest comes with the next read
      i += used;
    }
    pending_.erase(0, i);
  }

  // The `length` cells from (x, y).
  std::string Text(int x, int y, int length) const {
    // Stops at the last column, so a text that would run past it comes back shorter. x and y count
    // from 1 and y must lie within the rows, as At checks neither.
    std::string text;
    for (int i = 0; i < length && x + i <= Columns; ++i)
      text += At(x + i, y).glyph;
    return text;
  }

  bool Shows(int x, int y, std::string_view text) const {
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "caf\xC3\xA9"
    // is five bytes but four cells.
    int length = 0;
    for (char c : text)
      length += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return Text(x, y, length) == text;
  }

  // What drawing every cell costs: the cursor home, each glyph, a colour
  // change wherever the colours change and a line end after every row.
  std::size_t FullRepaintBytes() const {
    // A blank screen in default colours comes to 2054: 3 for home, 3 for the first colour
    // sequence, 2000 spaces and 24 line ends of 2 bytes.
    std::size_t bytes = 3;  // ESC [ H
    const std::string* sgr = nullptr;
    for (int y = 1; y <= Rows; ++y) {
      for (int x = 1; x <= Columns; ++x) {
        const Cell& cell = At(x, y);
        // The 3 are ESC, [ and m around the parameters. The last colours carry over from one row
        // to the next, so a row that starts in the same colours adds nothing here.
        if (sgr == nullptr || *sgr != cell.sgr) bytes += 3 + cell.sgr.size();
        sgr = &cell.sgr;
        bytes += cell.glyph.size();
      }
      if (y < Rows) bytes += 2;
    }
    return bytes;
  }

 private:
  struct Cell {
    std::string glyph = " ";
    std::string sgr;  // the parameters of the colours it was drawn in
  };

  // Maps 1-based coordinates to the row-by-row array: (1, 1) is index 0 and (80, 25) is index
  // 1999. There is no range check; the cursor code keeps x_ and y_ in range before it comes here.
  Cell& At(int x, int y) { return cells_[static_cast<std::size_t>((y - 1) * Columns + (x - 1))]; }
  const Cell& At(int x, int y) const {
    return cells_[static_cast<std::size_t>((y - 1) * Columns + (x - 1))];
  }

  // Takes one character or sequence from the front; 0 when it is cut off.
  std::size_t Step(std::string_view bytes) {
    // Feed calls this with at least one byte, so the first can be read unchecked.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead == 0x1b) return Escape(bytes);
    if (lead < 0x20) {
      Control(lead);
      return 1;
    }
    // The lead byte tells the length of the character: E2, which opens U+2591, means three bytes.
    // Whatever its length, a character takes one cell.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (bytes.size() < length) return 0;
    Put(std::string(bytes.substr(0, length)));
    return length;
  }

  // A sequence after ESC [ runs up to its first byte from 0x40 to 0x7E. For ESC [12;5H that is the
  // H at index 6, so Csi gets "12;5" and 'H', and 7 bytes are used. Any other escape is passed
  // over as two bytes, and an unfinished one returns 0 so that Feed keeps it.
  std::size_t Escape(std::string_view bytes) {
    if (bytes.size() < 2) return 0;
    if (bytes[1] != '[') return 2;
    for (std::size_t i = 2; i < bytes.size(); ++i) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b >= 0x40 && b <= 0x7E) {
        Csi(bytes.substr(2, i - 2), static_cast<char>(b));
        return i + 1;
      }
    }
    return 0;
  }

  void Control(unsigned char c) {
    if (c == '\r') x_ = 1;
    if (c == '\n') LineFeed();
    // With a wrap pending x_ is 81 although the cursor still stands in column 80, so it is brought
    // back to 80 before the step left and ends at 79.
    if (c == '\b' && x_ > 1) x_ = std::min(x_, Columns) - 1;
  }

  // Keeps the column. On the last row the cursor stays and the contents move up: the 24 lower rows
  // are shifted by one row's worth of cells and the bottom row becomes blank.
  void LineFeed() {
    if (y_ < Rows) {
      ++y_;
      return;
    }
    std::move(cells_.begin() + Columns, cells_.end(), cells_.begin());
    std::fill(cells_.end() - Columns, cells_.end(), Cell{});
  }

  // A glyph in column 80 leaves x_ at 81, and the wrap happens when another glyph follows.
  // Wrapping at once would scroll the screen as soon as the bottom right cell was drawn, and the
  // rows would no longer match the terminal's.
  void Put(std::string glyph) {
    if (x_ > Columns) {  // the wrap that a write in the last column left pending
      x_ = 1;
      LineFeed();
    }
    At(x_, y_) = Cell{std::move(glyph), sgr_};
    ++x_;
  }

  // Empty items become 0, so ";5" gives {0, 5}, and no parameters give an empty list. A private
  // sequence such as "?25" reads as 0, which does no harm because its final byte is not among
  // those Csi handles.
  static std::vector<int> Numbers(std::string_view params) {
    std::vector<int> numbers;
    std::istringstream in{std::string(params)};
    for (std::string item; std::getline(in, item, ';');)
      numbers.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
    return numbers;
  }

  void Csi(std::string_view params, char final) {
    const std::vector<int> n = Numbers(params);
    // A missing or zero parameter means 1 for cursor movement, so a bare ESC [H goes to (1, 1).
    const auto number = [&](std::size_t i) { return i < n.size() && n[i] > 0 ? n[i] : 1; };
    switch (final) {
      // The row comes first, then the column. Clamping keeps At within the array, and setting x_
      // also drops a pending wrap.
      case 'H':
        y_ = std::clamp(number(0), 1, Rows);
        x_ = std::clamp(number(1), 1, Columns);
        break;
      case 'C':
        x_ = std::min(std::min(x_, Columns) + number(0), Columns);
        break;
      // Clears the cells but leaves the cursor where it is, as a terminal does.
      case 'J':
        if (params == "2") cells_.fill(Cell{});
        break;
      // The new parameters replace the old ones instead of adding to them, so this relies on a
      // sequence naming all the colours and attributes it wants. The text is kept as written
      // because it is just compared and measured.
      case 'm':
        sgr_ = params == "0" ? "" : std::string(params);
        break;
      default:
        break;  // cursor shown or hidden
    }
  }

  std::array<Cell, Columns * Rows> cells_{};
  // Runs from 1 to 81; 81 stands for a full row whose wrap is still pending.
  int x_ = 1;
  int y_ = 1;
  std::string sgr_;
  std::string pending_;
};

// ---------------------------------------------------------------------------
// A program on a pseudo-terminal of its own

class Program {
 public:
  // forkpty returns in both processes. The child has the new terminal as its standard input,
  // output and error; the parent keeps the master side, through which it types and reads.
  Program(const std::string& path, const fs::path& directory, int columns = 80, int rows = 25) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    // The child must leave by exec or _exit. Returning, or a plain exit, would run the bench's own
    // cleanup a second time. The codes follow the shell: 126 when the directory can't be entered,
    // 127 when the program can't be started.
    if (pid_ == 0) {
      if (chdir(directory.c_str()) != 0) _exit(126);
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  // The runs return early when a prompt doesn't show, so the program may still be alive here. It
  // is killed and reaped to leave no zombie. After Wait has reaped it this is skipped, since the
  // system may have given the number to another process.
  ~Program() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
  }

  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // What a keyboard sends; returns the moment it was sent.
  Clock::time_point Type(std::string_view bytes) const {
    // The clock is read before the write, so the time the write takes counts towards the latency.
    const Clock::time_point sent = Clock::now();
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    (void)n;
    return sent;
  }

  // Reads what the program writes until `done` holds after a read, or
  // `limit` passes; `done` is asked once before any read too.
  bool ReadUntil(const std::function<bool()>& done, Clock::duration limit = 10s) {
    const Clock::time_point giveUp = Clock::now() + limit;
    // Asked before reading because an earlier read may already have brought the awaited text, and
    // then no further output need come. Later checks follow a whole read, so states that pass
    // within one read are not seen.
    if (done()) return true;
    while (Clock::now() < giveUp) {
      if (ReadSome(giveUp) && done()) return true;
    }
    return false;
  }

  // Reads until the program has written nothing for `quiet`.
  void ReadUntilQuiet(Clock::duration quiet = 150ms, Clock::duration limit = 10s) {
    const Clock::time_point giveUp = Clock::now() + limit;
    // Counts as output at the start, which gives the program the full `quiet` time to begin
    // writing. The limit ends the wait on a screen that keeps moving.
    Clock::time_point lastOutput = Clock::now();
    while (Clock::now() < giveUp && Clock::now() - lastOutput < quiet) {
      if (ReadSome(std::min(giveUp, lastOutput + quiet))) lastOutput = Clock::now();
    }
  }

  // Reads for `span`, whatever comes.
  void ReadFor(Clock::duration span) {
    // Output is read even though nobody looks at it: left alone, it could fill the terminal's
    // buffer and block the program, which would falsify the idle figure.
    const Clock::time_point end = Clock::now() + span;
    while (Clock::now() < end)
      ReadSome(end);
  }

  bool WaitForText(int x, int y, std::string_view text, Clock::duration limit = 10s) {
    const bool shown = ReadUntil([&] { return screen_.Shows(x, y, text); }, limit);
    if (!shown)
      std::fprintf(stderr, "bench: \"%.*s\" never showed\n", static_cast<int>(text.size()),
                   text.data());
    return shown;
  }

  std::size_t BytesRead() const { return bytesRead_; }
  Clock::time_point LastRead() const { return lastRead_; }
  const ShadowScreen& Screen() const { return screen_; }
  pid_t Pid() const { return pid_; }

  // Processor time used so far, user and system, in seconds.
  double CpuSeconds() const {
    // schedstat counts nanoseconds; stat counts clock ticks of 10 ms.
    std::ifstream schedstat("/proc/" + std::to_string(pid_) + "/schedstat");
    double ns = 0;
    if (schedstat >> ns) return ns / 1e9;
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or parentheses, so
    // counting starts after the last ')'. Skipping ") " lands on field 3; fields 14 and 15 are the
    // user and system ticks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  // The peak resident memory so far, in KiB (VmHWM).
  long PeakKib() const {
    // Has to be read while the program runs, since its memory figures vanish from /proc when it
    // ends. The callers therefore ask at the exit prompt, before the last key. -1 means no figure
    // was found.
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
  }

  struct End {
    int code = -1;
    long maxRssKib = -1;
  };

  // Reads on until the program ends; its exit code and peak memory.
  End Wait() {
    // Polls for the end while still reading, because a program blocked on unread output would
    // never exit. wait4 gives the usage of this one child, not a maximum over the programs run
    // before it. After 10 s both fields stay -1 and ended_ stays false, so the destructor kills
    // the program.
    End end;
    const Clock::time_point giveUp = Clock::now() + 10s;
    int status = 0;
    rusage usage{};
    for (;;) {
      const pid_t done = wait4(pid_, &status, WNOHANG, &usage);
      if (done == pid_) break;
      if (Clock::now() > giveUp) return end;
      ReadSome(Clock::now() + 10ms);
    }
    ended_ = true;
    // A death by signal is shown as the shell shows it: SIGKILL, number 9, gives 137.
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    end.maxRssKib = usage.ru_maxrss;
    return end;
  }

 private:
  // One read, waiting until `until` at most; whether anything came.
  bool ReadSome(Clock::time_point until) {
    // Rounds down to whole milliseconds, so during the last one poll returns at once and the
    // caller's loop comes round again. A moment already past counts as 0; a negative timeout would
    // make poll wait forever.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0))) <= 0) return false;
    std::array<char, 65536> buffer{};
    const ssize_t n = read(master_, buffer.data(), buffer.size());
    if (n <= 0) {
      // The program has gone; do not spin on the dead terminal.
      std::this_thread::sleep_for(1ms);
      return false;
    }
    // Stamped before the bytes are parsed, so the bench's own work on them stays out of the
    // latencies and title periods.
    lastRead_ = Clock::now();
    bytesRead_ += static_cast<std::size_t>(n);
    screen_.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  // Set once wait4 has reaped the child; from then on pid_ must not be signalled.
  bool ended_ = false;
  std::size_t bytesRead_ = 0;
  Clock::time_point lastRead_{};
  ShadowScreen screen_;
};

// ---------------------------------------------------------------------------
// Measurements on the real programs

constexpr double IdleTargetPercent = 1.0;
constexpr double EchoTargetMs = 5.0;
// Held against the worst echo, whereas EchoTargetMs is held against the median, which a single
// delay by the scheduler hardly moves.
constexpr std::size_t EchoTargetBytes = 32;

// The share of one core that the program uses while nobody types for 5 s.
void IdleCpu(Program& program, const std::string& where) {
  // Lets the drawing of the screen finish so that it isn't charged to the idle time. An animated
  // screen may never be quiet, hence the limit of 1 s.
  program.ReadUntilQuiet(100ms, 1s);
  const double cpu0 = program.CpuSeconds();
  const Clock::time_point t0 = Clock::now();
  program.ReadFor(5s);
  // Divides by the time that really passed, not by a nominal 5 s. Using 0.025 s of processor in 5
  // s gives 0.5 %.
  const double percent = 100 * (program.CpuSeconds() - cpu0) / (Ms(Clock::now() - t0) / 1000);
  Report("CPU, 5 idle seconds at " + where, Format("%.2f %% of a core", percent),
         Format("< %.0f %%", IdleTargetPercent), percent < IdleTargetPercent);
}

// The moments at which `isFirstStep` starts to hold, one per animation cycle.
std::vector<Clock::time_point> CycleStarts(Program& program, int cycles,
                                           const std::function<bool()>& isFirstStep,
                                           Clock::duration cycle) {
  std::vector<Clock::time_point> starts;
  // If the first step is already on screen, its beginning was missed, so it must not count as a
  // start. Recording begins with the next change from false to true.
  bool was = isFirstStep();
  program.ReadUntil(
      [&] {
        const bool is = isFirstStep();
        if (is && !was) starts.push_back(program.LastRead());
        was = is;
        // Goes on to one start more than `cycles`, because ten periods need eleven starts. The
        // time limit leaves two spare cycles: 14.4 s for ten of 1200 ms.
        return static_cast<int>(starts.size()) > cycles;
      },
      (cycles + 2) * cycle);
  return starts;
}

void ReportPeriod(const std::string& program, const std::vector<Clock::time_point>& starts,
                  double cycleMs) {
  // n starts enclose n - 1 periods. The conversion to int comes before the subtraction so that an
  // empty list gives -1 and not a huge unsigned number.
  const int cycles = static_cast<int>(starts.size()) - 1;
  if (cycles < 1) {
    Report(program + " title cycle", "not seen", Format("%.0f ms", cycleMs), false);
    return;
  }
  std::vector<double> periods;
  for (std::size_t i = 1; i < starts.size(); ++i)
    periods.push_back(Ms(starts[i] - starts[i - 1]));
  const double total = Ms(starts.back() - starts.front());
  const double mean = total / cycles;
  double worst = 0;
  for (double p : periods)
    worst = std::max(worst, std::abs(p - cycleMs));
  // Catches small errors that add up. Ten cycles of 1203 ms are each off by 3 ms, within the 12 ms
  // allowed, yet the drift is +30 ms and misses. The allowance is 1 % of one cycle, however many
  // were timed.
  const double drift = total - cycleMs * cycles;
  const double allowed = cycleMs / 100;
  Report(program + " title cycle, mean of " + std::to_string(cycles),
         Format("%.1f ms", mean) + Format(" (worst cycle off by %.1f ms)", worst),
         Format("%.0f ms", cycleMs) + Format(" +/- %.0f ms", allowed), worst <= allowed);
  Report(program + " title, drift over " + std::to_string(cycles) + " cycles",
         Format("%+.1f ms", drift), Format("within +/- %.0f ms", allowed),
         std::abs(drift) <= allowed);
}

std::string Kib(long kib) {
  return Format("%.1f MiB", static_cast<double>(kib) / 1024);
}

// Six words, matching the six numbers in a line of Square; one holds a two-byte character.
constexpr std::string_view Stimuli =
    "apple\r\ncaf\xC3\xA9\r\nhouse\r\nriver\r\ncandle\r\ngarden\r\n";
constexpr std::string_view Square =
    "1 2 6 3 5 4\r\n2 3 1 4 6 5\r\n3 4 2 5 1 6\r\n4 5 3 6 2 1\r\n5 6 4 1 3 2\r\n6 1 5 2 4 3\r\n";

// Walks through the prompts in the order the program asks them. A prompt that doesn't show ends
// the run, and the figures reported so far still reach the table. The program is declared after
// the directory, so it is stopped before the directory object is destroyed.
void QuorvelRun() {
  TempDir dir;
  dir.Write("stimuli.txt", Stimuli);
  dir.Write("square.txt", Square);
  Program q(QUORVEL_PATH, dir.path());

  // The title: its period from the moments "1  2  3  4" is drawn, then idle.
  if (!q.WaitForText(52, 22, "Hit Any Key to Continue")) return;
  const auto firstRow = [&] { return q.Screen().Shows(35, 11, "1  2  3  4"); };
  ReportPeriod("Quorvel", CycleStarts(q, 10, firstRow, 1200ms), 1200);
  IdleCpu(q, "the title screen");

  q.Type(" ");
  if (!q.WaitForText(13, 5, "Name (and Path) of the File containing Stimuli Names?")) return;
  IdleCpu(q, "a file-name prompt");

  // Echo: a character and its erasure, alternately, at the file-name prompt.
  std::vector<double> latencies;
  std::vector<double> echoBytes;
  std::vector<double> eraseBytes;
  for (int i = 0; i < 40; ++i) {
    // The erasure undoes the letter, so every round starts from the same field and nothing is left
    // in it when the file name is typed below.
    for (const bool erase : {false, true}) {
      // Late bytes from the last key would otherwise be taken for the answer to this one.
      q.ReadUntilQuiet(20ms, 1s);
      const std::size_t before = q.BytesRead();
      const Clock::time_point sent = q.Type(erase ? "\x7f" : "a");
      if (!q.ReadUntil([&] { return q.BytesRead() > before; }, 1s)) continue;
      // Must come before the next wait, which may read more and move LastRead on. The latency ends
      // at the first bytes of the echo, while the byte count includes what follows them.
      if (!erase) latencies.push_back(Ms(q.LastRead() - sent));
      q.ReadUntilQuiet(20ms, 1s);
      (erase ? eraseBytes : echoBytes).push_back(static_cast<double>(q.BytesRead() - before));
    }
  }
  Report("Bytes for one echoed character at a prompt",
         Format("%.0f", Median(echoBytes)) + Format(" (worst %.0f)", Worst(echoBytes)),
         "<= " + std::to_string(EchoTargetBytes),
         Worst(echoBytes) <= static_cast<double>(EchoTargetBytes));
  Report("Bytes for one Backspace at a prompt", Format("%.0f", Median(eraseBytes)));
  Report("Key to echo written (" + std::to_string(latencies.size()) + " keys)",
         Format("median %.2f ms", Median(latencies)) + Format(", worst %.2f ms", Worst(latencies)),
         Format("< %.0f ms median", EchoTargetMs), Median(latencies) < EchoTargetMs);

  q.Type("stimuli.txt\r");
  if (!q.WaitForText(13, 5, "Name (and Path) of the File containing Digram Square?")) return;
  q.Type("square.txt\r");
  if (!q.WaitForText(16, 7, "  What line of the Digram Square is to be used? ")) return;
  q.Type("2\r");
  if (!q.WaitForText(16, 5, "Name of Output File for Data (Include Path)?")) return;
  q.Type("data.txt\r");
  if (!q.WaitForText(24, 7, "Respond [R, I, S or X to Exit]")) return;
  q.Type("s\r");
  if (!q.WaitForText(21, 14, "Maximum String Length is 19 characters")) return;
  IdleCpu(q, "the S notice");
  q.Type(" ");
  if (!q.WaitForText(22, 15, "Subject ID? - 19 characters maximum")) return;
  q.Type("S01");
  // The typed name must be drawn before counting starts, or its echo would be added to the first
  // trial's bytes.
  q.ReadUntilQuiet();

  // A new screen: the first trial over the set-up dialogs, then the next trial
  // over this one, then the whole trial screen again as after a resize.
  std::size_t before = q.BytesRead();
  q.Type("\r");
  if (!q.WaitForText(26, 15, "     Presentation 1 of 6")) return;
  // The awaited text may arrive ahead of the rest of the frame, so the count is taken after the
  // output stops.
  q.ReadUntilQuiet();
  const std::size_t firstTrial = q.BytesRead() - before;
  const std::size_t reference = q.Screen().FullRepaintBytes();
  before = q.BytesRead();
  // The signal is sent without changing the size, so the same trial screen is drawn again. This
  // has to precede the answer below: the redraw then shows the screen from which the reference was
  // computed.
  kill(q.Pid(), SIGWINCH);
  q.ReadUntilQuiet();
  const std::size_t redraw = q.BytesRead() - before;
  before = q.BytesRead();
  q.Type("red\r");
  if (!q.WaitForText(26, 15, "     Presentation 2 of 6")) return;
  q.ReadUntilQuiet();
  const std::size_t nextTrial = q.BytesRead() - before;
  Report("Bytes for the first trial screen (over the set-up dialogs)", std::to_string(firstTrial),
         "(reported; every cell with colour runs: " + std::to_string(reference) + ")");
  Report("Bytes for the next trial screen (over the last)", std::to_string(nextTrial));
  Report("Bytes for a whole redraw of a trial screen (SIGWINCH)", std::to_string(redraw));

  // Five answers, for trials 2 to 6, typed ahead without waiting for each screen. The counter
  // names what an answer leads to, with 7 standing for the end.
  for (int trial = 3; trial <= 7; ++trial)
    q.Type("red\r");
  if (!q.WaitForText(56, 22, "Hit Any Key to Exit")) return;
  IdleCpu(q, "\"Hit Any Key to Exit\"");
  const long hwm = q.PeakKib();
  q.Type(" ");
  const Program::End end = q.Wait();
  Report("Quorvel peak memory, whole run (ru_maxrss)",
         Kib(end.maxRssKib) + " (VmHWM " + Kib(hwm) + "), exit code " + std::to_string(end.code));
}

void VelkoraRun() {
  TempDir dir;
  // The most the program holds: 170 lines of 255 characters.
  std::string input;
  // 252 letters and a number from 100 to 269, always three digits, make 255 characters. The
  // numbers keep the lines distinct although the letters repeat after 26 lines.
  for (int i = 0; i < 170; ++i)
    input += std::string(252, static_cast<char>('a' + i % 26)) + std::to_string(100 + i) + "\r\n";
  dir.Write("in.txt", input);
  Program v(VELKORA_PATH, dir.path());

  if (!v.WaitForText(52, 22, "Hit Any Key to Continue")) return;
  // All three rows are checked together, since one line can stand in its place in other orders
  // too.
  const auto firstOrder = [&] {
    const ShadowScreen& s = v.Screen();
    return s.Shows(37, 10, "Line 1") && s.Shows(37, 11, "Line 2") && s.Shows(37, 12, "Line 3");
  };
  ReportPeriod("Velkora", CycleStarts(v, 10, firstOrder, 1800ms), 1800);

  v.Type(" ");
  if (!v.WaitForText(16, 5, "Name (and Path) of the File you want Randomized?")) return;
  v.Type("in.txt\r");
  if (!v.WaitForText(14, 5, "Name of Output File for Stimuli (Include Path)?")) return;
  v.Type("out.txt\r");
  if (!v.WaitForText(56, 22, "Hit Any Key to Exit")) return;
  const long hwm = v.PeakKib();
  v.Type(" ");
  const Program::End end = v.Wait();
  Report("Velkora peak memory, whole run of 170 x 255 characters (ru_maxrss)",
         Kib(end.maxRssKib) + " (VmHWM " + Kib(hwm) + "), exit code " + std::to_string(end.code));
}

// ---------------------------------------------------------------------------
// The backend alone, in this process: what the figures above are made of.

double OwnCpuSeconds() {
  // Covers all threads of this process, so the typist's share is included; it sleeps for nearly
  // all of its time.
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Input and output are the same slave end, like a program's on a real terminal. The callers
// declare the Pty before the backend, so the descriptors outlive it.
terminal::TerminalBackend::Options On(const Pty& pty) {
  terminal::TerminalBackend::Options options;
  options.inFd = pty.Slave();
  options.outFd = pty.Slave();
  return options;
}

void IdlePollingLoop() {
  Pty pty;
  terminal::TerminalBackend backend(On(pty));
  const screen::Frame frame;
  // The first frame is shown and drained before the clocks start, which leaves the set-up and the
  // first drawing out of the figure.
  backend.Show(frame);
  pty.Drain();
  const double cpu0 = OwnCpuSeconds();
  const auto t0 = Clock::now();
  // The loop sleeps until a key comes: one comes after 2 s.
  std::thread typist([&] {
    std::this_thread::sleep_for(2s);
    const bool typed = pty.Type("k");
    (void)typed;
  });
  do {
    backend.Show(frame);  // a polling loop presents the screen on each call
  } while (!backend.KeyWaiting());
  typist.join();
  const double percent = 100 * (OwnCpuSeconds() - cpu0) / (Ms(Clock::now() - t0) / 1000);
  Report("Backend: CPU of a KeyWaiting loop, 2 s", Format("%.2f %% of a core", percent),
         Format("< %.0f %%", IdleTargetPercent), percent < IdleTargetPercent);
}

void KeyLatencyInPollingLoop() {
  Pty pty;
  terminal::TerminalBackend backend(On(pty));
  std::vector<double> latencies;
  for (int i = 0; i < 30; ++i) {
    Clock::time_point typed;
    std::thread typist([&] {
      // Delays of 23, 30, 37, 44 and 51 ms in turn keep the keys from falling at the same point of
      // a wait each time.
      std::this_thread::sleep_for(std::chrono::milliseconds(23 + 7 * (i % 5)));
      typed = Clock::now();
      pty.Type("k");
    });
    while (!backend.KeyWaiting()) {
    }
    // Taken before the join, so the thread's end isn't counted. `typed` is written by the other
    // thread and may be read just after the join.
    const auto seen = Clock::now();
    typist.join();
    latencies.push_back(Ms(seen - typed));
    // Removes the key; left waiting, it would end the next round's loop before its own key was
    // typed.
    backend.TakeKey();
  }
  Report("Backend: key seen by a KeyWaiting loop (30 keys)",
         Format("median %.2f ms", Median(latencies)) + Format(", worst %.2f ms", Worst(latencies)),
         "< 1 ms median", Median(latencies) < 1);
}

void PauseLoopPeriod() {
  Pty pty;
  terminal::TerminalBackend backend(On(pty));
  constexpr int Pauses = 12;
  const auto t0 = Clock::now();
  for (int i = 0; i < Pauses; ++i) {
    // Some drawing between the pauses, as the animations do.
    std::this_thread::sleep_for(2ms);
    backend.Wait(300);
  }
  // Twelve pauses should take 3600 ms. If Wait counted from its own call, the 2 ms of work would
  // add up to at least 24 ms; a figure near zero shows that the work is absorbed.
  const double off = Ms(Clock::now() - t0) - 300.0 * Pauses;
  Report("Backend: 12 x (2 ms work + Wait(300))", Format("%+.1f ms from 3600 ms", off));
}

// One renderer draws the whole series, and the order matters: the field is measured as a change
// from the full screen, and the single character as a change from the field.
void FrameBytes() {
  terminal::Renderer renderer(terminal::TerminalSize{});
  screen::Frame frame;
  for (auto& cell : frame.cells)
    cell = screen::Cell{U'\u2591', 0x1E};
  const std::size_t full = renderer.Render(frame).size();
  // Columns 20 to 59 of row 12, which makes the 40 cells named in the report.
  for (int x = 20; x < 60; ++x)
    frame.At(x, 12) = screen::Cell{U' ', 0x70};
  frame.cursorX = 20;
  frame.cursorY = 12;
  const std::size_t field = renderer.Render(frame).size();
  frame.At(20, 12).ch = U'a';
  frame.cursorX = 21;
  const std::size_t echo = renderer.Render(frame).size();
  const auto t0 = Clock::now();
  constexpr int Frames = 2000;
  for (int i = 0; i < Frames; ++i) {
    frame.At(1 + i % 80, 1 + i % 25).ch = U'0' + static_cast<char32_t>(i % 10);
    renderer.Render(frame);
  }
  Report("Backend: bytes of a screen of 2000 shaded cells / a 40-cell field / one character",
         std::to_string(full) + " / " + std::to_string(field) + " / " + std::to_string(echo));
  // Ms gives milliseconds, so the factor 1000 turns the average per frame into microseconds.
  Report("Backend: render of a frame with one change",
         Format("%.1f us", 1000 * Ms(Clock::now() - t0) / Frames));
}

}  // namespace

int main() {
  std::printf("Measuring the programs on a pseudo-terminal (about a minute) ...\n");
  // Standard output is buffered in full when it goes to a file or pipe, and the notice would then
  // appear together with the table at the end.
  std::fflush(stdout);
  QuorvelRun();
  VelkoraRun();
  FrameBytes();
  IdlePollingLoop();
  KeyLatencyInPollingLoop();
  PauseLoopPeriod();
  PrintTable();
}
