/*
 * Runs a command in a real xterm on a private virtual X display and lets a test press keys, read
 * the screen and take pixels. The constructor makes a temporary directory and starts Xvfb, then
 * xterm, whose shell script leaves the pid, exit code and unread input as files there. xterm also
 * logs its output to that directory, and the screen queries feed the new part of this log to a
 * screen model before they answer. Those files are the only channel back from the script, so the
 * directory must outlive both children. Helper commands such as xdotool run to their end under a
 * deadline.
 */
#include "e2e/xterm_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "e2e/tmux_session.h"

extern char** environ;

namespace xterm {
namespace {

namespace fs = std::filesystem;

// Shared by the screen and exit waits and by Child::Stop, whose grace period is counted in these
// steps.
constexpr milliseconds PollInterval{20};

// Mirrors the lookup execvpe makes later, except that empty PATH entries are skipped.
bool OnPath(const std::string& command) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && ::access((folder + "/" + command).c_str(), X_OK) == 0) return true;
  }
  return false;
}


// This process's environment with `settings` ("NAME=value") put over it.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& settings) {
  std::vector<std::string> result;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // These two go even when no setting names them: xterm sets TERM itself from -tn, and TMUX
    // would tell the program it runs inside the tester's tmux. A setting for either is still
    // appended below.
    bool replaced = name == "TMUX" || name == "TERM";
    for (const std::string& s : settings)
      replaced = replaced || s.substr(0, s.find('=')) == name;
    if (!replaced) result.push_back(entry);
  }
  result.insert(result.end(), settings.begin(), settings.end());
  return result;
}

// Forks and executes argv, returning the child's pid without waiting. The argument and environment
// arrays are built before the fork, because in a threaded process the child should not allocate
// memory between fork and exec. When exec fails the child ends with 127.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            int keepFd, int outputFd) {
  std::vector<std::string> args = argv;
  std::vector<std::string> env = environment;
  std::vector<char*> argp;
  for (std::string& a : args)
    argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: should the test process die, however it dies, so does this.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before prctl took hold, and then no death signal would ever come. A
  // changed parent pid shows this.
  if (::getppid() != parent) ::_exit(127);
  ::setpgid(0, 0);
  // Input reads as empty. Standard error goes wherever standard output goes, so text collected
  // through outputFd holds both.
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, STDIN_FILENO);
  ::dup2(outputFd >= 0 ? outputFd : null, STDOUT_FILENO);
  ::dup2(outputFd >= 0 ? outputFd : null, STDERR_FILENO);
  if (keepFd >= 0) ::dup2(keepFd, 3);
  ::execvpe(argp[0], argp.data(), envp.data());
  ::_exit(127);
}

// Runs a command to its end, at most `timeout`; its standard output, and
// whether it ended with status 0.
std::pair<bool, std::string> RunCommand(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& environment,
                                        milliseconds timeout = DefaultTimeout) {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return {false, ""};
  // The parent's copy of the write end is closed right after this. While it stayed open, the read
  // below would never see end of file.
  const pid_t pid = Spawn(argv, environment, -1, fds[1]);
  ::close(fds[1]);
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timedOut = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the remaining time is worked out
    // afresh, so only the deadline check ends the loop as timed out.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    std::array<char, 4096> block{};
    const ssize_t got = ::read(fds[0], block.data(), block.size());
    if (got <= 0) break;
    output.append(block.data(), static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  // Must come before waitpid, which has no time limit and would hang on a command that is still
  // running.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {!timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0, output};
}

}  // namespace

// Xvfb, xterm and xdotool are needed by Launch, import only by Screenshot. An empty result means
// all four were found.
std::vector<std::string> MissingTools() {
  std::vector<std::string> missing;
  for (const char* tool : {"Xvfb", "xterm", "xdotool", "import"}) {
    if (!OnPath(tool)) missing.emplace_back(tool);
  }
  return missing;
}

// ---------------------------------------------------------------------------
// Children

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             int keepFd)
    : pid_(Spawn(argv, environment, keepFd, -1)) {}

Child::~Child() {
  Stop();
}

// A pid of -1 marks a Child that owns no process, so the source's destructor leaves the moved
// process alone.
Child::Child(Child&& other) noexcept : pid_(other.pid_) {
  other.pid_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Stop();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

// Asks with SIGTERM, waits up to 100 polls of 20 ms, about 2 seconds, then kills. The process is
// reaped on either path, and a second call does nothing.
void Child::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    // Zero means still running. The pid means it was reaped, and -1 that there is nothing to wait
    // for, so both end the wait.
    if (::waitpid(pid_, &status, WNOHANG) != 0) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(PollInterval);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// ---------------------------------------------------------------------------
// Screenshots

Rgb Image::At(int x, int y) const {
  // Points outside the image give -1 in each channel. Inside, pixels lie row by row, three values
  // each: with a width of 800, (2, 1) starts at (1 * 800 + 2) * 3 = 2406.
  if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
  const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(x)) *
                         3;
  return {pixels[at], pixels[at + 1], pixels[at + 2]};
}

