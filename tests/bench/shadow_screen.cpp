/*
 * Keeps a model of a terminal's screen by interpreting the bytes written to it, and prices the
 * cheapest erase-first repaint of what it shows. Feed hands the stream piece by piece to Step,
 * which passes printable characters to Put and controls and escape sequences to their handlers;
 * these change the cells, the cursor and the pen that later writes draw with. EraseFirstBytes
 * changes nothing: it walks the cells with a pen of its own and adds up bytes. Columns and rows
 * count from 1, and colour -1 is the terminal's default.
 */
#include "bench/shadow_screen.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace shadow {
namespace {

using Attr = ShadowScreen::Attr;

// An empty item counts as 0, so ";5" gives 0 and 5, while empty parameters give an empty list,
// which Sgr takes as a reset.
std::vector<int> Numbers(std::string_view params) {
  std::vector<int> numbers;
  std::istringstream in{std::string(params)};
  for (std::string item; std::getline(in, item, ';');)
    numbers.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
  return numbers;
}

std::size_t Digits(int n) {
  return std::to_string(n).size();
}

// ESC [ the parameters m.
std::size_t SgrBytes(const std::vector<int>& params) {
  std::size_t bytes = 3;
  for (std::size_t i = 0; i < params.size(); ++i)
    bytes += Digits(params[i]) + (i > 0 ? 1 : 0);
  return bytes;
}

// Takes colours 0 to 15; callers handle the default, -1, themselves. Background 12 is in the
// bright half, so it gives 100 + 4 = 104.
int ColourParameter(int colour, bool background) {
  const int base = colour < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
  return base + colour % 8;
}

// The cheaper of a reset followed by all of `to`, and only what changes.
std::size_t ChangeBytes(const Attr& from, const Attr& to) {
  // After a reset the defaults already hold, so only what departs from them is added: plain text
  // on background 4 is "0;44", 7 bytes with ESC [ and m.
  std::vector<int> reset{0};
  if (to.bold) reset.push_back(1);
  if (to.blink) reset.push_back(5);
  if (to.foreground >= 0) reset.push_back(ColourParameter(to.foreground, false));
  if (to.background >= 0) reset.push_back(ColourParameter(to.background, true));
  // Equal attributes would leave this empty and still cost 3 bytes, so callers ask only when
  // something has to change.
  std::vector<int> change;
  if (from.bold != to.bold) change.push_back(to.bold ? 1 : 22);
  if (from.blink != to.blink) change.push_back(to.blink ? 5 : 25);
  if (from.foreground != to.foreground)
    change.push_back(to.foreground < 0 ? 39 : ColourParameter(to.foreground, false));
  if (from.background != to.background)
    change.push_back(to.background < 0 ? 49 : ColourParameter(to.background, true));
  return std::min(SgrBytes(reset), SgrBytes(change));
}

// Column 1 and the home position can be left out of the sequence: (12, 5) takes ESC [ 5 ; 12 H, 7
// bytes, but (1, 5) only 4.
std::size_t CursorPositionBytes(int x, int y) {
  if (x == 1 && y == 1) return 3;
  return 3 + Digits(y) + (x != 1 ? 1 + Digits(x) : 0);
}

}  // namespace

ShadowScreen::Cell& ShadowScreen::At(int x, int y) {
  return cells_[static_cast<std::size_t>((y - 1) * Columns + (x - 1))];
}

const ShadowScreen::Cell& ShadowScreen::At(int x, int y) const {
  return cells_[static_cast<std::size_t>((y - 1) * Columns + (x - 1))];
}

// A read can end inside a character or sequence. Its first bytes stay in pending_ until the rest
// arrives, so a split between reads does not change the result.
void ShadowScreen::Feed(std::string_view bytes) {
  pending_ += bytes;
  std::size_t i = 0;
  while (i < pending_.size()) {
    const std::size_t used = Step(std::string_view(pending_).substr(i));
    if (used == 0) break;  // the rest comes with the next read
    i += used;
  }
  pending_.erase(0, i);
}

std::string ShadowScreen::Text(int x, int y, int length) const {
  std::string text;
  for (int i = 0; i < length && x + i <= Columns; ++i)
    text += At(x + i, y).glyph;
  return text;
}

// Counts characters rather than bytes by skipping UTF-8 continuation bytes, since each cell holds
// one character. Text stops at the row's end, so a text that would run past it never matches.
bool ShadowScreen::Shows(int x, int y, std::string_view text) const {
  int length = 0;
  for (char c : text)
    length += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return Text(x, y, length) == text;
}

