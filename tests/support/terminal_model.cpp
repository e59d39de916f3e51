/*
 * Bytes fed in pass from Feed to Step, which takes one character or sequence at a time: control
 * codes move the cursor or count a bell, Escape cuts out a CSI sequence for Csi and Sgr, and text
 * goes to Print. All of them work on one row-major vector of cells, addressed with 1-based
 * coordinates. The pen that Sgr sets colours the characters printed later and, where the terminal
 * erases in the background, the erased cells too. Input outside the handled set throws
 * UnknownSequence, so a test stops right at it.
 */
#include "support/terminal_model.h"

#include <algorithm>

#include "screenkit/text.h"

namespace termmodel {
namespace {

// An empty parameter counts as 0: "" gives {0} and "5;;7" gives {5, 0, 7}. No ';' follows the last
// number, so it is pushed after the loop.
std::vector<int> Numbers(std::string_view params) {
  std::vector<int> numbers;
  int value = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      numbers.push_back(any ? value : 0);
      value = 0;
      any = false;
    } else {
      throw UnknownSequence("a parameter byte '" + std::string(1, c) + "'");
    }
  }
  numbers.push_back(any ? value : 0);
  return numbers;
}

// Missing and zero both mean 1, so CSI H without parameters goes to (1, 1).
int NumberOr1(const std::vector<int>& numbers, std::size_t i) {
  return i < numbers.size() && numbers[i] > 0 ? numbers[i] : 1;
}

}  // namespace

Terminal::Terminal(int columns, int rows, bool erasesInBackground)
    : columns_(columns),
      rows_(rows),
      erasesInBackground_(erasesInBackground),
      cells_(static_cast<std::size_t>(columns * rows)) {}

// With 80 columns, (3, 2) is cell (2 - 1) * 80 + 2 = 82. at() checks the index against the whole
// vector, not x against its row, so x must lie within the columns.
const Cell& Terminal::At(int x, int y) const {
  return cells_.at(static_cast<std::size_t>((y - 1) * columns_ + (x - 1)));
}

Cell& Terminal::Mutable(int x, int y) {
  return cells_.at(static_cast<std::size_t>((y - 1) * columns_ + (x - 1)));
}

// What Step cannot finish stays in pending_ and goes before the next bytes, so a sequence or a
// UTF-8 character may be split anywhere between two calls.
void Terminal::Feed(std::string_view bytes) {
  pending_ += bytes;
  std::size_t i = 0;
  while (i < pending_.size()) {
    const std::size_t used = Step(std::string_view(pending_).substr(i));
    if (used == 0) break;  // the rest comes with the next bytes
    i += used;
  }
  // Done once after the loop, because i counts from the old front of pending_.
  pending_.erase(0, i);
}

// Takes one character or sequence from the front; 0 when it is cut off.
std::size_t Terminal::Step(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead == 0x1b) return Escape(bytes);
  switch (lead) {
    case '\a':
      ++bells_;
      return 1;
    case '\b':
      if (x_ > 1) --x_;
      // Moving the cursor cancels the wrap that a character in the last column left waiting;
      // otherwise the next character would land a line too low.
      wrapPending_ = false;
      return 1;
    case '\r':
      x_ = 1;
      wrapPending_ = false;
      return 1;
    case '\n':
      // Only the row changes; going back to column 1 takes a separate '\r'.
      LineFeed();
      wrapPending_ = false;
      return 1;
    default:
      break;
  }
  if (lead < 0x20 || lead == 0x7f) throw UnknownSequence("control code " + std::to_string(lead));
  const text::Decoded d = text::DecodeFront(bytes, false);
  if (d.length == 0) return 0;
  Print(d.ch);
  return d.length;
}

std::size_t Terminal::Escape(std::string_view bytes) {
  if (bytes.size() < 2) return 0;
  if (bytes[1] != '[') throw UnknownSequence("ESC " + std::string(1, bytes[1]));
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // The first byte from 0x40 to 0x7E ends the sequence. For ESC [ 2 J it is found at i = 3: the
    // parameters are "2" and 4 bytes are used.
    if (b >= 0x40 && b <= 0x7E) {
      Csi(bytes.substr(2, i - 2), static_cast<char>(b));
      return i + 1;
    }
  }
  return 0;
}

void Terminal::Csi(std::string_view params, char final) {
  // Modes are handled before Numbers runs, which would throw at the '?'.
  if (final == 'h' || final == 'l') {
    if (params != "?25") throw UnknownSequence("mode " + std::string(params));
    cursorVisible_ = final == 'h';
    return;
  }
  if (final == 'm') {
    Sgr(params);
    return;
  }
  const std::vector<int> n = Numbers(params);
  switch (final) {
    case 'H':
      // The row comes first, and positions off the screen stop at its edge: 99;99 on 80 by 24
      // gives column 80, row 24.
      y_ = std::clamp(NumberOr1(n, 0), 1, rows_);
      x_ = std::clamp(NumberOr1(n, 1), 1, columns_);
      wrapPending_ = false;
      return;
    case 'C':
      x_ = std::min(x_ + NumberOr1(n, 0), columns_);
      wrapPending_ = false;
      return;
    case 'J':
      // Leaving the switch with break leads to the throw below it.
      if (params != "2") break;
      for (int y = 1; y <= rows_; ++y)
        Erase(1, y, columns_);
      return;
    case 'K':
      if (!params.empty() && params != "0") break;
      // The cursor's own cell is included: at column 78 of 80, three cells are erased.
      Erase(x_, y_, columns_ - x_ + 1);
      return;
    case 'X':
      Erase(x_, y_, std::min(NumberOr1(n, 0), columns_ - x_ + 1));
      return;
    default:
      break;
  }
  throw UnknownSequence("CSI " + std::string(params) + std::string(1, final));
}

