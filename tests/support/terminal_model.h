// A terminal emulator for the few sequences the renderer writes, strict
// about everything else: it follows the bytes of frames and shows what a
// terminal would, cell by cell, so that tests can compare it with the model.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace termmodel {

// A sequence the model does not know: the renderer wrote something it should not.
struct UnknownSequence : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Colour {
  enum Kind { Default, Palette, Rgb };
  Kind kind = Default;
  // Palette: 0-7 the ANSI colours, 8-15 their bright forms, 16-255 the rest
  // of the 256. Rgb: 0xRRGGBB.
  int value = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

struct Cell {
  std::u32string text = U" ";  // the character and its marks; empty: the right half of a wide one
  Colour foreground;
  Colour background;
  bool bold = false;
  bool blink = false;
};

class Terminal {
 public:
  // `erasesInBackground`: erasing fills in the current background (bce);
  // otherwise in the default colours.
  Terminal(int columns, int rows, bool erasesInBackground);

  void Feed(std::string_view bytes);

  const Cell& At(int x, int y) const;
  int CursorX() const { return x_; }
  int CursorY() const { return y_; }
  bool CursorVisible() const { return cursorVisible_; }
  int Bells() const { return bells_; }
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }

 private:
  Cell& Mutable(int x, int y);
  std::size_t Step(std::string_view bytes);
  std::size_t Escape(std::string_view bytes);
  void Csi(std::string_view params, char final);
  void Sgr(std::string_view params);
  void Extended(int selector, Colour colour);
  void Print(char32_t ch);
  void Join(char32_t mark);
  void Split(int x, int y);
  void LineFeed();
  Cell Erased() const;
  void Erase(int x, int y, int count);

  int columns_;
  int rows_;
  bool erasesInBackground_;
  std::vector<Cell> cells_;
  int x_ = 1;
  int y_ = 1;
  bool wrapPending_ = false;
  bool cursorVisible_ = true;
  int bells_ = 0;
  Cell pen_;
  std::string pending_;
};

}  // namespace termmodel
