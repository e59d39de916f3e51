#include "e2e/tmux_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/vterm_screen.h"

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

// The pid keeps two test processes apart; the random part keeps a new one
// off the socket of a server left behind by a killed run with the same pid.
std::string NewSocketName() {
  static std::atomic<int> counter{0};
  static const unsigned tag = std::random_device{}();
  return "e2e-" + std::to_string(getpid()) + "-" + std::to_string(tag) + "-" +
         std::to_string(counter++);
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

// The colour of a libvterm cell as CellStyle has it.
int StyleColour(const vtscreen::Colour& colour) {
  switch (colour.kind) {
    case vtscreen::Colour::Default:
      return -1;
    case vtscreen::Colour::Palette:
      return colour.value;
    case vtscreen::Colour::Rgb:
      break;
  }
  return DirectColour | colour.value;
}

}  // namespace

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
  // The pane's size and its contents with their colours, in one go so that a
  // resize cannot come between, replayed into a libvterm screen of that size.
  // The capture writes a colour change once, where it happens, rows on from
  // the row before.
  const std::vector<std::string> lines =
      SplitLines(Tmux({"display-message", "-p", "-t", "e2e", "#{pane_width} #{pane_height}", ";",
                       "capture-pane", "-p", "-e", "-N", "-t", "e2e"}));
  if (lines.empty()) return {};
  std::istringstream size(lines[0]);
  int columns = 0;
  int rows = 0;
  size >> columns >> rows;
  if (x < 1 || x > columns || y < 1 || y > rows) return {};
  vtscreen::Screen pane(columns, rows);
  for (std::size_t row = 1; row < lines.size() && row <= static_cast<std::size_t>(rows); ++row) {
    if (row > 1) pane.Feed("\r\n");
    pane.Feed(lines[row]);
  }
  const vtscreen::Cell cell = pane.At(x, y);
  return CellStyle{StyleColour(cell.foreground), StyleColour(cell.background), cell.bold,
                   cell.blink};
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
