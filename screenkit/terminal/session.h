// A program run's hold on the real terminal: the signal handlers, raw mode and
// the backend, taken in that order and given back in reverse.
#pragma once

#include <termios.h>

#include <string>

#include "screenkit/terminal/capabilities.h"
#include "screenkit/terminal/signals.h"
#include "screenkit/terminal/terminal.h"

namespace terminal {

// What a run needs to know of the terminal before it starts: its size and
// what the terminfo database says it can do.
struct TerminalFacts {
  TerminalSize size;
  Capabilities caps;
};

// Why standard input and output cannot hold a run, in words for the user;
// empty when they can. `facts` receives what was learnt of the terminal.
std::string RefusalReason(TerminalFacts& facts);

// The parts of it that judge the environment. The terminal that `term` (the
// value of TERM, nullptr when unset) names must move the cursor, and with
// ECMA-48's sequences. The locale (the values of LC_ALL, LC_CTYPE and LANG,
// of which the first set and not empty decides) must be of UTF-8, C and POSIX
// being taken as UTF-8: an installed locale's own definition tells (found
// along LOCPATH too), and a locale that is not installed must not name
// another character set.
std::string TerminalTypeRefusal(const char* term, const Capabilities& caps);
std::string LocaleRefusal(const char* lcAll, const char* lcCtype, const char* lang);
// Whether that locale is C or POSIX (or none is set), which say nothing of
// the terminal's character set: the terminal is asked.
bool LocaleIsC(const char* lcAll, const char* lcCtype, const char* lang);

// Raw mode for the life of a program run; the user's modes come back after.
class RawMode {
 public:
  explicit RawMode(int fd);
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int fd_;
  termios saved_{};
};

// Everything a program run holds on the terminal (standard input and output),
// given back in reverse order: the screen first (colours, cursor), then the
// modes, then the handlers.
class Session {
 public:
  // Asks the terminal what it can do before anything is drawn (see
  // TerminalBackend::Start); nothing on the Linux console.
  explicit Session(const TerminalFacts& facts);

  TerminalBackend& Backend() { return backend_; }
  // Why the terminal cannot hold the run after all, as it answered; empty
  // when it can.
  const std::string& Refusal() const { return refusal_; }

 private:
  SignalHandlers handlers_;
  RawMode raw_;
  TerminalBackend backend_;
  std::string refusal_;
};

}  // namespace terminal