std::size_t ShadowScreen::EraseFirstBytes() const {
  // Colours -1 to 15 map to indices 0 to 16. On a tie max_element takes the first, so the default
  // background wins.
  std::array<int, 17> blanks{};  // by background, the default first
  for (const Cell& cell : cells_) {
    if (cell.glyph == " ") ++blanks[static_cast<std::size_t>(cell.attr.background + 1)];
  }
  const int main =
      static_cast<int>(std::max_element(blanks.begin(), blanks.end()) - blanks.begin()) - 1;
  const Attr erase{-1, main};
  const auto isBlank = [&](const Cell& cell) {
    return cell.glyph == " " && cell.attr.background == main;
  };

  // Differs from every attribute in every part: the terminal's colours
  // before a whole repaint are not known.
  const Attr unknown{-2, -2, true, true};
  // The colour set, the cursor home, the screen erased.
  std::size_t bytes = ChangeBytes(unknown, erase) + 3 + 4;
  struct Pen {
    bool placed;
    int x;
    int y;
    Attr attr;
  };
  // Homing and erasing leave the cursor at (1, 1) in the erase colours, so the walk starts from
  // there.
  Pen pen{true, 1, 1, erase};
  // Adds the cheapest move to (x, y) and puts the pen there. Over a gap of 3 in the main
  // background, three spaces beat the 4 bytes of ESC [ 3 C; in another background spaces would
  // paint the gap wrongly.
  const auto moveTo = [&](int x, int y) {
    if (pen.placed && pen.y == y && pen.x == x) return;
    std::size_t cost = CursorPositionBytes(x, y);
    if (pen.placed && pen.y == y && x > pen.x) {
      const int gap = x - pen.x;  // erased blanks: written again if the colour allows
      cost = std::min<std::size_t>(cost, gap == 1 ? 3 : 3 + Digits(gap));
      if (pen.attr.background == main) cost = std::min<std::size_t>(cost, gap);
    } else if (pen.placed && x == 1 && y == pen.y + 1) {
      cost = 2;  // CR LF
    }
    bytes += cost;
    pen = Pen{true, x, y, pen.attr};
  };
  for (int y = 1; y <= Rows; ++y) {
    for (int x = 1; x <= Columns; ++x) {
      const Cell& cell = At(x, y);
      if (isBlank(cell)) continue;
      moveTo(x, y);
      // A blank shows no foreground, so a matching background is enough and the colour change is
      // saved.
      const bool looksDrawn = cell.attr == pen.attr ||
                              (cell.glyph == " " && cell.attr.background == pen.attr.background);
      if (!looksDrawn) {
        bytes += ChangeBytes(pen.attr, cell.attr);
        pen.attr = cell.attr;
      }
      bytes += cell.glyph.size();
      // Whether the cursor wraps after the last column is not agreed on.
      pen.placed = x < Columns;
      pen.x = x + 1;
    }
  }
  if (cursorShown_) moveTo(std::min(x_, Columns), y_);
  return bytes;
}

// Takes one character or sequence from the front; 0 when it is cut off.
std::size_t ShadowScreen::Step(std::string_view bytes) {
  // A return of 0 makes Feed wait for more bytes; anything complete, even if ignored, must return
  // its length or the stream would stall.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead == 0x1b) return Escape(bytes);
  if (lead < 0x20 || lead == 0x7f) {
    Control(lead);
    return 1;
  }
  const std::size_t length = lead < 0xC0 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (bytes.size() < length) return 0;
  Put(std::string(bytes.substr(0, length)));
  return length;
}

std::size_t ShadowScreen::Escape(std::string_view bytes) {
  if (bytes.size() < 2) return 0;
  const char kind = bytes[1];
  // These sequences carry one more byte, which would otherwise be drawn as a character.
  if (kind == '(' || kind == ')' || kind == '#') return bytes.size() < 3 ? 0 : 3;
  if (kind == ']') {  // a title or the like, up to BEL or ST
    for (std::size_t i = 2; i < bytes.size(); ++i) {
      if (bytes[i] == '\a') return i + 1;
      if (bytes[i] == '\x1b' && i + 1 < bytes.size()) return i + 2;
    }
    return 0;
  }
  if (kind != '[') return 2;
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x40 && b <= 0x7E) {
      Csi(bytes.substr(2, i - 2), static_cast<char>(b));
      return i + 1;
    }
  }
  return 0;
}

void ShadowScreen::Control(unsigned char c) {
  if (c == '\r') x_ = 1;
  if (c == '\n') LineFeed();
  // With a wrap pending x_ is Columns + 1; it counts as the last column, so a backspace lands on
  // the one before it.
  if (c == '\b' && x_ > 1) x_ = std::min(x_, Columns) - 1;
}

