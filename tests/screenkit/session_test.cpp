// The terminals and locales a run refuses before anything is drawn.
#include "screenkit/session.h"

#include <gtest/gtest.h>

#include <string>

#include "screenkit/capabilities.h"

namespace {

// `found` and `cursorAddressing` are what the terminfo lookup is taken to have said; an empty
// `refusal` means the terminal is accepted.
struct TerminalTypeCase {
  const char* term;
  bool found;
  bool cursorAddressing;
  std::string refusal;
};

TEST(Refusals, TerminalMustMoveItsCursor) {
  // "dumb" is refused by its name, whether or not an entry was found. Another name is refused only
  // when its entry was found and cannot address the cursor.
  const TerminalTypeCase cases[] = {
      {nullptr, false, false, "needs TERM to name the terminal; it is not set"},
      {"", false, false, "needs TERM to name the terminal; it is empty"},
      {"dumb", false, false, "needs a terminal that can move its cursor; TERM=dumb cannot"},
      {"dumb", true, false, "needs a terminal that can move its cursor; TERM=dumb cannot"},
      {"glass", true, false, "needs a terminal that can move its cursor; TERM=glass cannot"},
      {"xterm", true, true, ""},
      // Not in this system's database: nothing says it cannot.
      {"brand-new-term", false, false, ""},
  };
  for (const TerminalTypeCase& c : cases) {
    // Filled in by hand and not read from the database, so a row can pair a name with either
    // lookup result.
    terminal::Capabilities caps;
    caps.found = c.found;
    caps.cursorAddressing = c.cursorAddressing;
    EXPECT_EQ(terminal::TerminalTypeRefusal(c.term, caps), c.refusal)
        << (c.term ? c.term : "(unset)");
  }
}

// nullptr stands for a variable that is not set, "" for one set to nothing; an empty `refusal`
// means the locale is accepted.
struct LocaleCase {
  const char* lcAll;
  const char* lcCtype;
  const char* lang;
  std::string refusal;
};

TEST(Refusals, LocaleMustNotNameAnotherCharacterSet) {
  // LC_ALL is looked at first, then LC_CTYPE, then LANG, and the deciding one hides the rest: with
  // LC_ALL=C, a LANG naming ISO-8859-1 does no harm. The character set is the part after the dot,
  // without any "@" suffix; "utf8" counts as UTF-8, and a name without a set is accepted.
  const LocaleCase cases[] = {
      {nullptr, nullptr, nullptr, ""},
      {nullptr, nullptr, "C", ""},
      {"POSIX", nullptr, nullptr, ""},
      {nullptr, "C.UTF-8", nullptr, ""},
      {nullptr, nullptr, "en_US.utf8", ""},
      {"de_DE.UTF-8@euro", nullptr, nullptr, ""},
      {nullptr, nullptr, "de_DE", ""},  // names no character set
      {"de_DE.ISO-8859-1", nullptr, nullptr,
       "needs a UTF-8 locale; LC_ALL=de_DE.ISO-8859-1 names another character set"},
      {nullptr, "ja_JP.eucJP", "en_US.UTF-8",
       "needs a UTF-8 locale; LC_CTYPE=ja_JP.eucJP names another character set"},
      // The first that is set and not empty decides.
      {"", "ru_RU.KOI8-R", nullptr,
       "needs a UTF-8 locale; LC_CTYPE=ru_RU.KOI8-R names another character set"},
      {"en_US.UTF-8", nullptr, "de_DE.ISO-8859-1", ""},
      {"C", nullptr, "de_DE.ISO-8859-1", ""},
      {nullptr, nullptr, "fr_FR.ISO-8859-15@euro",
       "needs a UTF-8 locale; LANG=fr_FR.ISO-8859-15@euro names another character set"},
  };
  for (const LocaleCase& c : cases) {
    EXPECT_EQ(terminal::LocaleRefusal(c.lcAll, c.lcCtype, c.lang), c.refusal)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

}  // namespace
