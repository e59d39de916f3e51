#include "screenkit/terminal/render.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "screenkit/text.h"

namespace terminal {
namespace {

constexpr std::string_view Home = "\x1b[H";
constexpr std::string_view EraseDisplay = "\x1b[2J";
constexpr std::string_view EraseLine = "\x1b[K";
constexpr std::string_view HideCursor = "\x1b[?25l";
constexpr std::string_view ShowCursor = "\x1b[?25h";
constexpr std::string_view DefaultColours = "\x1b[0m";
constexpr char32_t Substitute = U'\uFFFD';

// PC colour number (bits of the attribute) to ANSI colour number.
constexpr std::array<int, 8> AnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

// The sixteen colours of the PC text palette.
constexpr std::array<Rgb, 16> PcPalette = {{
    {0, 0, 0},
    {0, 0, 170},
    {0, 170, 0},
    {0, 170, 170},
    {170, 0, 0},
    {170, 0, 170},
    {170, 85, 0},
    {170, 170, 170},
    {85, 85, 85},
    {85, 85, 255},
    {85, 255, 85},
    {85, 255, 255},
    {255, 85, 85},
    {255, 85, 255},
    {255, 255, 85},
    {255, 255, 255},
}};

// Colours 16-255 of the 256: a 6 x 6 x 6 cube, then 24 greys. (Colours 0-15
// are the ones a theme changes, so they are never used.)
constexpr int FirstFixedColour = 16;
constexpr int FirstGrey = 232;
constexpr int LastColour = 255;

constexpr Rgb FixedColour(int n) {
  if (n >= FirstGrey) {
    const int grey = 8 + 10 * (n - FirstGrey);
    return {grey, grey, grey};
  }
  const int i = n - FirstFixedColour;
  const auto level = [](int step) { return step == 0 ? 0 : 55 + 40 * step; };
  return {level(i / 36), level(i / 6 % 6), level(i % 6)};
}

constexpr int Nearest256(Rgb c) {
  int best = FirstFixedColour;
  int bestDistance = -1;
  for (int n = FirstFixedColour; n <= LastColour; ++n) {
    const Rgb f = FixedColour(n);
    const int distance =
        (f.r - c.r) * (f.r - c.r) + (f.g - c.g) * (f.g - c.g) + (f.b - c.b) * (f.b - c.b);
    if (bestDistance < 0 || distance < bestDistance) {
      best = n;
      bestDistance = distance;
    }
  }
  return best;
}

constexpr std::array<int, 16> PcColourIn256 = [] {
  std::array<int, 16> table{};
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = Nearest256(PcPalette[i]);
  return table;
}();

int Foreground(std::uint8_t attr) {
  return attr & 0x0F;
}
int Background(std::uint8_t attr) {
  return (attr >> 4) & 0x07;
}
bool Blinks(std::uint8_t attr) {
  return (attr & 0x80) != 0;
}

bool IsPlainBlank(const screen::Cell& cell) {
  return cell.ch == U' ' && !cell.continuation && !cell.HasMarks();
}

void AppendNumber(int n, std::string& out) {
  out += std::to_string(n);
}

void AppendParameter(std::string_view parameter, std::string& params) {
  if (!params.empty()) params += ';';
  params += parameter;
}

// The parameters that select PC colour `colour` as foreground (`base` 38,
// ANSI 30) or background (48, ANSI 40), outside the ANSI modes' bright forms.
std::string ColourParameter(ColourMode mode, int base, int colour) {
  std::string out;
  if (mode == ColourMode::Indexed || mode == ColourMode::Direct) {
    AppendNumber(base + 8, out);
    if (mode == ColourMode::Indexed) {
      out += ";5;";
      AppendNumber(PcColourIn256[static_cast<std::size_t>(colour)], out);
    } else {
      const Rgb rgb = PcPalette[static_cast<std::size_t>(colour)];
      out +=
          ";2;" + std::to_string(rgb.r) + ';' + std::to_string(rgb.g) + ';' + std::to_string(rgb.b);
    }
    return out;
  }
  const bool bright = colour >= 8 && mode == ColourMode::Bright;
  AppendNumber((bright ? base + 60 : base) + AnsiColour[static_cast<std::size_t>(colour & 7)], out);
  return out;
}

std::size_t Digits(int n) {
  return std::to_string(n).size();
}

}  // namespace

RenderOptions ChooseRenderOptions(const Capabilities& caps, bool linuxConsole) {
  RenderOptions options;
  options.erasesInBackground = caps.erasesInBackground;
  options.erasesCharacters = caps.erasesCharacters;
  // The console's own palette is the PC's, and it shows bright colours as
  // bold, also when reached from elsewhere under its own terminfo entry.
  if (linuxConsole) {
    options.colours = ColourMode::Bold;
  } else if (caps.directColour) {
    options.colours = ColourMode::Direct;
  } else if (caps.colours >= 256) {
    options.colours = ColourMode::Indexed;
  } else if (!caps.brightForegrounds && caps.consolePalette) {
    options.colours = ColourMode::Bold;
  } else {
    options.colours = ColourMode::Bright;
  }
  return options;
}

std::string PcPaletteSettings() {
  std::string out;
  const auto hex = [](int value) {
    constexpr std::string_view Digits = "0123456789abcdef";
    return std::string{Digits[static_cast<std::size_t>(value >> 4)],
                       Digits[static_cast<std::size_t>(value & 15)]};
  };
  for (std::size_t pc = 0; pc < PcPalette.size(); ++pc) {
    const int ansi = AnsiColour[pc & 7] + (pc >= 8 ? 8 : 0);
    const Rgb rgb = PcPalette[pc];
    out += "\x1b]4;" + std::to_string(ansi) + ";rgb:" + hex(rgb.r) + '/' + hex(rgb.g) + '/' +
           hex(rgb.b) + '\a';
  }
  return out;
}

Renderer::Renderer(TerminalSize size, RenderOptions options) : size_(size), options_(options) {}

void Renderer::Resize(TerminalSize size) {
  if (size == size_) return;
  size_ = size;
  Invalidate();
}

void Renderer::Invalidate() {
  valid_ = false;
  noticeShown_ = false;
  cursorVisible_.reset();
}

bool Renderer::TooSmall() const {
  return size_.columns < MinimumColumns || size_.rows < MinimumRows;
}
int Renderer::VisibleRows() const {
  return std::min(screen::Rows, size_.rows);
}
// A larger terminal shows the screen in its middle.
int Renderer::OffsetX() const {
  return std::max(0, (size_.columns - screen::Columns) / 2);
}
int Renderer::OffsetY() const {
  return std::max(0, (size_.rows - screen::Rows) / 2);
}

Renderer::Colours Renderer::ColoursOf(const screen::Cell& cell) {
  if (cell.ownColours) return Colours{};
  return Colours{false, cell.attr};
}

// Whether the terminal shows the two cells alike: blanks differ only in
// their background.
bool Renderer::LooksSame(const screen::Cell& a, const screen::Cell& b) {
  if (!IsPlainBlank(a) || !IsPlainBlank(b)) return a == b;
  if (a.ownColours || b.ownColours) return a.ownColours == b.ownColours;
  return Background(a.attr) == Background(b.attr);
}

// How many columns cell `x` of `row` is drawn in: 2 for a wide character
// with its continuation, 1 for every other (a continuation is drawn with its
// wide character, or as a blank when it has none).
int Renderer::WidthAt(Row row, int x) {
  if (x >= screen::Columns || !row[x].continuation) return 1;
  return text::ColumnWidth(text::GlyphFor(row[x - 1].ch)) == 2 ? 2 : 1;
}

namespace {

// The continuation of a wide character is drawn with it.
bool IsDrawnWithLeft(const screen::Cell* row, int x) {
  return row[x - 1].continuation && x > 1 && text::ColumnWidth(text::GlyphFor(row[x - 2].ch)) == 2;
}

// What a cell is drawn as: its glyph and marks, or the substitute where the
// terminal cannot show its character in the cells the screen gives it.
void AppendGlyph(const screen::Cell* row, int x, int width, std::string& out) {
  const screen::Cell& cell = row[x - 1];
  if (cell.continuation) {
    out += ' ';
    return;
  }
  const char32_t glyph = text::GlyphFor(cell.ch);
  text::AppendUtf8(text::ColumnWidth(glyph) == width ? glyph : Substitute, out);
  for (char32_t mark : cell.marks) {
    if (mark == 0) break;
    text::AppendUtf8(mark, out);
  }
}

}  // namespace

std::string Renderer::Render(const screen::Frame& frame) {
  std::string out;
  if (TooSmall()) {
    if (!noticeShown_) out = Notice();
    noticeShown_ = true;
    cursorVisible_ = false;
    valid_ = false;
  } else if (!valid_) {
    out = Repaint(frame, pen_);
  } else {
    Pen pen = pen_;
    const std::size_t changed = DrawChanges(frame, &shown_, screen::Cell{}, pen, out);
    const auto visibleCells = static_cast<std::size_t>(screen::Columns * VisibleRows());
    if (changed * 4 > visibleCells) {
      // Much of the screen changed: erasing first may well cost less.
      Pen fullPen;
      std::string full = Repaint(frame, fullPen);
      if (full.size() < out.size()) {
        out = std::move(full);
        pen = fullPen;
      }
    }
    pen_ = pen;
  }
  if (!TooSmall()) {
    PlaceCursor(frame, out);
    valid_ = true;
  }
  shown_ = frame;
  hasShown_ = true;
  return out;
}

// The notice a terminal too small for the screen shows, in its own colours.
std::string Renderer::Notice() const {
  std::string out(DefaultColours);
  out += Home;
  out += EraseDisplay;
  const std::u32string columns = text::FromUtf8(std::to_string(size_.columns));
  const std::u32string rows = text::FromUtf8(std::to_string(size_.rows));
  std::u32string notice =
      noticeText_.empty()
          ? U"The screen needs " + text::FromUtf8(std::to_string(MinimumColumns)) + U" x " +
                text::FromUtf8(std::to_string(MinimumRows)) + U"; this window is " + columns +
                U" x " + rows + U"."
          : noticeText_;
  for (const auto& [placeholder, value] :
       {std::pair{std::u32string_view(U"{cols}"), &columns}, std::pair{std::u32string_view(U"{rows}"), &rows}}) {
    if (const std::size_t at = notice.find(placeholder); at != notice.npos)
      notice.replace(at, placeholder.size(), *value);
  }
  // Short of the last column, where terminals differ on what the cursor
  // does; cut between characters, by the columns they take.
  int room = std::max(size_.columns - 1, 0);
  std::size_t keep = 0;
  for (; keep < notice.size(); ++keep) {
    room -= std::max(text::ColumnWidth(notice[keep]), 0);
    if (room < 0) break;
  }
  notice.resize(keep);
  out += text::ToUtf8(notice);
  out += HideCursor;
  return out;
}

// The whole screen: erased to the colours of most of its blanks where the
// terminal erases in the current background, then every cell that differs.
std::string Renderer::Repaint(const screen::Frame& frame, Pen& pen) const {
  std::string out;
  pen = Pen{};
  const Colours erase = EraseColours(frame);
  const bool margins = size_.columns > screen::Columns || size_.rows > screen::Rows;
  // Erasing the whole display would colour the margins around the screen.
  SetColours(margins ? Colours{} : erase, pen, out);
  out += Home;
  out += EraseDisplay;
  pen.placed = OffsetX() == 0 && OffsetY() == 0;
  screen::Cell erased;
  if (!erase.own) {
    erased = screen::Cell(U' ', erase.attr);
    if (margins) {
      SetColours(erase, pen, out);
      for (int y = 1; y <= VisibleRows(); ++y) {
        AppendPosition(1, y, out);
        out += "\x1b[" + std::to_string(screen::Columns) + 'X';
      }
      pen = Pen{true, 1, VisibleRows(), erase};
    }
  }
  DrawChanges(frame, nullptr, erased, pen, out);
  return out;
}

// The colours a whole repaint erases to: those of the background most blanks
// have, in the attribute most of them have; the terminal's own colours where
// erasing fills in those alone.
Renderer::Colours Renderer::EraseColours(const screen::Frame& frame) const {
  const bool margins = size_.columns > screen::Columns || size_.rows > screen::Rows;
  if (!options_.erasesInBackground || (margins && !options_.erasesCharacters)) return Colours{};
  // Attributes 0-255, then the terminal's own colours.
  constexpr int Own = 256;
  std::array<int, Own + 1> perAttribute{};
  std::array<int, 9> perBackground{};
  for (int y = 1; y <= VisibleRows(); ++y) {
    for (int x = 1; x <= screen::Columns; ++x) {
      const screen::Cell& cell = frame.At(x, y);
      if (!IsPlainBlank(cell)) continue;
      ++perAttribute[static_cast<std::size_t>(cell.ownColours ? Own : cell.attr)];
      ++perBackground[static_cast<std::size_t>(cell.ownColours ? 8 : Background(cell.attr))];
    }
  }
  const auto background =
      std::max_element(perBackground.begin(), perBackground.end()) - perBackground.begin();
  if (background == 8) return Colours{};
  int best = -1;
  for (int attr = 0; attr < Own; ++attr) {
    if (Background(static_cast<std::uint8_t>(attr)) != background) continue;
    const auto count = perAttribute[static_cast<std::size_t>(attr)];
    if (best < 0 || count > perAttribute[static_cast<std::size_t>(best)]) best = attr;
  }
  return Colours{false, static_cast<std::uint8_t>(best)};
}

// Draws the visible cells of `frame` that differ from `base`, the cells the
// terminal shows now (nullptr: all of them are `erased`). Returns how many
// cells were drawn.
std::size_t Renderer::DrawChanges(const screen::Frame& frame, const screen::Frame* base,
                                  const screen::Cell& erased, Pen& pen, std::string& out) const {
  std::size_t changed = 0;
  for (int y = 1; y <= VisibleRows(); ++y) {
    changed +=
        DrawRow(&frame.At(1, y), y, base == nullptr ? nullptr : &base->At(1, y), erased, pen, out);
  }
  return changed;
}

// Draws the cells of the model row `row` that differ from `base`, or that
// look different from `erased` when `base` is nullptr, on row `y`.
std::size_t Renderer::DrawRow(Row row, int y, Row base, const screen::Cell& erased, Pen& pen,
                              std::string& out) const {
  std::size_t changed = 0;
  for (int x = 1; x <= screen::Columns;) {
    if (IsDrawnWithLeft(row, x)) {
      ++x;
      continue;
    }
    const int width = WidthAt(row, x);
    if (!Differs(row, x, base, erased) && (width == 1 || !Differs(row, x + 1, base, erased))) {
      x += width;
      continue;
    }
    if (const int run = BlankRun(row, x, base, erased); run > 0) {
      EraseRun(row, x, y, run, pen, out);
      changed += static_cast<std::size_t>(run);
      x += run;
      continue;
    }
    DrawCell(row, x, y, pen, out);
    changed += static_cast<std::size_t>(width);
    x += width;
  }
  return changed;
}

// Whether cell `x` of `row` must be drawn over `base`, or over `erased` when
// `base` is nullptr. (What a terminal keeps as the foreground of an erased
// blank varies, and nothing shows it; a frame already drawn is known to the
// last detail.)
bool Renderer::Differs(Row row, int x, Row base, const screen::Cell& erased) {
  return base == nullptr ? !LooksSame(row[x - 1], erased) : row[x - 1] != base[x - 1];
}

// The length of the run of changed blanks alike from `x` on, where erasing them costs
// fewer bytes than writing them; 0 otherwise.
int Renderer::BlankRun(Row row, int x, Row base, const screen::Cell& erased) const {
  if (!options_.erasesInBackground || !options_.erasesCharacters) return 0;
  if (!IsPlainBlank(row[x - 1])) return 0;
  int end = x;
  while (end < screen::Columns && LooksSame(row[end], row[x - 1]) &&
         Differs(row, end + 1, base, erased)) {
    ++end;
  }
  const int length = end - x + 1;
  // An erase, then a move past the run.
  const auto cost = 2 * (3 + Digits(length));
  return static_cast<std::size_t>(length) > cost ? length : 0;
}

// Erases `length` cells from (x, y) in the colours of the first; the cursor
// stays where the erase began.
void Renderer::EraseRun(Row row, int x, int y, int length, Pen& pen, std::string& out) const {
  MoveTo(row, x, y, pen, out);
  SetColours(ColoursOf(row[x - 1]), pen, out);
  const bool toLineEnd = x + length - 1 == screen::Columns && size_.columns == screen::Columns;
  if (toLineEnd) {
    out += EraseLine;
  } else {
    out += "\x1b[" + std::to_string(length) + 'X';
  }
}

// Draws cell `x` of the model row `row` on row `y`.
void Renderer::DrawCell(Row row, int x, int y, Pen& pen, std::string& out) const {
  const screen::Cell& cell = row[x - 1];
  const int width = WidthAt(row, x);
  MoveTo(row, x, y, pen, out);
  SetColours(ColoursOf(cell), pen, out);
  AppendGlyph(row, x, width, out);
  // Terminals' tables of wide and combining characters may differ from ours,
  // and in the last column the cursor stays put, waiting to wrap, in a way
  // that terminals do not agree on: in either case its position is not known
  // until the next move.
  if (width == 2 || cell.HasMarks() || x + OffsetX() == size_.columns) {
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
  } else if (pen.placed && x == 1 && y == pen.y + 1 && OffsetX() == 0) {
    out += "\r\n";
  } else {
    AppendPosition(x, y, out);
  }
  pen.placed = true;
  pen.x = x;
  pen.y = y;
}

// Moves right over unchanged cells by writing them again, when they are
// plain cells in the pen's colours and that costs no more than a cursor move.
bool Renderer::FillGap(Row row, int x, const Pen& pen, std::string& out) const {
  constexpr std::size_t MoveCost = 4;
  if (pen.x < 1) return false;
  std::string glyphs;
  for (int gx = pen.x; gx < x; ++gx) {
    const screen::Cell& cell = row[gx - 1];
    if (!pen.colours || ColoursOf(cell) != *pen.colours || cell.continuation || cell.HasMarks() ||
        WidthAt(row, gx) != 1) {
      return false;
    }
    AppendGlyph(row, gx, 1, glyphs);
    if (glyphs.size() > MoveCost) return false;
  }
  out += glyphs;
  return true;
}

// An absolute cursor move to screen cell (x, y), in the shortest form.
void Renderer::AppendPosition(int x, int y, std::string& out) const {
  const int column = x + OffsetX();
  const int line = y + OffsetY();
  out += "\x1b[";
  if (line != 1 || column != 1) AppendNumber(line, out);
  if (column != 1) {
    out += ';';
    AppendNumber(column, out);
  }
  out += 'H';
}

// Leaves the terminal's cursor where the model's is. It is hidden where the
// terminal cannot show that cell, and on a cell whose foreground and
// background are one colour, where the PC's cursor cannot be seen either.
void Renderer::PlaceCursor(const screen::Frame& frame, std::string& out) {
  const bool onScreen = frame.cursorY <= VisibleRows();
  bool visible = onScreen;
  if (onScreen) {
    MoveTo(&frame.At(1, frame.cursorY), frame.cursorX, frame.cursorY, pen_, out);
    const screen::Cell& cell = frame.At(frame.cursorX, frame.cursorY);
    visible = cell.ownColours || Foreground(cell.attr) != Background(cell.attr);
  }
  if (cursorVisible_ != visible) {
    out += visible ? ShowCursor : HideCursor;
    cursorVisible_ = visible;
  }
}

void Renderer::SetColours(Colours colours, Pen& pen, std::string& out) const {
  if (pen.colours == colours) return;
  const std::optional<Colours> from = pen.colours;
  pen.colours = colours;
  if (colours.own) {
    out += DefaultColours;
    return;
  }
  out += "\x1b[";
  AppendColourParts(colours, from, out);
  out += 'm';
}

// The SGR parameters that turn `from` (none: not known) into `colours`: only
// the parts that change, unless blinking or bold must end, which only a reset
// does on every terminal.
void Renderer::AppendColourParts(Colours colours, std::optional<Colours> from,
                                 std::string& out) const {
  const ColourMode mode = options_.colours;
  const bool bold = mode == ColourMode::Bold;
  const std::uint8_t attr = colours.attr;
  // The attribute the terminal draws in now, when the new one is reached
  // from it by changes alone.
  std::optional<std::uint8_t> was;
  if (from && !from->own) {
    const bool endsBlink = Blinks(from->attr) && !Blinks(attr);
    const bool endsBold = bold && Foreground(from->attr) >= 8 && Foreground(attr) < 8;
    if (!endsBlink && !endsBold) was = from->attr;
  }
  std::string params;
  // A reset leaves the terminal's own colours, so after them none is needed.
  if (!was && !(from && from->own)) params = "0";
  const int foreground = Foreground(attr);
  if (bold && foreground >= 8 && (!was || Foreground(*was) < 8)) AppendParameter("1", params);
  const int mask = bold ? 7 : 15;  // bold carries the brightness
  if (!was || (foreground & mask) != (Foreground(*was) & mask)) {
    AppendParameter(ColourParameter(mode, 30, foreground), params);
  }
  if (!was || Background(attr) != Background(*was)) {
    AppendParameter(ColourParameter(mode, 40, Background(attr)), params);
  }
  if (Blinks(attr) && (!was || !Blinks(*was))) AppendParameter("5", params);
  out += params;
}

std::string Renderer::Restore() const {
  std::string out(DefaultColours);
  if (noticeShown_) {
    out += "\r\n";
  } else if (hasShown_) {
    // A cursor at the screen's left edge goes to the terminal's, where the
    // shell's next line begins.
    const int x = shown_.cursorX;
    const int column = x == 1 ? 1 - OffsetX() : x;
    if (shown_.cursorY > VisibleRows()) {
      ScrollToCursorRow(out);
      AppendPosition(column, VisibleRows(), out);
    } else if (!pen_.placed || pen_.x != column || pen_.y != shown_.cursorY) {
      AppendPosition(column, shown_.cursorY, out);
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
  AppendPosition(1, last, out);
  for (int y = last + 1; y <= shown_.cursorY; ++y) {
    out += "\r\n";
    Pen pen{true, 1 - OffsetX(), last, Colours{}};
    DrawRow(&shown_.At(1, y), last, nullptr, screen::Cell{}, pen, out);
    // The next line scrolled in must be blank in the default colours.
    SetColours(Colours{}, pen, out);
  }
}

}  // namespace terminal
