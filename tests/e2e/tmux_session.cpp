#include "e2e/tmux_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr milliseconds PollInterval{20};

struct Result {
  int status = -1;  // exit status; -1 when the command could not run
  std::string output;
};

// Runs a program (no shell) with standard output captured and standard
// error thrown away, under a UTF-8 locale and outside any enclosing tmux.
Result Run(const std::vector<std::string>& argv) {
  std::vector<std::string> command = {"env", "-u", "TMUX", "LC_ALL=C.UTF-8"};
  command.insert(command.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (std::string& a : command)
    args.push_back(a.data());
  args.push_back(nullptr);

  std::array<int, 2> pipeFds{};
  if (pipe(pipeFds.data()) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);

  Result result;
  std::array<char, 4096> buffer{};
  ssize_t n = 0;
  while ((n = read(pipeFds[0], buffer.data(), buffer.size())) > 0) {
    result.output.append(buffer.data(), static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  if (spawned != 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ShellQuote(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string TrimLineEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
  return s;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string NewSocketName() {
  static std::atomic<int> counter{0};
  return "e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// The pane runs this: it records the modes before and after the program, the
// program's pid (the inner shell execs it) and, last of all, its exit code,
// so that the exit file appearing means everything else is written. Then it
// keeps the pane alive: a dead pane gets tmux's own notice written on its
// last row, which scrolls the program's final screen and moves the cursor.
std::string WrapperScript(const std::vector<std::string>& command, const SessionOptions& options,
                          const std::string& stateDir, const std::string& directory) {
  const std::string state = ShellQuote(stateDir);
  std::string program = "exec env";
  for (const std::string& setting : options.environment)
    program += " " + ShellQuote(setting);
  program += " \"$@\"";
  std::string script = "cd " + ShellQuote(directory) + " || exit 99; ";
  script += "stty -g > " + state + "/modes-before; ";
  script += "sh -c " + ShellQuote("echo $$ > " + stateDir + "/pid; " + program) + " program";
  for (const std::string& word : command)
    script += " " + ShellQuote(word);
  if (!options.stdinFrom.empty()) script += " < " + ShellQuote(options.stdinFrom);
  script += "; echo $? > " + state + "/exit.tmp; ";
  script += "stty -g > " + state + "/modes-after; ";
  script += "mv " + state + "/exit.tmp " + state + "/exit; ";
  script += "exec sleep 2147483647";
  return script;
}

// ---------------------------------------------------------------------------
// Styled capture

// Applies one SGR parameter list to `style`.
void ApplySgr(std::string_view params, CellStyle& style) {
  std::vector<int> values;
  int value = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      any = true;
    } else if (c == ';' || c == ':') {
      values.push_back(any ? value : 0);
      value = 0;
      any = false;
    }
  }
  values.push_back(any ? value : 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int v = values[i];
    if (v == 0) {
      style = CellStyle{};
    } else if (v == 1) {
      style.bold = true;
    } else if (v == 22) {
      style.bold = false;
    } else if (v == 5) {
      style.blink = true;
    } else if (v == 25) {
      style.blink = false;
    } else if (v >= 30 && v <= 37) {
      style.foreground = v - 30;
    } else if (v == 39) {
      style.foreground = -1;
    } else if (v >= 40 && v <= 47) {
      style.background = v - 40;
    } else if (v == 49) {
      style.background = -1;
    } else if (v >= 90 && v <= 97) {
      style.foreground = v - 90 + 8;
    } else if (v >= 100 && v <= 107) {
      style.background = v - 100 + 8;
    } else if ((v == 38 || v == 48) && i + 2 < values.size() && values[i + 1] == 5) {
      (v == 38 ? style.foreground : style.background) = values[i + 2];
      i += 2;
    } else if ((v == 38 || v == 48) && i + 4 < values.size() && values[i + 1] == 2) {
      i += 4;  // direct colour: not one the programs use
    }
  }
}

}  // namespace

std::vector<CellStyle> ParseStyledRow(std::string_view row, CellStyle& style) {
  std::vector<CellStyle> cells;
  std::size_t i = 0;
  while (i < row.size()) {
    const auto byte = static_cast<unsigned char>(row[i]);
    if (byte == 0x1b && i + 1 < row.size() && row[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < row.size() && !(row[end] >= 0x40 && row[end] <= 0x7E))
        ++end;
      if (end < row.size() && row[end] == 'm') ApplySgr(row.substr(i + 2, end - i - 2), style);
      i = end + 1;
      continue;
    }
    if (byte == '\n' || byte == '\r') break;
    // One cell per character: skip the continuation bytes of UTF-8.
    ++i;
    while (i < row.size() && (static_cast<unsigned char>(row[i]) & 0xC0) == 0x80)
      ++i;
    cells.push_back(style);
  }
  return cells;
}

// ---------------------------------------------------------------------------
// Sessions

bool TmuxAvailable() {
  return Run({"tmux", "-V"}).status == 0;
}

TmuxSession::TmuxSession(std::vector<std::string> command, SessionOptions options)
    : socket_(NewSocketName()) {
  std::string dirTemplate = (fs::temp_directory_path() / "e2e-XXXXXX").string();
  if (mkdtemp(dirTemplate.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  stateDir_ = dirTemplate;
  directory_ = options.directory;
  if (directory_.empty()) {
    directory_ = stateDir_ + "/work";
    fs::create_directory(directory_);
  }
  const std::string config = stateDir_ + "/tmux.conf";
  std::ofstream(config) << "set -g default-terminal tmux-256color\n"
                           "set -g remain-on-exit on\n"
                           "set -g status off\n"
                           "set -g history-limit 0\n";
  const std::string script = WrapperScript(command, options, stateDir_, directory_);
  const Result started = Run({"tmux", "-u", "-L", socket_, "-f", config, "new-session", "-d", "-s",
                              "e2e", "-x", std::to_string(options.columns), "-y",
                              std::to_string(options.rows), "sh", "-c", script});
  if (started.status != 0) throw std::runtime_error("tmux new-session failed");
  socketPath_ = TrimLineEnd(Tmux({"display-message", "-p", "#{socket_path}"}));
  StartReaper();
}

TmuxSession::~TmuxSession() {
  StopReaper();
  Tmux({"kill-server"});
  // The server leaves its socket behind.
  std::error_code ignored;
  if (!socketPath_.empty()) fs::remove(socketPath_, ignored);
  fs::remove_all(stateDir_, ignored);
}

namespace {

// The pid a file names, read with async-signal-safe calls only; -1 if none.
pid_t PidInFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char digits[32];
  const ssize_t n = read(fd, digits, sizeof digits);
  close(fd);
  pid_t pid = 0;
  for (ssize_t i = 0; i < n && digits[i] >= '0' && digits[i] <= '9'; ++i)
    pid = pid * 10 + (digits[i] - '0');
  return pid > 0 ? pid : -1;
}

}  // namespace

void TmuxSession::StartReaper() {
  const std::string server = TrimLineEnd(Tmux({"display-message", "-p", "#{pid}"}));
  const pid_t serverPid = server.empty() ? -1 : static_cast<pid_t>(std::stol(server));
  const std::string pidFile = StateFile("pid");
  std::array<int, 2> fds{};
  // Close-on-exec: the server and the programs it starts must not hold the
  // pipe open, or it would never close.
  if (serverPid <= 0 || pipe2(fds.data(), O_CLOEXEC) != 0) return;
  const pid_t reaper = fork();
  if (reaper < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (reaper == 0) {
    // In the child of a process that may have threads: async-signal-safe
    // calls only from here on.
    close(fds[1]);
    char byte = 0;
    while (read(fds[0], &byte, 1) < 0 && errno == EINTR) {
    }
    const pid_t program = PidInFile(pidFile.c_str());
    if (program > 0) kill(program, SIGKILL);
    kill(serverPid, SIGTERM);
    _exit(0);
  }
  close(fds[0]);
  reaper_ = reaper;
  reaperPipe_ = fds[1];
}

// The test ends the session itself: the reaper goes first, so that it never
// acts on pids the system may already have given to other processes.
void TmuxSession::StopReaper() {
  if (reaper_ > 0) {
    kill(reaper_, SIGKILL);
    waitpid(reaper_, nullptr, 0);
  }
  if (reaperPipe_ >= 0) close(reaperPipe_);
  reaper_ = -1;
  reaperPipe_ = -1;
}

std::string TmuxSession::Tmux(std::vector<std::string> args) const {
  args.insert(args.begin(), {"tmux", "-u", "-L", socket_});
  return Run(args).output;
}

std::string TmuxSession::StateFile(std::string_view name) const {
  return stateDir_ + "/" + std::string(name);
}

void TmuxSession::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"send-keys", "-t", "e2e"};
  args.insert(args.end(), keys.begin(), keys.end());
  Tmux(args);
}

void TmuxSession::SendLiteral(std::string_view text) {
  // "--": a text that begins with '-' is not an option.
  Tmux({"send-keys", "-t", "e2e", "-l", "--", std::string(text)});
}

void TmuxSession::SendBytes(std::string_view bytes) {
  std::vector<std::string> args = {"send-keys", "-t", "e2e", "-H"};
  for (char c : bytes) {
    std::array<char, 3> hex{};
    std::snprintf(hex.data(), hex.size(), "%02x", static_cast<unsigned char>(c));
    args.emplace_back(hex.data());
  }
  Tmux(args);
}

void TmuxSession::Resize(int columns, int rows) {
  Tmux({"resize-window", "-t", "e2e", "-x", std::to_string(columns), "-y", std::to_string(rows)});
}

pid_t TmuxSession::ProgramPid() const {
  const std::string text = TrimLineEnd(ReadFile(StateFile("pid")));
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

void TmuxSession::Signal(int signal) {
  const pid_t pid = ProgramPid();
  if (pid > 0) kill(pid, signal);
}

char TmuxSession::ProgramState() const {
  const pid_t pid = ProgramPid();
  if (pid <= 0) return 0;
  // The state follows the command name, which is in parentheses.
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

std::vector<std::string> TmuxSession::Screen() const {
  std::vector<std::string> lines = SplitLines(Tmux({"capture-pane", "-p", "-t", "e2e"}));
  for (std::string& line : lines) {
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
  }
  return lines;
}

std::string TmuxSession::ScreenText() const {
  std::string text;
  for (const std::string& line : Screen())
    text += line + "\n";
  return text;
}

std::string TmuxSession::Row(int y) const {
  const std::vector<std::string> lines = Screen();
  if (y < 1 || y > static_cast<int>(lines.size())) return {};
  return lines[static_cast<std::size_t>(y - 1)];
}

CellStyle TmuxSession::StyleAt(int x, int y) const {
  const std::vector<std::string> lines =
      SplitLines(Tmux({"capture-pane", "-p", "-e", "-N", "-t", "e2e"}));
  if (y < 1 || y > static_cast<int>(lines.size())) return {};
  CellStyle pen;
  for (int row = 1; row < y; ++row)
    ParseStyledRow(lines[static_cast<std::size_t>(row - 1)], pen);
  const std::vector<CellStyle> cells = ParseStyledRow(lines[static_cast<std::size_t>(y - 1)], pen);
  if (x < 1 || x > static_cast<int>(cells.size())) return {};
  return cells[static_cast<std::size_t>(x - 1)];
}

CursorState TmuxSession::Cursor() const {
  std::istringstream in(
      Tmux({"display-message", "-p", "-t", "e2e", "#{cursor_x} #{cursor_y} #{cursor_flag}"}));
  CursorState cursor;
  int visible = 0;
  in >> cursor.x >> cursor.y >> visible;
  cursor.x += 1;
  cursor.y += 1;
  cursor.visible = visible != 0;
  return cursor;
}

std::string TmuxSession::PaneTty() const {
  return TrimLineEnd(Tmux({"display-message", "-p", "-t", "e2e", "#{pane_tty}"}));
}

bool TmuxSession::WaitForText(std::string_view text, milliseconds timeout) const {
  return WaitUntil(
      [text](const std::vector<std::string>& screen) {
        for (const std::string& line : screen) {
          if (line.find(text) != std::string::npos) return true;
        }
        return false;
      },
      timeout);
}

bool TmuxSession::WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                            milliseconds timeout) const {
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done(Screen())) return true;
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(PollInterval);
  }
}

std::optional<int> TmuxSession::WaitForExit(milliseconds timeout) const {
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string code = TrimLineEnd(ReadFile(StateFile("exit")));
    if (!code.empty()) return std::stoi(code);
    if (std::chrono::steady_clock::now() >= giveUp) return std::nullopt;
    std::this_thread::sleep_for(PollInterval);
  }
}

std::string TmuxSession::ModesBefore() const {
  return TrimLineEnd(ReadFile(StateFile("modes-before")));
}

std::string TmuxSession::ModesAfter() const {
  return TrimLineEnd(ReadFile(StateFile("modes-after")));
}

}  // namespace e2e
