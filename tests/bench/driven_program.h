// A program on a pseudo-terminal of its own, 80 x 25 and TERM=xterm-256color,
// typed at as a person would, with what it writes followed on a libvterm
// screen of that size. The program is killed and reaped by its pid when this
// goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/vterm_screen.h"

namespace driven {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr int Columns = 80;
inline constexpr int Rows = 25;

double Ms(Clock::duration d);

class Program {
 public:
  // `argv[0]` is searched on PATH; the program starts in `directory`.
  Program(const std::vector<std::string>& argv, const std::string& directory);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // What a keyboard sends; returns the moment it was sent.
  Clock::time_point Type(std::string_view bytes) const;

  // Reads what the program writes until `done` holds after a read, or
  // `limit` passes; `done` is asked once before any read too.
  bool ReadUntil(const std::function<bool()>& done, Clock::duration limit = 10s);
  // Until the program has written nothing for `quiet`.
  void ReadUntilQuiet(Clock::duration quiet = 150ms, Clock::duration limit = 10s);
  // Until the program writes something, then until it is quiet for `quiet`.
  void ReadReply(Clock::duration quiet, Clock::duration limit = 1s);
  void ReadFor(Clock::duration span);
  // Until `text` shows at (x, y); says on stderr when it never does.
  bool WaitForText(int x, int y, std::string_view text, Clock::duration limit = 10s);
  // One read of what is there, without waiting; whether anything came.
  bool ReadNow();

  std::size_t BytesRead() const { return bytesRead_; }
  Clock::time_point LastRead() const { return lastRead_; }
  const vtscreen::Screen& Screen() const { return screen_; }
  pid_t Pid() const { return pid_; }
  int Terminal() const { return master_; }

  struct End {
    int code = -1;
    long maxRssKib = -1;
  };
  // Reads on until the program ends (10 s at most): its exit code and peak memory.
  End Wait();

 private:
  bool ReadSome(Clock::time_point until);

  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  std::size_t bytesRead_ = 0;
  Clock::time_point lastRead_{};
  vtscreen::Screen screen_{Columns, Rows};
};

// Reads what all of `programs` write for `span`, so that none of them ever
// waits on a full terminal.
void ReadAllFor(const std::vector<Program*>& programs, Clock::duration span);

// A character and its erasure typed `keys` times, each after the screen has
// settled: the bytes written for each, and the time to the first of them.
struct Echo {
  std::vector<double> characterBytes;
  std::vector<double> backspaceBytes;
  std::vector<double> latencyMs;
};
Echo MeasureEcho(Program& program, int keys);

}  // namespace driven
