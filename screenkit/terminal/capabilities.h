// What the real terminal can do, from the system's terminfo database and the
// environment rather than from a list of terminal names.
#pragma once

namespace terminal {

struct Capabilities {
  bool found = false;               // TERM names an entry the database holds
  bool cursorAddressing = false;    // it can move the cursor to any cell
  bool addressesAsEcma48 = false;   // ... with CSI row ; column H, as every frame does
  int colours = 0;                  // how many colours it names
  bool erasesInBackground = false;  // an erase fills in the current background
  bool erasesCharacters = false;    // it erases a number of cells at the cursor
  bool brightForegrounds = false;   // foregrounds 8-15 have colour codes of their own
  bool consolePalette = false;      // it sets its palette as the Linux console does
  bool directColour = false;        // COLORTERM promises 24-bit colour
};

// The capabilities of the terminal that `term` names (the value of TERM;
// nullptr when it is unset), with `colorterm` the value of COLORTERM.
Capabilities ReadCapabilities(const char* term, const char* colorterm);

// Whether `fd` is a virtual console of Linux itself.
bool IsLinuxConsole(int fd);

}  // namespace terminal
