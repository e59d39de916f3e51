// Output to the real terminal: the screen model in, the escape-sequence bytes
// of one frame out. Pure, so that it can be tested without a terminal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "screenkit/screen.h"

namespace terminal {

// Frames are written by difference with what the terminal already shows.

struct TerminalSize {
  int columns = screen::Columns;
  int rows = screen::Rows;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

class Renderer {
 public:
  // `linuxConsole`: the console lacks SGR 90-97, so bright colours are bold.
  explicit Renderer(TerminalSize size, bool linuxConsole = false);

  // A new terminal size; a change redraws the whole screen at the next frame.
  void Resize(TerminalSize size);
  // The terminal's contents are no longer known: redraw the whole screen.
  void Invalidate();
  // The bytes that bring the terminal from what it shows to `frame`.
  std::string Render(const screen::Frame& frame);
  // The bytes that give the terminal back to its user after the last frame:
  // default colours, the cursor visible where the model's cursor stands.
  std::string Restore() const;

  TerminalSize Size() const { return size_; }
  // The last frame rendered.
  const screen::Frame& Shown() const { return shown_; }
  bool HasShown() const { return hasShown_; }

 private:
  // Where the terminal's cursor is and what SGR state it writes with.
  struct Pen {
    bool placed = false;  // false: the cursor position is not known
    int x = 1;
    int y = 1;
    int attr = -1;  // attribute the current SGR draws; -1: not known
  };

  // The 80 cells of one row of a frame.
  using Row = const screen::Cell*;

  int VisibleColumns() const;
  int VisibleRows() const;
  std::size_t DrawChanges(const screen::Frame& frame, const screen::Frame& base, Pen& pen,
                          std::string& out) const;
  void DrawCell(Row row, int x, int y, Pen& pen, std::string& out) const;
  void MoveTo(Row row, int x, int y, Pen& pen, std::string& out) const;
  bool FillGap(Row row, int x, const Pen& pen, std::string& out) const;
  void PlaceCursor(const screen::Frame& frame, std::string& out);
  void ScrollToCursorRow(std::string& out) const;
  void AppendSgr(int attr, std::string& out) const;

  TerminalSize size_;
  bool linuxConsole_;
  bool valid_ = false;  // false: the next frame clears and redraws everything
  bool hasShown_ = false;
  screen::Frame shown_;
  Pen pen_;
  std::optional<bool> cursorVisible_;
};

}  // namespace terminal
