#include "screenkit/terminal/capabilities.h"

#include <curses.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <term.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <string_view>

namespace terminal {
namespace {

// The terminfo names are passed as writable strings by the library's C interface.
char* Name(const char* name) {
  return const_cast<char*>(name);
}

const char* StringCapability(const char* name) {
  const char* value = tigetstr(Name(name));
  if (value == reinterpret_cast<const char*>(-1)) return nullptr;
  return value;
}

bool HasString(const char* name) {
  return StringCapability(name) != nullptr;
}

// The first SGR parameter of `sequence` (ESC [ ... m), or -1; `rest` gets
// the parameters after it.
int FirstSgrParameter(std::string_view sequence, std::string_view& rest) {
  if (sequence.size() < 3 || sequence.substr(0, 2) != "\x1b[" || sequence.back() != 'm') return -1;
  const std::string_view params = sequence.substr(2, sequence.size() - 3);
  int value = -1;
  const auto [end, error] = std::from_chars(params.data(), params.data() + params.size(), value);
  if (error != std::errc{}) return -1;
  rest = params.substr(static_cast<std::size_t>(end - params.data()));
  return value;
}

// The cursor addressing the entry gives for row 5, column 7, without its
// padding ($<5> and the like), which is a delay and never sent.
std::string CursorAddressFor5And7() {
  const char* cup = StringCapability("cup");
  if (cup == nullptr) return {};
  const char* moved = tiparm(cup, 4, 6);
  if (moved == nullptr) return {};
  std::string bytes;
  for (std::string_view rest = moved; !rest.empty();) {
    if (rest.starts_with("$<")) {
      const std::size_t close = rest.find('>');
      if (close != std::string_view::npos) {
        rest.remove_prefix(close + 1);
        continue;
      }
    }
    bytes += rest.front();
    rest.remove_prefix(1);
  }
  return bytes;
}

// Whether the entry's colour string gives foreground 9 (bright red) a code of
// its own, SGR 91 or colour 9 of the 256, rather than bending it into one of
// the first eight colours (an 8-colour entry makes it 39, the default).
bool SetsBrightForeground() {
  const char* setaf = StringCapability("setaf");
  if (setaf == nullptr) return false;
  const char* red = tiparm(setaf, 9);
  if (red == nullptr) return false;
  std::string_view rest;
  const int first = FirstSgrParameter(red, rest);
  return first == 91 || (first == 38 && (rest == ";5;9" || rest == ":5:9"));
}

// The Linux console sets a palette colour with its own OSC P sequence.
bool SetsConsolePalette() {
  const char* initc = StringCapability("initc");
  return initc != nullptr && std::string_view(initc).substr(0, 3) == "\x1b]P";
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
  // The frames are written in ECMA-48's sequences whatever the entry says;
  // an entry that moves its cursor otherwise (vt52 and its kind) names a
  // terminal that would show them as text.
  caps.addressesAsEcma48 = CursorAddressFor5And7() == "\x1b[5;7H";
  caps.colours = tigetnum(Name("colors"));
  if (caps.colours < 0) caps.colours = 0;
  caps.erasesInBackground = tigetflag(Name("bce")) > 0;
  caps.erasesCharacters = HasString("ech");
  caps.brightForegrounds = caps.colours >= 16 || SetsBrightForeground();
  caps.consolePalette = SetsConsolePalette();
  del_curterm(cur_term);
  return caps;
}

bool IsLinuxConsole(int fd) {
  char type = 0;
  return ioctl(fd, KDGKBTYPE, &type) == 0;
}

}  // namespace terminal
