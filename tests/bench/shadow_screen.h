// A screen that follows what a program writes, as an 80 x 25 terminal that
// erases in the current background would show it: enough to know what it
// shows and when, and what the cheapest whole repaint of it would cost.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace shadow {

class ShadowScreen {
 public:
  static constexpr int Columns = 80;
  static constexpr int Rows = 25;

  void Feed(std::string_view bytes);

  // The `length` cells from (x, y).
  std::string Text(int x, int y, int length) const;
  bool Shows(int x, int y, std::string_view text) const;

  // The bytes of a whole repaint that erases to the background most blank
  // cells are in and then draws only the cells that differ from such a
  // blank, in the shortest cursor moves and colour changes, and puts the
  // cursor back: a floor to set the renderer's repaints beside.
  std::size_t EraseFirstBytes() const;

  // The colours and looks a cell is drawn in; -1: the terminal's default.
  struct Attr {
    int foreground = -1;
    int background = -1;
    bool bold = false;
    bool blink = false;
    friend bool operator==(const Attr&, const Attr&) = default;
  };

 private:
  struct Cell {
    std::string glyph = " ";
    Attr attr;
  };

  Cell& At(int x, int y);
  const Cell& At(int x, int y) const;
  std::size_t Step(std::string_view bytes);
  std::size_t Escape(std::string_view bytes);
  void Control(unsigned char c);
  void LineFeed();
  void Put(std::string glyph);
  void Erase(int fromX, int fromY, int toX, int toY);
  void Csi(std::string_view params, char final);
  void Sgr(const std::vector<int>& n);

  std::array<Cell, Columns * Rows> cells_{};
  int x_ = 1;
  int y_ = 1;
  bool cursorShown_ = true;
  Attr pen_;
  std::string last_;  // the last glyph written, for a repeat
  std::string pending_;
};

}  // namespace shadow