// Keeps the column. On the bottom row the screen scrolls up by one and a fresh row comes in below.
void ShadowScreen::LineFeed() {
  if (y_ < Rows) {
    ++y_;
    return;
  }
  std::move(cells_.begin() + Columns, cells_.end(), cells_.begin());
  std::fill(cells_.end() - Columns, cells_.end(), Cell{});
}

// Writing in the last column leaves x_ at Columns + 1, and only the next character wraps. A
// carriage return in between cancels the wrap, so a full bottom row does not scroll by itself.
void ShadowScreen::Put(std::string glyph) {
  if (x_ > Columns) {  // the wrap that a write in the last column left pending
    x_ = 1;
    LineFeed();
  }
  // Copied before glyph is moved into the cell, so that a later repeat sequence has it.
  last_ = glyph;
  At(x_, y_) = Cell{std::move(glyph), pen_};
  ++x_;
}

// The cells from (fromX, fromY) to (toX, toY), in reading order, become
// blanks in the current background.
void ShadowScreen::Erase(int fromX, int fromY, int toX, int toY) {
  const auto index = [](int x, int y) { return (y - 1) * Columns + (x - 1); };
  for (int i = index(fromX, fromY); i <= index(toX, toY); ++i)
    cells_[static_cast<std::size_t>(i)] = Cell{" ", Attr{-1, pen_.background}};
}

void ShadowScreen::Csi(std::string_view params, char final) {
  if (!params.empty() && params[0] == '?') {  // private modes: only the cursor's matters
    if (params == "?25" && (final == 'h' || final == 'l')) cursorShown_ = final == 'h';
    return;
  }
  const std::vector<int> n = Numbers(params);
  // A missing or zero count or position means 1, whereas for the erase modes below a missing
  // parameter means 0.
  const auto number = [&](std::size_t i) { return i < n.size() && n[i] > 0 ? n[i] : 1; };
  const int mode = n.empty() ? 0 : n[0];
  // Moves and erases start from a real column, even while a wrap is pending.
  const int x = std::min(x_, Columns);
  switch (final) {
    case 'H':
    case 'f':
      y_ = std::clamp(number(0), 1, Rows);
      x_ = std::clamp(number(1), 1, Columns);
      break;
    case 'A':
      y_ = std::max(y_ - number(0), 1);
      break;
    case 'B':
      y_ = std::min(y_ + number(0), Rows);
      break;
    case 'C':
      x_ = std::min(x + number(0), Columns);
      break;
    case 'D':
      x_ = std::max(x - number(0), 1);
      break;
    case 'G':
      x_ = std::clamp(number(0), 1, Columns);
      break;
    case 'd':
      y_ = std::clamp(number(0), 1, Rows);
      break;
    case 'J':
      if (mode == 0) Erase(x, y_, Columns, Rows);
      if (mode == 1) Erase(1, 1, x, y_);
      if (mode >= 2) Erase(1, 1, Columns, Rows);
      break;
    case 'K':
      if (mode == 0) Erase(x, y_, Columns, y_);
      if (mode == 1) Erase(1, y_, x, y_);
      if (mode == 2) Erase(1, y_, Columns, y_);
      break;
    case 'X':
      Erase(x, y_, std::min(x + number(0) - 1, Columns), y_);
      break;
    case 'b':
      for (int i = 0; i < number(0) && !last_.empty(); ++i)
        Put(last_);
      break;
    case 'm':
      Sgr(n);
      break;
    default:
      break;  // scrolling regions and the like: not used on these screens
  }
}

// Parameters apply from left to right, so "0;1;44" first clears the pen and then sets bold and
// background 4.
void ShadowScreen::Sgr(const std::vector<int>& n) {
  if (n.empty()) pen_ = Attr{};
  for (std::size_t i = 0; i < n.size(); ++i) {
    const int p = n[i];
    if (p == 0) pen_ = Attr{};
    if (p == 1) pen_.bold = true;
    if (p == 22) pen_.bold = false;
    if (p == 5) pen_.blink = true;
    if (p == 25) pen_.blink = false;
    if (p >= 30 && p <= 37) pen_.foreground = p - 30;
    if (p == 39) pen_.foreground = -1;
    if (p >= 40 && p <= 47) pen_.background = p - 40;
    if (p == 49) pen_.background = -1;
    if (p >= 90 && p <= 97) pen_.foreground = 8 + p - 90;
    if (p >= 100 && p <= 107) pen_.background = 8 + p - 100;
    // Steps over the arguments of an extended colour, 5;n or 2;r;g;b, so that they are not read as
    // parameters of their own: in "38;5;1" the 1 must not turn on bold. The pen keeps its colour.
    if ((p == 38 || p == 48) && i + 1 < n.size()) i += n[i + 1] == 5 ? 2 : 4;  // extended colours
  }
}

}  // namespace shadow
