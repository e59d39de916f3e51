// A terminal screen kept by libvterm, an emulator written by others, so that
// what the programs write is judged by a reading of the escape sequences
// other than their author's: bytes in; cells, colours and the cursor out.
// It erases in the current background (bce) and knows ECH; what it cannot
// judge, support/sequence_check does.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace vtscreen {

struct Colour {
  enum Kind { Default, Palette, Rgb };
  Kind kind = Default;
  // Palette: 0-7 the ANSI colours, 8-15 their bright forms, 16-255 the rest
  // of the 256. Rgb: 0xRRGGBB.
  int value = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

struct Cell {
  // The character and its marks; " " for a cell nothing was written to;
  // empty for the right half of a wide character.
  std::u32string text = U" ";
  int width = 1;  // 2 for a wide character
  Colour foreground;
  Colour background;
  bool bold = false;
  bool blink = false;
};

class Screen {
 public:
  Screen(int columns, int rows);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Bytes as a program writes them; a sequence cut off goes on with the next.
  void Feed(std::string_view bytes);

  // 1-based, like screen coordinates.
  Cell At(int x, int y) const;
  // The characters of the `length` cells from (x, y), UTF-8.
  std::string Text(int x, int y, int length) const;
  // Whether `text` stands from (x, y) on.
  bool Shows(int x, int y, std::string_view text) const;

  int CursorX() const;
  int CursorY() const;
  bool CursorVisible() const { return cursorVisible_; }
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }

 private:
  friend struct Callbacks;
  struct Free {
    void operator()(VTerm* vt) const;
  };

  int columns_;
  int rows_;
  std::unique_ptr<VTerm, Free> vt_;
  VTermScreen* screen_ = nullptr;
  bool cursorVisible_ = true;
};

// How many columns libvterm's own table gives `ch` (the C library's may differ).
int Width(char32_t ch);

}  // namespace vtscreen
