#include "screenkit/terminal/session.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "screenkit/terminal/capabilities.h"

namespace terminal {
namespace {

termios MakeRaw(termios modes) {
  modes.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  modes.c_cflag |= CS8;
  // Reads never block; waiting is done in poll().
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  return modes;
}

// A character set's name folded for comparison: "UTF-8", "utf8" and "UTF_8"
// are one.
std::string Folded(std::string_view codeset) {
  std::string folded;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return folded;
}

// The character set a locale name such as "de_DE.ISO-8859-1" or
// "en_US.utf8@euro" names; empty when it names none.
std::string NamedCharacterSet(std::string_view locale) {
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view codeset = locale.substr(dot + 1);
  return std::string(codeset.substr(0, codeset.find('@')));
}

// The character set of the locale of that name, where it is one other than
// UTF-8; empty where it is UTF-8 or not known. Its own definition tells,
// where it is installed ("en_US" may well be ISO-8859-1); the name, where it
// is not, as is often so over ssh.
std::string OtherCharacterSet(const char* locale) {
  const std::string_view name(locale);
  if (name == "C" || name == "POSIX") return {};
  const locale_t loaded = newlocale(LC_CTYPE_MASK, locale, static_cast<locale_t>(nullptr));
  std::string codeset;
  if (loaded == static_cast<locale_t>(nullptr)) {
    codeset = NamedCharacterSet(name);
  } else {
    codeset = nl_langinfo_l(CODESET, loaded);
    freelocale(loaded);
  }
  return Folded(codeset) == "utf8" ? std::string() : codeset;
}

}  // namespace

std::string TerminalTypeRefusal(const char* term, const Capabilities& caps) {
  if (term == nullptr) return "needs TERM to name the terminal; it is not set";
  if (*term == '\0') return "needs TERM to name the terminal; it is empty";
  // An entry the database lacks may well serve: only a known lack refuses.
  if (std::string_view(term) == "dumb" || (caps.found && !caps.cursorAddressing)) {
    return std::string("needs a terminal that can move its cursor; TERM=") + term + " cannot";
  }
  if (caps.found && !caps.addressesAsEcma48) {
    return std::string("needs a terminal that speaks ECMA-48 (ANSI); TERM=") + term + " does not";
  }
  return {};
}

std::string LocaleRefusal(const char* lcAll, const char* lcCtype, const char* lang) {
  const std::array<std::pair<const char*, const char*>, 3> settings{
      {{"LC_ALL", lcAll}, {"LC_CTYPE", lcCtype}, {"LANG", lang}}};
  for (const auto& [name, value] : settings) {
    if (value == nullptr || *value == '\0') continue;
    const std::string codeset = OtherCharacterSet(value);
    if (codeset.empty()) return {};
    // LANG is the one to set, unless one before it decides instead.
    const std::string_view fix = std::string_view(name) == "LANG"
                                     ? "try LANG=C.UTF-8"
                                     : std::string_view("try LANG=C.UTF-8 with LC_ALL and LC_CTYPE unset");
    return std::string("needs a UTF-8 locale; ") + name + "=" + value + " is of the character set " +
           codeset + "; " + std::string(fix);
  }
  return {};
}

std::string RefusalReason(TerminalFacts& facts) {
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    return "needs a terminal; standard input or output is not one";
  }
  const char* term = std::getenv("TERM");
  facts.caps = ReadCapabilities(term, std::getenv("COLORTERM"));
  std::string refusal = TerminalTypeRefusal(term, facts.caps);
  if (refusal.empty()) {
    refusal = LocaleRefusal(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  }
  if (!refusal.empty()) return refusal;
  TerminalSize& size = facts.size;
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
  RememberModes(fd, saved_, raw);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    const int error = errno;
    ForgetModes();
    throw std::system_error(error, std::generic_category(), "setting the terminal modes");
  }
}

RawMode::~RawMode() {
  tcsetattr(fd_, TCSADRAIN, &saved_);
  ForgetModes();
}

bool LocaleIsC(const char* lcAll, const char* lcCtype, const char* lang) {
  for (const char* value : {lcAll, lcCtype, lang}) {
    if (value == nullptr || *value == '\0') continue;
    const std::string_view name(value);
    return name == "C" || name == "POSIX";
  }
  return true;
}

namespace {

TerminalBackend::StartOptions StartOptionsFor(const TerminalFacts& facts, bool linuxConsole,
                                              const RenderOptions& render) {
  TerminalBackend::StartOptions options;
  // The console answers few queries, and its palette is set its own way.
  options.probe = !linuxConsole;
  options.checkUtf8 =
      LocaleIsC(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  // Where the colours go out as the terminal's own sixteen, a theme may have
  // changed them (xterm's yellow for brown): they are set to the PC's.
  options.askColours = render.colours == ColourMode::Bright && facts.caps.colours < 16;
  return options;
}

}  // namespace

Session::Session(const TerminalFacts& facts)
    : raw_(STDIN_FILENO),
      backend_(TerminalBackend::Options{
          STDIN_FILENO, STDOUT_FILENO, facts.size,
          ChooseRenderOptions(facts.caps, IsLinuxConsole(STDOUT_FILENO)), {}}) {
  const bool linuxConsole = IsLinuxConsole(STDOUT_FILENO);
  refusal_ = backend_.Start(
      StartOptionsFor(facts, linuxConsole, ChooseRenderOptions(facts.caps, linuxConsole)));
}

}  // namespace terminal
