// Drives a real program in a real xterm on a virtual X display (Xvfb), with
// keys pressed and released through the X server (xdotool), as a subject's
// keyboard would: auto-repeat, key-up events and all. What the program wrote
// is read from xterm's own log of its output; the colours xterm painted, from
// a screenshot of the display.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/vterm_screen.h"

namespace xterm {

using std::chrono::milliseconds;

// A generous bound for anything the tests wait for: they run in CI under load.
inline constexpr milliseconds DefaultTimeout{15000};

// The commands these tests need that this machine lacks; empty when it has all.
std::vector<std::string> MissingTools();

// A child process started by fork and exec, ended by its pid when this ends,
// and killed by the kernel should the test process die first.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
        int keepFd = -1);
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  // Ends it (SIGTERM, then SIGKILL after a while) and reaps it.
  void Stop();

 private:
  pid_t pid_ = -1;
};

// An RGB colour as the screenshot holds it.
struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A screenshot: width x height pixels.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // RGB, row by row
  Rgb At(int x, int y) const;
  int Count(Rgb colour) const;
};

struct XtermOptions {
  // The terminal's name (xterm -tn): "xterm", "xterm-256color".
  std::string term = "xterm";
  // Where the program runs.
  std::string directory;
};

class XtermSession {
 public:
  // Starts a display of its own, then an 80x25 xterm on it running `command`
  // (no shell). After the program ends, the terminal's input is read for a
  // second into a file (Leftover), as a shell would take it. Throws when X
  // cannot be started.
  XtermSession(std::vector<std::string> command, XtermOptions options);
  // Ends the program, xterm and the display, by their pids.
  ~XtermSession();
  XtermSession(const XtermSession&) = delete;
  XtermSession& operator=(const XtermSession&) = delete;

  // xdotool's commands, run against this display: {"keydown", "f", "sleep",
  // "1.2", "keyup", "f"}. True where xdotool succeeded.
  bool Xdotool(const std::vector<std::string>& args) const;

  // Polls xterm's log until the screen shows `text` at (x, y), 1-based.
  bool WaitForText(int x, int y, std::string_view text, milliseconds timeout = DefaultTimeout);
  // The screen as the bytes written so far draw it, in libvterm's reading.
  const vtscreen::Screen& Screen();
  std::string ScreenText();

  // The program's exit code once it has ended and the shell's read of the
  // terminal is over; nullopt on timeout.
  std::optional<int> WaitForExit(milliseconds timeout = DefaultTimeout) const;
  // Whether the program still runs.
  bool ProgramRunning() const;
  // What reached the terminal's input after the program ended.
  std::string Leftover() const;

  // The whole display as it stands now.
  std::optional<Image> Screenshot() const;
  // The centre of the cell (x, y), 1-based, in the screenshot's pixels.
  std::pair<int, int> CellCentre(int x, int y) const;

 private:
  void Launch(const std::vector<std::string>& command, const XtermOptions& options);
  std::string State(std::string_view name) const;
  void CatchUp();

  std::string stateDir_;
  std::string display_;
  Child server_;
  Child terminal_;
  std::string window_;
  int windowX_ = 0, windowY_ = 0, windowWidth_ = 0, windowHeight_ = 0;
  vtscreen::Screen screen_{80, 25};
  std::size_t logRead_ = 0;
};

}  // namespace xterm
