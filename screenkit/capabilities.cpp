#include "screenkit/capabilities.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <string_view>

namespace terminal {
namespace {

// The terminfo names are passed as writable strings by the library's C interface.
char* Name(const char* name) {
  return const_cast<char*>(name);
}

bool HasString(const char* name) {
  const char* value = tigetstr(Name(name));
  return value != nullptr && value != reinterpret_cast<const char*>(-1);
}

// Whether the entry's colour string gives foreground 9 a code of its own
// (bright red), rather than bending it into one of the first eight colours.
bool SetsBrightForeground() {
  const char* setaf = tigetstr(Name("setaf"));
  if (setaf == nullptr || setaf == reinterpret_cast<const char*>(-1)) return false;
  const char* red = tiparm(setaf, 9);
  return red != nullptr && (std::string_view(red) == "\x1b[91m" ||
                            std::string_view(red).find("38;5;9m") != std::string_view::npos);
}

}  // namespace

Capabilities ReadCapabilities(const char* term, const char* colorterm) {
  Capabilities caps;
  if (colorterm != nullptr) {
    const std::string_view value(colorterm);
    caps.directColour = value == "truecolor" || value == "24bit";
  }
  if (term == nullptr || *term == '\0') return caps;
  int status = 0;
  if (setupterm(term, STDOUT_FILENO, &status) != OK) return caps;
  caps.found = true;
  caps.cursorAddressing = HasString("cup");
  caps.colours = tigetnum(Name("colors"));
  if (caps.colours < 0) caps.colours = 0;
  caps.erasesInBackground = tigetflag(Name("bce")) > 0;
  caps.brightForegrounds = caps.colours >= 16 || SetsBrightForeground();
  del_curterm(cur_term);
  return caps;
}

}  // namespace terminal
