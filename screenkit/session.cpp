/*
 * Checks that the terminal is fit for the screen, switches it to raw mode and builds the backend
 * on it. RefusalReason returns an empty string for a fit terminal and leaves its measurements in
 * `size`. RawMode shares both sets of modes with the signal code, which needs them when the
 * program is stopped or ended.
 */
#include "screenkit/session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "screenkit/capabilities.h"

namespace terminal {
namespace {

termios MakeRaw(termios modes) {
  modes.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // Without ISIG, Ctrl-C and Ctrl-Z arrive as bytes to read instead of raising signals.
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  modes.c_cflag |= CS8;
  // Reads never block; waiting is done in poll().
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  return modes;
}

RenderOptions RenderOptionsHere() {
  return ChooseRenderOptions(ReadCapabilities(std::getenv("TERM"), std::getenv("COLORTERM")),
                             IsLinuxConsole(STDOUT_FILENO));
}

}  // namespace

std::string RefusalReason(TerminalSize& size) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    return "needs a terminal; standard input or output is not one";
  }
  size = QuerySize(STDOUT_FILENO).value_or(TerminalSize{0, 0});
  if (size.columns < MinimumColumns || size.rows < MinimumRows) {
    return "needs a terminal of at least " + std::to_string(MinimumColumns) + " x " +
           std::to_string(MinimumRows) + "; this one is " + std::to_string(size.columns) + " x " +
           std::to_string(size.rows);
  }
  return {};
}

RawMode::RawMode(int fd) : fd_(fd) {
  if (tcgetattr(fd, &saved_) != 0) {
    throw std::system_error(errno, std::generic_category(), "reading the terminal modes");
  }
  const termios raw = MakeRaw(saved_);
  // Done before the switch, so that a signal ending the program right after it finds modes to
  // restore.
  RememberModes(fd, saved_, raw);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    // Kept because the system calls in ForgetModes may overwrite errno.
    const int error = errno;
    ForgetModes();
    throw std::system_error(error, std::generic_category(), "setting the terminal modes");
  }
}

RawMode::~RawMode() {
  // TCSADRAIN lets output already written go out first. Forgetting comes last, so an ending signal
  // before it still restores the modes.
  tcsetattr(fd_, TCSADRAIN, &saved_);
  ForgetModes();
}

Session::Session(TerminalSize size)
    : raw_(STDIN_FILENO),
      backend_(TerminalBackend::Options{STDIN_FILENO, STDOUT_FILENO, size, RenderOptionsHere(),
                                        KeyDecoder::DefaultEscapeWaitMs}) {}

}  // namespace terminal
