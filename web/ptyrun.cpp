#include "web/ptyrun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ptyrun {
namespace {

// The run's descriptor for the network figures: the first after the standard three.
constexpr int NetworkFd = 3;

bool NonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void BecomeRun(int terminal, int networkRead, char* const* argv, char* const* envp) {
  ::setsid();
  // The terminal stands above 3 (see Start): the descriptor can take 3 first.
  if (networkRead != NetworkFd) {
    if (::dup2(networkRead, NetworkFd) < 0) ::_exit(127);
  } else {
    ::fcntl(NetworkFd, F_SETFD, 0);
  }
  ::ioctl(terminal, TIOCSCTTY, 0);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(terminal, fd) < 0) ::_exit(127);
  }
  // Nothing else of the server's reaches the run.
  const long highest = ::sysconf(_SC_OPEN_MAX);
  for (int fd = NetworkFd + 1; fd < (highest > 0 && highest < 65536 ? highest : 65536); ++fd) {
    ::close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace

Run Start(const std::string& quorvel, const std::string& study, const std::string& subject,
          const std::string& externalId, std::string& failure) {
  Run run;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    failure = std::string("no pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) ::close(master);
    return run;
  }
  std::array<char, 128> name{};
  if (::ptsname_r(master, name.data(), name.size()) != 0) {
    failure = "no pseudo-terminal name";
    ::close(master);
    return run;
  }
  // 80 x 25 and UTF-8 before the run looks at them. The terminal side stays
  // open here until the fork: a master whose terminal side nobody holds
  // reads as ended (EIO), and the run must not seem to end before it starts.
  // Above the run's descriptor 3, which the child fills first.
  const int opened = ::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  const int slave = opened < 0 ? -1 : ::fcntl(opened, F_DUPFD_CLOEXEC, 10);
  if (opened >= 0) ::close(opened);
  if (slave < 0) {
    failure = std::string("the pseudo-terminal cannot be opened: ") + std::strerror(errno);
    ::close(master);
    return run;
  }
  termios modes{};
  if (::tcgetattr(slave, &modes) == 0) {
    modes.c_iflag |= IUTF8;
    ::tcsetattr(slave, TCSANOW, &modes);
  }
  const winsize size{Rows, Columns, 0, 0};
  ::ioctl(slave, TIOCSWINSZ, &size);
  std::array<int, 2> pipe{};
  if (::pipe2(pipe.data(), O_CLOEXEC) != 0) {
    failure = std::string("no pipe: ") + std::strerror(errno);
    ::close(master);
    ::close(slave);
    return run;
  }
  std::vector<std::string> words = {quorvel, "--study", study, "--subject=" + subject,
                                    "--network-fd=" + std::to_string(NetworkFd)};
  if (!externalId.empty()) words.push_back("--external-id=" + externalId);
  std::vector<std::string> environment = {"TERM=xterm-256color", "LANG=C.UTF-8"};
  // The time zone of the server, for the log's times, and nothing else of its environment.
  if (const char* zone = std::getenv("TZ")) environment.push_back(std::string("TZ=") + zone);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    failure = std::string("cannot fork: ") + std::strerror(errno);
    ::close(master);
    ::close(slave);
    ::close(pipe[0]);
    ::close(pipe[1]);
    return run;
  }
  if (pid == 0) BecomeRun(slave, pipe[0], argv.data(), envp.data());
  ::close(slave);
  ::close(pipe[0]);
  NonBlocking(master);
  NonBlocking(pipe[1]);
  run.pid = pid;
  run.terminal = master;
  run.network = pipe[1];
  return run;
}

void Resize(int terminal, int columns, int rows) {
  const winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0,
                     0};
  ::ioctl(terminal, TIOCSWINSZ, &size);
}

std::string HowItEnded(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 0) return "normal end";
  if (code == 255) return "break";
  if (code > 128) return "signal " + std::to_string(code - 128);
  return "exit code " + std::to_string(code);
}

}  // namespace ptyrun