void Terminal::Sgr(std::string_view params) {
  const std::vector<int> n = Numbers(params);
  for (std::size_t i = 0; i < n.size(); ++i) {
    const int v = n[i];
    // A bare CSI m arrives here too, since Numbers turns empty parameters into a single 0.
    if (v == 0) {
      pen_ = Cell{};
    } else if (v == 1 || v == 22) {
      pen_.bold = v == 1;
    } else if (v == 5 || v == 25) {
      pen_.blink = v == 5;
    } else if (v >= 30 && v <= 37) {
      pen_.foreground = {Colour::Palette, v - 30};
    } else if (v >= 40 && v <= 47) {
      pen_.background = {Colour::Palette, v - 40};
    } else if (v >= 90 && v <= 97) {
      // 91 becomes 91 - 90 + 8 = 9, the bright form of palette colour 1.
      pen_.foreground = {Colour::Palette, v - 90 + 8};
    } else if (v >= 100 && v <= 107) {
      pen_.background = {Colour::Palette, v - 100 + 8};
    } else if (v == 39) {
      pen_.foreground = Colour{};
    } else if (v == 49) {
      pen_.background = Colour{};
    } else if ((v == 38 || v == 48) && i + 2 < n.size() && n[i + 1] == 5) {
      // 38;5;n uses three numbers: two are skipped here and one by the loop. With too few numbers
      // the test above fails and the sequence is refused.
      Extended(v, Colour{Colour::Palette, n[i + 2]});
      i += 2;
    } else if ((v == 38 || v == 48) && i + 4 < n.size() && n[i + 1] == 2) {
      // 38;2;255;128;0 gives 0xFF8000.
      Extended(v, Colour{Colour::Rgb, (n[i + 2] << 16) | (n[i + 3] << 8) | n[i + 4]});
      i += 4;
    } else {
      throw UnknownSequence("SGR " + std::string(params));
    }
  }
}

// SGR 38 (foreground) or 48 (background) with a colour of the 256 or an RGB
// value. (Assigned through an if, not a conditional lvalue: g++ 12 with
// UndefinedBehaviorSanitizer computes the colour wrongly in that form.)
void Terminal::Extended(int selector, Colour colour) {
  if (selector == 38) {
    pen_.foreground = colour;
  } else {
    pen_.background = colour;
  }
}

void Terminal::Print(char32_t ch) {
  const int width = text::ColumnWidth(ch);
  if (width < 0) throw UnknownSequence("a character with no glyph");
  if (width == 0) {
    Join(ch);
    return;
  }
  // A wide character with only one column left does not fit, so it wraps at once and leaves that
  // column as it was.
  if (wrapPending_ || (width == 2 && x_ == columns_)) {
    x_ = 1;
    LineFeed();
  }
  wrapPending_ = false;
  // Before the new character is stored, since Split tells the halves of wide characters by the
  // texts still in the cells.
  for (int i = 0; i < width; ++i)
    Split(x_ + i, y_);
  Cell cell = pen_;
  cell.text = std::u32string(1, ch);
  Mutable(x_, y_) = cell;
  if (width == 2) {
    cell.text.clear();
    Mutable(x_ + 1, y_) = cell;
  }
  x_ += width;
  if (x_ > columns_) {
    // The cursor stays on the last column and only the next printed character wraps, so filling
    // the bottom right cell does not scroll the screen.
    x_ = columns_;
    wrapPending_ = true;
  }
}

// A combining mark joins the character before the cursor.
void Terminal::Join(char32_t mark) {
  // While a wrap is pending the cursor still stands on the last character, not after it. An empty
  // cell is a right half, so the mark goes one further left, to the character itself.
  int x = wrapPending_ ? x_ : x_ - 1;
  if (x >= 1 && At(x, y_).text.empty()) --x;
  if (x < 1) throw UnknownSequence("a combining mark with no character before it");
  Mutable(x, y_).text += mark;
}

// The cell (x, y) is about to change: the other half of a wide character
// that it is half of becomes a blank.
void Terminal::Split(int x, int y) {
  if (x < 1 || x > columns_) return;
  if (At(x, y).text.empty() && x > 1) Mutable(x - 1, y).text = U" ";
  if (x < columns_ && At(x + 1, y).text.empty()) Mutable(x + 1, y).text = U" ";
}

void Terminal::LineFeed() {
  if (y_ < rows_) {
    ++y_;
    return;
  }
  // On the bottom row the screen scrolls: all rows move up by one and the last is filled with
  // erased cells.
  std::move(cells_.begin() + columns_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - columns_, cells_.end(), Erased());
}

Cell Terminal::Erased() const {
  Cell cell;
  if (erasesInBackground_) cell.background = pen_.background;
  return cell;
}

void Terminal::Erase(int x, int y, int count) {
  if (count <= 0) return;
  // Only the two ends can cut a wide character in half; those inside the range vanish whole.
  Split(x, y);
  Split(x + count - 1, y);
  for (int i = 0; i < count; ++i)
    Mutable(x + i, y) = Erased();
}

}  // namespace termmodel