int Image::Count(Rgb colour) const {
  int count = 0;
  for (std::size_t at = 0; at + 2 < pixels.size(); at += 3) {
    if (Rgb{pixels[at], pixels[at + 1], pixels[at + 2]} == colour) ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Sessions

XtermSession::XtermSession(std::vector<std::string> command, XtermOptions options) {
  // mkdtemp writes the chosen name over the X's, so it needs this writable string.
  std::string dirTemplate = (fs::temp_directory_path() / "xterm-e2e-XXXXXX").string();
  if (::mkdtemp(dirTemplate.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  stateDir_ = dirTemplate;
  try {
    Launch(command, options);
  } catch (...) {
    // No destructor runs for a session that never was: its children end
    // with their members, its files here.
    terminal_.Stop();
    server_.Stop();
    // The files go last, since a running xterm would still be writing its log here.
    std::error_code ignored;
    fs::remove_all(stateDir_, ignored);
    throw;
  }
}

// Works in a fixed order: the display number is needed to start xterm, its window to measure it,
// and the window id to focus it. Any step that fails throws, and the constructor cleans up.
void XtermSession::Launch(const std::vector<std::string>& command, const XtermOptions& options) {
  // A display of its own: Xvfb picks a free number and writes it on fd 3
  // once it takes connections.
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The pipe's write end becomes fd 3 in Xvfb. Once the parent's copy is closed, an Xvfb that dies
  // early ends the read loop at once rather than at the deadline.
  server_ = Child({"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                  EnvironmentWith({}), fds[1]);
  ::close(fds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + DefaultTimeout;
  // Only the newline proves the number complete: "9" may be the start of "99\n", which gives
  // display ":99".
  while (number.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c = 0;
    if (::read(fds[0], &c, 1) != 1) break;
    number += c;
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
  display_ = ":" + number.substr(0, number.find('\n'));

  // The pane's program, then the shell's read of what is left on the
  // terminal's input, then the exit code last, so that its file appearing
  // means everything else is written.
  const std::string state = e2e::ShellQuote(stateDir_);
  std::string script = "cd " + e2e::ShellQuote(options.directory) + " || exit 99; ";
  // The inner shell writes its own pid and then becomes the program through exec, so the pid file
  // names the program itself. The word "program" fills $0, leaving the command's words as "$@".
  script += "sh -c " + e2e::ShellQuote("echo $$ > " + stateDir_ + "/pid; exec \"$@\"") + " program";
  for (const std::string& word : command)
    script += " " + e2e::ShellQuote(word);
  script += "; echo $? > " + state + "/code; ";
  // A read as a shell's prompt would make it, ended by a second of quiet.
  script += "stty -icanon -echo min 0 time 10; cat > " + state + "/leftover; ";
  // Renaming makes the exit file appear with its content already in it, where a redirection would
  // first create it empty. The sleep keeps the window open a second longer.
  script += "mv " + state + "/code " + state + "/exit; sleep 1";
  // The log is what CatchUp reads, and the 80x25 geometry is what CellCentre divides by.
  terminal_ = Child({"xterm", "-display", display_, "-geometry", "80x25+0+0", "-tn", options.term,
                     "-l", "-lf", State("log"), "-e", "sh", "-c", script},
                    EnvironmentWith({"DISPLAY=" + display_, "LC_ALL=C.UTF-8", "LANG=C.UTF-8"}));

  // With --sync, xdotool waits for the window to appear, and RunCommand's timeout bounds that
  // wait.
  const auto [found, windows] =
      RunCommand({"xdotool", "search", "--sync", "--onlyvisible", "--class", "xterm"},
                 EnvironmentWith({"DISPLAY=" + display_}));
  if (!found || windows.empty()) throw std::runtime_error("no xterm window on " + display_);
  window_ = windows.substr(0, windows.find('\n'));
  const auto [measured, geometry] = RunCommand({"xdotool", "getwindowgeometry", "--shell", window_},
                                               EnvironmentWith({"DISPLAY=" + display_}));
  // The output is NAME=value lines; names not listed here are ignored.
  std::istringstream lines(geometry);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (name == "X") windowX_ = value;
    if (name == "Y") windowY_ = value;
    if (name == "WIDTH") windowWidth_ = value;
    if (name == "HEIGHT") windowHeight_ = value;
  }
  if (!measured || windowWidth_ <= 0 || windowHeight_ <= 0) {
    throw std::runtime_error("cannot measure the xterm window");
  }
  // No window manager: the keys go where the pointer and the focus are.
  if (!Xdotool({"mousemove", "--window", window_, "10", "10", "windowfocus", window_})) {
    throw std::runtime_error("cannot focus the xterm window");
  }
}

XtermSession::~XtermSession() {
  // The program first, by the pid its shell wrote, should it still run.
  if (ProgramRunning()) {
    const pid_t program = std::atoi(e2e::ReadFile(State("pid")).c_str());
    // A missing or empty pid file reads as 0, and kill with 0 would hit the test's own process
    // group.
    if (program > 0) ::kill(program, SIGKILL);
  }
  terminal_.Stop();
  server_.Stop();
  std::error_code ignored;
  fs::remove_all(stateDir_, ignored);
}

std::string XtermSession::State(std::string_view name) const {
  return stateDir_ + "/" + std::string(name);
}

// Returns once xdotool has ended, so a chain such as keydown, sleep, keyup is complete by then.
// The whole chain must fit within DefaultTimeout.
bool XtermSession::Xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCommand(argv, EnvironmentWith({"DISPLAY=" + display_})).first;
}

// logRead_ counts the bytes already fed, so none is fed twice: with 500 read and a log of 620,
// only the last 120 go in.
void XtermSession::CatchUp() {
  const std::string log = e2e::ReadFile(State("log"));
  if (log.size() > logRead_) {
    screen_.Feed(std::string_view(log).substr(logRead_));
    logRead_ = log.size();
  }
}

// The reference is to the live model, which later queries update in place.
const vtscreen::Screen& XtermSession::Screen() {
  CatchUp();
  return screen_;
}

std::string XtermSession::ScreenText() {
  CatchUp();
  std::string text;
  for (int y = 1; y <= screen_.Rows(); ++y)
    text += screen_.Text(1, y, screen_.Columns()) + "\n";
  return text;
}

// Looks before it checks the clock, so even a zero timeout gets one look.
bool XtermSession::WaitForText(int x, int y, std::string_view text, milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    CatchUp();
    if (screen_.Shows(x, y, text)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(PollInterval);
  }
}

// Once this returns a code, Leftover is complete, since the script renames the file after its read
// has ended.
std::optional<int> XtermSession::WaitForExit(milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (fs::exists(State("exit"))) return std::atoi(e2e::ReadFile(State("exit")).c_str());
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(PollInterval);
  }
}

// False as soon as the program ends, even while the script still collects leftover input, and also
// before the pid is written. "code" is checked before "exit" because a rename between two checks
// in the other order would miss both.
bool XtermSession::ProgramRunning() const {
  if (fs::exists(State("code")) || fs::exists(State("exit"))) return false;
  const pid_t program = std::atoi(e2e::ReadFile(State("pid")).c_str());
  return program > 0 && ::kill(program, 0) == 0;
}

std::string XtermSession::Leftover() const {
  return e2e::ReadFile(State("leftover"));
}

// Captures the whole root window, so the display coordinates from CellCentre index the image
// directly.
std::optional<Image> XtermSession::Screenshot() const {
  const std::string path = State("shot.ppm");
  if (!RunCommand({"import", "-display", display_, "-window", "root", "-depth", "8", path},
                  EnvironmentWith({"DISPLAY=" + display_}))
           .first) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  Image image;
  int maximum = 0;
  in >> magic >> image.width >> image.height >> maximum;
  // Extraction stops before this blank; left in place, it would shift every pixel byte by one.
  in.get();  // the one blank before the pixels
  if (magic != "P6" || maximum != 255 || image.width <= 0 || image.height <= 0) return std::nullopt;
  image.pixels.resize(static_cast<std::size_t>(image.width) *
                      static_cast<std::size_t>(image.height) * 3);
  in.read(reinterpret_cast<char*>(image.pixels.data()),
          static_cast<std::streamsize>(image.pixels.size()));
  // A file shorter than its header promises sets the fail state here.
  if (!in) return std::nullopt;
  return image;
}

std::pair<int, int> XtermSession::CellCentre(int x, int y) const {
  // xterm's text area: 80 x 25 cells inside a border of 2 pixels.
  constexpr int Border = 2;
  // For a 484 x 329 window at (0, 0), cells are 480 / 80 = 6 by 325 / 25 = 13 pixels, and cell
  // (30, 4) has its centre at (2 + 29 * 6 + 3, 2 + 3 * 13 + 6) = (179, 47).
  const int cellWidth = (windowWidth_ - 2 * Border) / 80;
  const int cellHeight = (windowHeight_ - 2 * Border) / 25;
  return {windowX_ + Border + (x - 1) * cellWidth + cellWidth / 2,
          windowY_ + Border + (y - 1) * cellHeight + cellHeight / 2};
}

}  // namespace xterm
