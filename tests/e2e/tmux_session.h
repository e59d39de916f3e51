// Drives a real program in a detached tmux session, for end-to-end tests:
// keys in, screen text and colours out, exit code and terminal modes kept.
// Every session runs on a tmux server of its own (tmux -L), so tests never
// touch the user's tmux and can run in parallel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// A word as sh reads it back unchanged: in single quotes.
std::string ShellQuote(std::string_view word);
// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

using std::chrono::milliseconds;

// A generous upper bound for anything a test waits for on screen.
inline constexpr milliseconds DefaultTimeout{10000};

// Whether tmux can be run here; tests skip when it cannot.
bool TmuxAvailable();

// A 24-bit colour in CellStyle: DirectColour | 0xRRGGBB.
inline constexpr int DirectColour = 0x1000000;

// The colours of one cell as the terminal shows them.
struct CellStyle {
  // -1: the terminal's default; 0-7 ANSI colours; 8-15 their bright forms
  // (SGR 90-97 and 100-107); 16-255 the 256-colour palette; DirectColour
  // with its RGB value.
  int foreground = -1;
  int background = -1;
  bool bold = false;
  bool blink = false;
  friend bool operator==(const CellStyle&, const CellStyle&) = default;
};

struct SessionOptions {
  int columns = 80;
  int rows = 25;
  // "NAME=value" settings for the program's environment, e.g. "TERM=linux".
  std::vector<std::string> environment;
  // A file for the program's standard input instead of the terminal.
  std::string stdinFrom;
  // Where the program runs; empty: a fresh directory of the session's own.
  std::string directory;
};

struct CursorState {
  int x = 0;  // 1-based, like screen coordinates
  int y = 0;
  bool visible = false;
};

class TmuxSession {
 public:
  // Starts `command` (program and arguments, no shell) in a new pane.
  explicit TmuxSession(std::vector<std::string> command, SessionOptions options = {});
  // Kills the session's tmux server and removes its files. Should the test
  // process die first, however it dies, the program and the server end too.
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Keys by tmux name: "Up", "F1", "Home", "DC" (Delete), "BSpace", "Enter",
  // "Escape", "C-c", or a plain character.
  void SendKeys(const std::vector<std::string>& keys);
  // Text typed as it stands, UTF-8.
  void SendLiteral(std::string_view text);
  // Raw bytes, as a terminal would send them.
  void SendBytes(std::string_view bytes);

  void Resize(int columns, int rows);
  // Sends `signal` to the program (not to tmux or the wrapper shell).
  void Signal(int signal);
  // The program's process state as /proc shows it ('S' sleeping, 'T'
  // stopped ...); 0 when it is not running.
  char ProgramState() const;

  // The screen as text: one string per row, trailing blanks dropped.
  std::vector<std::string> Screen() const;
  std::string ScreenText() const;
  // One row, 1-based; empty when the pane has no such row.
  std::string Row(int y) const;
  // The colours of the cell at (x, y), 1-based.
  CellStyle StyleAt(int x, int y) const;
  CursorState Cursor() const;

  // Polls the screen until `text` shows anywhere, or the timeout passes.
  bool WaitForText(std::string_view text, milliseconds timeout = DefaultTimeout) const;
  // Polls the screen until `done` holds for it, or the timeout passes.
  bool WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                 milliseconds timeout = DefaultTimeout) const;

  // The program's exit code once it has ended; nullopt on timeout.
  std::optional<int> WaitForExit(milliseconds timeout = DefaultTimeout) const;
  // `stty -g` in the pane just before the program started, and just after it
  // ended (known once WaitForExit has returned a code).
  std::string ModesBefore() const;
  std::string ModesAfter() const;

  // The pane's terminal device, for acting on it from outside.
  std::string PaneTty() const;

  // Where the program runs: files it writes land here.
  const std::string& Directory() const { return directory_; }

 private:
  std::string Tmux(std::vector<std::string> args) const;
  std::string StateFile(std::string_view name) const;
  pid_t ProgramPid() const;
  void StartReaper();
  void StopReaper();

  std::string socket_;
  std::string socketPath_;
  std::string stateDir_;
  std::string directory_;
  // A process that ends the program and the server should the test process
  // die without its destructors (a ctest timeout kills it outright): it
  // waits on a pipe that only the test process holds open.
  pid_t reaper_ = -1;
  int reaperPipe_ = -1;
};

}  // namespace e2e
