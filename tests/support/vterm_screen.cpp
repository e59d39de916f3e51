/*
 * Feed hands the bytes to libvterm, which keeps the screen, and At turns one of its cells into a
 * Cell; Text and Shows are built on At. The cursor's position is asked of libvterm at each call,
 * while its visibility comes through a callback and is kept in the Screen. Coordinates are 1-based
 * here and 0-based in libvterm, so they are shifted on the way in and out. Width measures a
 * character by printing it on a small screen of its own.
 */
#include "support/vterm_screen.h"

#include <vterm.h>

#include <cstdint>
#include <map>
#include <stdexcept>

namespace vtscreen {
namespace {

// What libvterm keeps in the right half of a wide character.
constexpr std::uint32_t RightHalf = 0xFFFFFFFF;

// U+00E9, for example, takes two bytes: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void AppendUtf8(char32_t ch, std::string& out) {
  const auto byte = [&](std::uint32_t b) { out += static_cast<char>(b); };
  const auto c = static_cast<std::uint32_t>(ch);
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

Colour ColourOf(const VTermColor& c) {
  // Tested first, because a colour marked as default still holds an index or RGB value that would
  // otherwise be reported.
  if ((c.type & VTERM_COLOR_DEFAULT_MASK) != 0) return Colour{};
  if (VTERM_COLOR_IS_INDEXED(&c)) return Colour{Colour::Palette, c.indexed.idx};
  return Colour{Colour::Rgb, (c.rgb.red << 16) | (c.rgb.green << 8) | c.rgb.blue};
}

// Answers to the program's queries go nowhere: nothing reads them.
void DropOutput(const char*, std::size_t, void*) {}

}  // namespace

// A friend of Screen, so that a plain function that libvterm can call may set cursorVisible_. The
// user pointer is the Screen given to the constructor, and returning 1 accepts the property.
struct Callbacks {
  static int Property(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE)
      static_cast<Screen*>(user)->cursorVisible_ = value->boolean;
    return 1;
  }
};

namespace {

constexpr VTermScreenCallbacks ScreenCallbacks = {
    nullptr, nullptr, nullptr, &Callbacks::Property, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

// Frees the screen behind screen_ as well, which belongs to the VTerm.
void Screen::Free::operator()(VTerm* vt) const {
  vterm_free(vt);
}

Screen::Screen(int columns, int rows)
    : columns_(columns), rows_(rows), vt_(vterm_new(rows, columns)) {
  if (!vt_) throw std::runtime_error("vterm_new failed");
  vterm_set_utf8(vt_.get(), 1);
  vterm_output_set_callback(vt_.get(), &DropOutput, nullptr);
  screen_ = vterm_obtain_screen(vt_.get());
  // Set before the reset below, so that the cursor visibility the reset establishes is reported
  // too. libvterm keeps this pointer, so a Screen must stay at its address.
  vterm_screen_set_callbacks(screen_, &ScreenCallbacks, this);
  // A program that switches to the other screen is followed there.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_reset(screen_, 1);
}

Screen::~Screen() = default;

void Screen::Feed(std::string_view bytes) {
  vterm_input_write(vt_.get(), bytes.data(), bytes.size());
}

Cell Screen::At(int x, int y) const {
  if (x < 1 || x > columns_ || y < 1 || y > rows_) throw std::out_of_range("no such cell");
  VTermScreenCell c{};
  vterm_screen_get_cell(screen_, VTermPos{y - 1, x - 1}, &c);
  Cell cell;
  if (c.chars[0] == RightHalf && x > 1) {
    // libvterm keeps the colours of a wide character in its left half only:
    // they are the right half's too, as a terminal draws them.
    cell = At(x - 1, y);
    // The copy brought the left half's text and its width of 2, neither of which holds for the
    // right half.
    cell.text.clear();
    cell.width = 1;
    return cell;
  }
  // A cell with no character keeps the " " that Cell starts with.
  if (c.chars[0] != 0) {
    cell.text.clear();
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
      cell.text += static_cast<char32_t>(c.chars[i]);
  }
  cell.width = c.width;
  cell.foreground = ColourOf(c.fg);
  cell.background = ColourOf(c.bg);
  cell.bold = c.attrs.bold != 0;
  cell.blink = c.attrs.blink != 0;
  return cell;
}

// The length counts columns, not characters: a right half adds nothing. The text ends early at the
// right edge.
std::string Screen::Text(int x, int y, int length) const {
  std::string text;
  for (int i = 0; i < length && x + i <= columns_; ++i) {
    for (char32_t ch : At(x + i, y).text)
      AppendUtf8(ch, text);
  }
  return text;
}

bool Screen::Shows(int x, int y, std::string_view text) const {
  if (y < 1 || y > rows_) return false;
  std::string shown;
  // Runs until enough bytes are collected, since the number of columns cannot be told from the
  // text. A cell is taken whole, so "e" does not match an e that carries a combining mark.
  for (int cx = x; cx <= columns_ && shown.size() < text.size(); ++cx)
    shown += Text(cx, y, 1);
  return shown == text;
}

int Screen::CursorX() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
  return pos.col + 1;
}

int Screen::CursorY() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
  return pos.row + 1;
}

int Width(char32_t ch) {
  static std::map<char32_t, int> known;
  if (const auto it = known.find(ch); it != known.end()) return it->second;
  Screen scratch(8, 1);
  // The "a" gives a combining mark something to join. It leaves the cursor at column 2, so a wide
  // character ends at 4 and has width 4 - 2 = 2, and a mark has 0.
  std::string bytes = "a";
  AppendUtf8(ch, bytes);
  scratch.Feed(bytes);
  const int width = scratch.CursorX() - 2;
  // Remembered, because each measurement sets up a whole terminal.
  known.emplace(ch, width);
  return width;
}

}  // namespace vtscreen
