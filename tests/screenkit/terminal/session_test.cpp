// The terminals and locales a run refuses before anything is drawn.
#include "screenkit/terminal/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>

#include "screenkit/terminal/capabilities.h"
#include "support/temp_dir.h"

namespace {

struct TerminalTypeCase {
  const char* term;
  bool found;
  bool cursorAddressing;
  bool addressesAsEcma48;
  std::string refusal;
};

TEST(Refusals, TerminalMustMoveItsCursorWithEcma48Sequences) {
  const TerminalTypeCase cases[] = {
      {nullptr, false, false, false, "needs TERM to name the terminal; it is not set"},
      {"", false, false, false, "needs TERM to name the terminal; it is empty"},
      {"dumb", false, false, false, "needs a terminal that can move its cursor; TERM=dumb cannot"},
      {"dumb", true, false, false, "needs a terminal that can move its cursor; TERM=dumb cannot"},
      {"glass", true, false, false, "needs a terminal that can move its cursor; TERM=glass cannot"},
      {"vt52", true, true, false,
       "needs a terminal that speaks ECMA-48 (ANSI); TERM=vt52 does not"},
      {"xterm", true, true, true, ""},
      // Not in this system's database: nothing says it cannot.
      {"brand-new-term", false, false, false, ""},
  };
  for (const TerminalTypeCase& c : cases) {
    terminal::Capabilities caps;
    caps.found = c.found;
    caps.cursorAddressing = c.cursorAddressing;
    caps.addressesAsEcma48 = c.addressesAsEcma48;
    EXPECT_EQ(terminal::TerminalTypeRefusal(c.term, caps), c.refusal)
        << (c.term ? c.term : "(unset)");
  }
}

struct LocaleCase {
  const char* lcAll;
  const char* lcCtype;
  const char* lang;
  std::string refusal;
};

TEST(Refusals, LocaleMustNotNameAnotherCharacterSet) {
  const LocaleCase cases[] = {
      {nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, "C", ""},
      {"POSIX", nullptr, nullptr, ""},
      {nullptr, "C.UTF-8", nullptr, ""},
      {nullptr, nullptr, "en_US.utf8", ""},
      {"de_DE.UTF-8@euro", nullptr, nullptr, ""},
      {nullptr, nullptr, "de_DE", ""},  // names no character set
      {"de_DE.ISO-8859-1", nullptr, nullptr,
       "needs a UTF-8 locale; LC_ALL=de_DE.ISO-8859-1 is of the character set ISO-8859-1; "
       "try LANG=C.UTF-8 with LC_ALL and LC_CTYPE unset"},
      {nullptr, "ja_JP.eucJP", "en_US.UTF-8",
       "needs a UTF-8 locale; LC_CTYPE=ja_JP.eucJP is of the character set eucJP; "
       "try LANG=C.UTF-8 with LC_ALL and LC_CTYPE unset"},
      // The first that is set and not empty decides.
      {"", "ru_RU.KOI8-R", nullptr,
       "needs a UTF-8 locale; LC_CTYPE=ru_RU.KOI8-R is of the character set KOI8-R; "
       "try LANG=C.UTF-8 with LC_ALL and LC_CTYPE unset"},
      {"en_US.UTF-8", nullptr, "de_DE.ISO-8859-1", ""},
      {"C", nullptr, "de_DE.ISO-8859-1", ""},
      {nullptr, nullptr, "fr_FR.ISO-8859-15@euro",
       "needs a UTF-8 locale; LANG=fr_FR.ISO-8859-15@euro is of the character set ISO-8859-15; "
       "try LANG=C.UTF-8"},
  };
  for (const LocaleCase& c : cases) {
    EXPECT_EQ(terminal::LocaleRefusal(c.lcAll, c.lcCtype, c.lang), c.refusal)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

}  // namespace

// The C library keeps what it learnt of LOCPATH's folders for as long as the
// process lives: no leak of ours, and nothing the sanitizer build should
// report.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}

namespace {

// Locales made for the test from the system's definitions, in a folder of
// their own that LOCPATH names while this lives.
class MadeLocales {
 public:
  struct Wanted {
    const char* name;  // the folder's name, which is the locale's
    const char* definition;
    const char* charmap;
  };

  explicit MadeLocales(std::initializer_list<Wanted> wanted) {
    // localedef takes a second or so for each: all at once.
    std::string command;
    for (const Wanted& w : wanted) {
      command += std::string("localedef --no-archive -c -i ") + w.definition + " -f " + w.charmap +
                 " " + dir_.Path(w.name) + " >/dev/null 2>&1 & ";
    }
    command += "wait";
    if (std::system(command.c_str()) != 0) missing_ = "any locale";
    for (const Wanted& w : wanted) {
      if (dir_.Exists(w.name)) continue;
      missing_ += std::string(missing_.empty() ? "" : ", ") + w.definition + " in " + w.charmap;
    }
    const char* old = std::getenv("LOCPATH");
    if (old != nullptr) oldPath_ = old;
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
  }
  ~MadeLocales() {
    if (oldPath_) {
      ::setenv("LOCPATH", oldPath_->c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
  }
  MadeLocales(const MadeLocales&) = delete;
  MadeLocales& operator=(const MadeLocales&) = delete;

  // What localedef could not make (a definition or charmap not on this system).
  const std::string& Missing() const { return missing_; }

 private:
  support::TempDir dir_;
  std::optional<std::string> oldPath_;
  std::string missing_;
};

// An installed locale is judged by its own definition, whatever its name
// says: en_US and de_DE@euro are ISO-8859-1 and -15 here, as they are by
// their definitions in most systems. A locale that is not installed is still
// judged by its name.
TEST(Refusals, AnInstalledLocaleIsJudgedByItsCharacterSet) {
  const MadeLocales made{{"en_US", "en_US", "ISO-8859-1"},
                         {"de_DE@euro", "de_DE@euro", "ISO-8859-15"},
                         {"nl_NL", "nl_NL", "UTF-8"}};
  if (!made.Missing().empty()) GTEST_SKIP() << "localedef could not make " << made.Missing();
  const LocaleCase cases[] = {
      {nullptr, nullptr, "en_US",
       "needs a UTF-8 locale; LANG=en_US is of the character set ISO-8859-1; try LANG=C.UTF-8"},
      {nullptr, "de_DE@euro", nullptr,
       "needs a UTF-8 locale; LC_CTYPE=de_DE@euro is of the character set ISO-8859-15; "
       "try LANG=C.UTF-8 with LC_ALL and LC_CTYPE unset"},
      // The definition decides where the name says nothing. (A name whose
      // character set differs from its definition's is not loaded at all.)
      {nullptr, nullptr, "nl_NL", ""},
      // C and POSIX still count as UTF-8; the first set decides as before.
      {"C", nullptr, "en_US", ""},
      {"POSIX", nullptr, nullptr, ""},
      {"", "nl_NL", "en_US", ""},
      // Not installed: the name decides.
      {nullptr, nullptr, "sv_SE.ISO-8859-1",
       "needs a UTF-8 locale; LANG=sv_SE.ISO-8859-1 is of the character set ISO-8859-1; "
       "try LANG=C.UTF-8"},
      {nullptr, nullptr, "sv_SE", ""},
  };
  for (const LocaleCase& c : cases) {
    EXPECT_EQ(terminal::LocaleRefusal(c.lcAll, c.lcCtype, c.lang), c.refusal)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

}  // namespace
