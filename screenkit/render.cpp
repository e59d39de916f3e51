#include "screenkit/render.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "screenkit/text.h"

namespace terminal {
namespace {

constexpr std::string_view ClearScreen = "\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view HideCursor = "\x1b[?25l";
constexpr std::string_view ShowCursor = "\x1b[?25h";
constexpr std::string_view DefaultColours = "\x1b[0m";
constexpr char32_t Substitute = U'\uFFFD';

// PC colour number (bits of the attribute) to ANSI colour number.
constexpr std::array<int, 8> AnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

char32_t GlyphOf(const screen::Cell& cell) {
  const char32_t glyph = text::GlyphFor(cell.ch);
  return text::ColumnWidth(glyph) == 1 ? glyph : Substitute;
}

void AppendNumber(int n, std::string& out) {
  out += std::to_string(n);
}

// An absolute cursor move, in the shortest form.
void AppendCursorPosition(int x, int y, std::string& out) {
  out += "\x1b[";
  if (y != 1 || x != 1) AppendNumber(y, out);
  if (x != 1) {
    out += ';';
    AppendNumber(x, out);
  }
  out += 'H';
}

}  // namespace

Renderer::Renderer(TerminalSize size, bool linuxConsole)
    : size_(size), linuxConsole_(linuxConsole) {}

void Renderer::Resize(TerminalSize size) {
  if (size == size_) return;
  size_ = size;
  Invalidate();
}

void Renderer::Invalidate() {
  valid_ = false;
  cursorVisible_.reset();
}

int Renderer::VisibleColumns() const {
  return std::min(screen::Columns, size_.columns);
}
int Renderer::VisibleRows() const {
  return std::min(screen::Rows, size_.rows);
}

std::string Renderer::Render(const screen::Frame& frame) {
  std::string out;
  const screen::Frame blank{};
  // After a clear the terminal shows a blank screen in its default colours,
  // which is what a blank cell in the start attribute looks like.
  const Pen cleared{true, 1, 1, screen::StartAttribute};
  if (!valid_) {
    out = ClearScreen;
    pen_ = cleared;
    DrawChanges(frame, blank, pen_, out);
  } else {
    Pen pen = pen_;
    const std::size_t changed = DrawChanges(frame, shown_, pen, out);
    const auto visibleCells = static_cast<std::size_t>(VisibleColumns() * VisibleRows());
    if (changed * 2 > visibleCells) {
      // Most of the screen changed: clearing first may well cost less.
      std::string full(ClearScreen);
      Pen fullPen = cleared;
      DrawChanges(frame, blank, fullPen, full);
      if (full.size() < out.size()) {
        out = std::move(full);
        pen = fullPen;
      }
    }
    pen_ = pen;
  }
  PlaceCursor(frame, out);
  shown_ = frame;
  hasShown_ = true;
  valid_ = true;
  return out;
}

// Draws the visible cells of `frame` that differ from `base`, the cells the
// terminal shows now. Returns how many cells were drawn.
std::size_t Renderer::DrawChanges(const screen::Frame& frame, const screen::Frame& base, Pen& pen,
                                  std::string& out) const {
  std::size_t changed = 0;
  for (int y = 1; y <= VisibleRows(); ++y) {
    const Row row = &frame.At(1, y);
    for (int x = 1; x <= VisibleColumns(); ++x) {
      if (frame.At(x, y) == base.At(x, y)) continue;
      DrawCell(row, x, y, pen, out);
      ++changed;
    }
  }
  return changed;
}

// Draws cell `x` of the model row `row` at column `x` of terminal row `y`.
void Renderer::DrawCell(Row row, int x, int y, Pen& pen, std::string& out) const {
  const screen::Cell& cell = row[x - 1];
  MoveTo(row, x, y, pen, out);
  if (pen.attr != cell.attr) {
    AppendSgr(cell.attr, out);
    pen.attr = cell.attr;
  }
  text::AppendUtf8(GlyphOf(cell), out);
  // In the last column the cursor stays put, waiting to wrap, in a way that
  // terminals do not agree on: its position is not known until the next move.
  if (x == VisibleColumns()) {
    pen.placed = false;
  } else {
    pen.x = x + 1;
  }
}

// Moves the terminal's cursor to (x, y) in the fewest bytes. `row` is what the
// terminal shows on row y, for moving right by writing cells again.
void Renderer::MoveTo(Row row, int x, int y, Pen& pen, std::string& out) const {
  if (pen.placed && pen.y == y && pen.x == x) return;
  if (pen.placed && pen.y == y && x > pen.x) {
    if (!FillGap(row, x, pen, out)) {
      out += "\x1b[";
      if (x - pen.x > 1) AppendNumber(x - pen.x, out);
      out += 'C';
    }
  } else if (pen.placed && pen.y == y && pen.x - x <= 3) {
    out.append(static_cast<std::size_t>(pen.x - x), '\b');
  } else if (pen.placed && x == 1 && y == pen.y + 1) {
    out += "\r\n";
  } else {
    AppendCursorPosition(x, y, out);
  }
  pen.placed = true;
  pen.x = x;
  pen.y = y;
}

// Moves right over unchanged cells by writing them again, when they are in
// the pen's colours and that costs no more than a cursor move.
bool Renderer::FillGap(Row row, int x, const Pen& pen, std::string& out) const {
  constexpr std::size_t MoveCost = 4;
  std::string glyphs;
  for (int gx = pen.x; gx < x; ++gx) {
    const screen::Cell& cell = row[gx - 1];
    if (cell.attr != pen.attr) return false;
    text::AppendUtf8(GlyphOf(cell), glyphs);
    if (glyphs.size() > MoveCost) return false;
  }
  out += glyphs;
  return true;
}

// Leaves the terminal's cursor where the model's is, or hides it where the
// terminal cannot show that cell.
void Renderer::PlaceCursor(const screen::Frame& frame, std::string& out) {
  const bool visible = frame.cursorX <= VisibleColumns() && frame.cursorY <= VisibleRows();
  if (visible) MoveTo(&frame.At(1, frame.cursorY), frame.cursorX, frame.cursorY, pen_, out);
  if (cursorVisible_ != visible) {
    out += visible ? ShowCursor : HideCursor;
    cursorVisible_ = visible;
  }
}

void Renderer::AppendSgr(int attr, std::string& out) const {
  if (attr == screen::StartAttribute) {
    out += DefaultColours;
    return;
  }
  const int foreground = attr & 0x0F;
  const int background = (attr >> 4) & 0x07;
  out += "\x1b[0;";
  if (foreground < 8) {
    AppendNumber(30 + AnsiColour[foreground], out);
  } else if (linuxConsole_) {
    out += "1;";
    AppendNumber(30 + AnsiColour[foreground - 8], out);
  } else {
    AppendNumber(90 + AnsiColour[foreground - 8], out);
  }
  out += ';';
  AppendNumber(40 + AnsiColour[background], out);
  if ((attr & 0x80) != 0) out += ";5";
  out += 'm';
}

std::string Renderer::Restore() const {
  std::string out(DefaultColours);
  if (hasShown_) {
    const int x = std::min(shown_.cursorX, VisibleColumns());
    if (shown_.cursorY > VisibleRows()) {
      ScrollToCursorRow(out);
      AppendCursorPosition(x, VisibleRows(), out);
    } else if (!pen_.placed || pen_.x != x || pen_.y != shown_.cursorY) {
      AppendCursorPosition(x, shown_.cursorY, out);
    }
  }
  out += ShowCursor;
  return out;
}

// The model's cursor stands below the terminal's last row: scrolls up until
// its row is the last one, drawing the model rows that come into view, so that
// whatever follows the program starts where the model's cursor is.
void Renderer::ScrollToCursorRow(std::string& out) const {
  const int last = VisibleRows();
  AppendCursorPosition(1, last, out);
  for (int y = last + 1; y <= shown_.cursorY; ++y) {
    out += "\r\n";
    Pen pen{true, 1, last, screen::StartAttribute};
    const Row row = &shown_.At(1, y);
    for (int x = 1; x <= VisibleColumns(); ++x) {
      if (row[x - 1] != screen::Cell{}) DrawCell(row, x, last, pen, out);
    }
    // The next line scrolled in must be blank in the default colours.
    if (pen.attr != screen::StartAttribute) out += DefaultColours;
  }
}

}  // namespace terminal
