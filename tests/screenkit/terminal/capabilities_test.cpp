/*
 * Looks up terminal names in the system's terminfo database and checks the capabilities read from
 * each entry, then the colour mode chosen from them. The results depend on the entries installed:
 * one missing from the main table is a failure, while a missing vt52 only skips its test. The
 * second argument of ReadCapabilities is the value that can promise direct colour, and that of
 * ChooseRenderOptions says whether the terminal is the Linux console.
 */
#include "screenkit/terminal/capabilities.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "screenkit/terminal/render.h"

namespace {

using terminal::Capabilities;
using terminal::ColourMode;

// `mode` is the choice expected when the terminal is not reported to be the Linux console and
// nothing promises direct colour.
struct EntryCase {
  const char* term;
  int colours;
  bool erasesInBackground;
  bool erasesCharacters;
  ColourMode mode;
};

// Entries of the system's terminfo database, read as the programs read them.
const EntryCase entryCases[] = {
    {"xterm-256color", 256, true, true, ColourMode::Indexed},
    {"xterm", 8, true, true, ColourMode::Bright},
    {"screen", 8, false, false, ColourMode::Bright},
    {"tmux-256color", 256, false, false, ColourMode::Indexed},
    {"rxvt-unicode-256color", 256, true, true, ColourMode::Indexed},
    {"linux", 8, true, true, ColourMode::Bold},  // the console, also when reached from afar
    // Entries without colours are drawn in colour all the same.
    {"vt100", 0, false, false, ColourMode::Bright},
    {"vt220", 0, false, true, ColourMode::Bright},
};

TEST(Capabilities, ComeFromTheTerminfoEntry) {
  for (const EntryCase& c : entryCases) {
    const Capabilities caps = terminal::ReadCapabilities(c.term, nullptr);
    if (!caps.found) {
      // Records the failure without leaving the test, so the remaining entries are still checked;
      // the comparisons below would mean nothing for an entry that was not found.
      ADD_FAILURE() << c.term << " is not in the terminfo database";
      continue;
    }
    EXPECT_TRUE(caps.cursorAddressing) << c.term;
    EXPECT_TRUE(caps.addressesAsEcma48) << c.term;  // vt100's padding ($<5>) aside
    EXPECT_EQ(caps.colours, c.colours) << c.term;
    EXPECT_EQ(caps.erasesInBackground, c.erasesInBackground) << c.term;
    EXPECT_EQ(caps.erasesCharacters, c.erasesCharacters) << c.term;
    // With false passed here, "linux" has to get Bold from its entry alone.
    EXPECT_EQ(terminal::ChooseRenderOptions(caps, false).colours, c.mode) << c.term;
  }
}

// vt52 moves its cursor with ESC Y and two characters: it can address any
// cell, but not in the sequences every frame is written in.
TEST(Capabilities, AnEntryThatAddressesTheCursorOtherwiseIsNoEcma48Terminal) {
  const Capabilities caps = terminal::ReadCapabilities("vt52", nullptr);
  if (!caps.found) GTEST_SKIP() << "vt52 is not in the terminfo database";
  EXPECT_TRUE(caps.cursorAddressing);
  EXPECT_FALSE(caps.addressesAsEcma48);
}

// A separate property from the colour mode: xterm has no bright foregrounds in its colour string,
// yet the table above expects Bright for it.
TEST(Capabilities, BrightForegroundsFromTheColourString) {
  EXPECT_TRUE(terminal::ReadCapabilities("xterm-256color", nullptr).brightForegrounds);
  EXPECT_TRUE(terminal::ReadCapabilities("rxvt-unicode-256color", nullptr).brightForegrounds);
  EXPECT_FALSE(terminal::ReadCapabilities("xterm", nullptr).brightForegrounds);
  EXPECT_FALSE(terminal::ReadCapabilities("linux", nullptr).brightForegrounds);
}

TEST(Capabilities, ColourTermPromisesDirectColour) {
  for (const char* value : {"truecolor", "24bit"}) {
    const Capabilities caps = terminal::ReadCapabilities("xterm-256color", value);
    EXPECT_TRUE(caps.directColour) << value;
    EXPECT_EQ(terminal::ChooseRenderOptions(caps, false).colours, ColourMode::Direct);
  }
  // Only the known values count; any other text is no promise, even for a terminal with 256
  // colours.
  EXPECT_FALSE(terminal::ReadCapabilities("xterm-256color", "yes").directColour);
}

TEST(Capabilities, TheLinuxConsoleAlwaysGetsBold) {
  for (const char* term : {"linux", "xterm-256color"}) {
    // "truecolor" would otherwise lead to Direct, so Bold here shows that being the console
    // outranks both the entry and the promise.
    const Capabilities caps = terminal::ReadCapabilities(term, "truecolor");
    EXPECT_EQ(terminal::ChooseRenderOptions(caps, true).colours, ColourMode::Bold) << term;
  }
}

TEST(Capabilities, UnknownOrMissingTermIsNotFound) {
  EXPECT_FALSE(terminal::ReadCapabilities(nullptr, nullptr).found);
  EXPECT_FALSE(terminal::ReadCapabilities("", nullptr).found);
  EXPECT_FALSE(terminal::ReadCapabilities("no-such-terminal-here", nullptr).found);
}

TEST(Capabilities, APseudoTerminalIsNoLinuxConsole) {
  int master = -1;
  int slave = -1;
  // The skip returns at once, which leaks nothing because no descriptors were opened.
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) GTEST_SKIP() << "no pty";
  // An EXPECT, not an ASSERT, so that a failure still reaches the two closes below.
  EXPECT_FALSE(terminal::IsLinuxConsole(slave));
  close(master);
  close(slave);
}

}  // namespace
