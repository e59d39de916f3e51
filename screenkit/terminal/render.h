// Output to the real terminal: the screen model in, the escape-sequence bytes
// of one frame out. Pure, so that it can be tested without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "screenkit/terminal/capabilities.h"
#include "screenkit/screen.h"

namespace terminal {

// Frames are written by difference with what the terminal already shows.

struct TerminalSize {
  int columns = screen::Columns;
  int rows = screen::Rows;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

// The smallest terminal the programs run on: row 25 of the screen may be
// missing, since it only ever holds the hidden cursor and the corner of a notice.
inline constexpr int MinimumColumns = 80;
inline constexpr int MinimumRows = 24;

// How the sixteen PC colours reach the terminal.
enum class ColourMode {
  Bold,     // the eight ANSI colours, bright foregrounds as bold (the Linux console)
  Bright,   // the eight ANSI colours, bright foregrounds as SGR 90-97
  Indexed,  // each colour as the nearest of the 256 that themes leave alone
  Direct,   // each colour as its own 24-bit value
};

struct RenderOptions {
  ColourMode colours = ColourMode::Bright;
  // Erasing (ED, EL, ECH) fills in the current background, not the default one.
  bool erasesInBackground = false;
  // The terminal erases a number of cells from the cursor on (ECH).
  bool erasesCharacters = false;
};

// How to draw on a terminal with `caps`; `linuxConsole`: it is one of Linux's
// own virtual consoles.
RenderOptions ChooseRenderOptions(const Capabilities& caps, bool linuxConsole);

// The OSC 4 settings that make the terminal's sixteen colours the PC colours
// that the ANSI modes (Bold, Bright) reach them as: ANSI red (1) is PC red, ANSI
// yellow (3) PC brown, and so on.
std::string PcPaletteSettings();

class Renderer {
 public:
  explicit Renderer(TerminalSize size, RenderOptions options = {});

  // A new terminal size; a change redraws the whole screen at the next frame.
  void Resize(TerminalSize size);
  // The terminal's contents are no longer known: redraw the whole screen.
  void Invalidate();
  // The bytes that bring the terminal from what it shows to `frame`. A
  // terminal too small for the screen gets a one-line notice instead, until
  // it is resized.
  std::string Render(const screen::Frame& frame);
  // The bytes that give the terminal back to its user after the last frame:
  // default colours, the cursor visible where the model's cursor stands.
  std::string Restore() const;
  // Whether Restore leaves the cursor past a row's start, where whatever
  // follows the program would be glued to the screen's last row.
  bool RestoreLeavesMidLine() const { return !noticeShown_ && hasShown_ && shown_.cursorX != 1; }

  TerminalSize Size() const { return size_; }
  // The words of the too-small notice, {cols} and {rows} in them; empty for
  // the English ones.
  void SetNotice(std::u32string_view text) { noticeText_ = text; }
  // The terminal is too small: frames bring the notice, not the screen.
  bool ShowsNotice() const { return TooSmall(); }
  // The last frame rendered.
  const screen::Frame& Shown() const { return shown_; }
  bool HasShown() const { return hasShown_; }

 private:
  // A cell's colours: the terminal's own, or an attribute's.
  struct Colours {
    bool own = true;
    std::uint8_t attr = screen::StartAttribute;
    friend bool operator==(const Colours&, const Colours&) = default;
  };

  // Where the terminal's cursor is (in screen coordinates) and what colours
  // it writes in.
  struct Pen {
    bool placed = false;  // false: the cursor position is not known
    int x = 1;
    int y = 1;
    std::optional<Colours> colours;  // none: not known
  };

  // The 80 cells of one row of a frame.
  using Row = const screen::Cell*;

  static Colours ColoursOf(const screen::Cell& cell);
  static bool LooksSame(const screen::Cell& a, const screen::Cell& b);
  static int WidthAt(Row row, int x);

  bool TooSmall() const;
  int VisibleRows() const;
  int OffsetX() const;
  int OffsetY() const;
  std::string Notice() const;
  std::string Repaint(const screen::Frame& frame, Pen& pen) const;
  Colours EraseColours(const screen::Frame& frame) const;
  std::size_t DrawChanges(const screen::Frame& frame, const screen::Frame* base,
                          const screen::Cell& erased, Pen& pen, std::string& out) const;
  std::size_t DrawRow(Row row, int y, Row base, const screen::Cell& erased, Pen& pen,
                      std::string& out) const;
  static bool Differs(Row row, int x, Row base, const screen::Cell& erased);
  int BlankRun(Row row, int x, Row base, const screen::Cell& erased) const;
  void EraseRun(Row row, int x, int y, int length, Pen& pen, std::string& out) const;
  void DrawCell(Row row, int x, int y, Pen& pen, std::string& out) const;
  void MoveTo(Row row, int x, int y, Pen& pen, std::string& out) const;
  bool FillGap(Row row, int x, const Pen& pen, std::string& out) const;
  void AppendPosition(int x, int y, std::string& out) const;
  void PlaceCursor(const screen::Frame& frame, std::string& out);
  void ScrollToCursorRow(std::string& out) const;
  void SetColours(Colours colours, Pen& pen, std::string& out) const;
  void AppendColourParts(Colours colours, std::optional<Colours> from, std::string& out) const;

  TerminalSize size_;
  RenderOptions options_;
  bool valid_ = false;  // false: the next frame clears and redraws everything
  bool noticeShown_ = false;
  bool hasShown_ = false;
  std::u32string noticeText_;
  screen::Frame shown_;
  Pen pen_;
  std::optional<bool> cursorVisible_;
};

}  // namespace terminal
