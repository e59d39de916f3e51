// A test-only program on the real terminal backend: draws a coloured box and
// writes the code of every key it takes, so end-to-end tests can see what the
// backend delivers and how it draws.
//   q  ends with code 0 and a report on standard output
//   x  ends with code 3, the cursor left where it stands
//   e  ends by an exception that is not a program end
//   z  moves the cursor to row 25
#include <stdexcept>
#include <string>

#include "screenkit/colours.h"
#include "screenkit/program.h"
#include "screenkit/screen.h"
#include "screenkit/text.h"

namespace {

constexpr int KeysRow = 10;
constexpr int LastKeyRow = 9;
constexpr std::size_t KeysShown = 70;

void WriteAt(int x, int y, std::u32string_view text) {
  screen::MoveCursor(x, y);
  screen::PutText(text);
}

// Yellow on blue, double lines, with a few cells that test colours and glyphs.
void DrawBox() {
  screen::SetBackground(colours::Blue);
  screen::SetForeground(colours::Yellow);
  WriteAt(5, 3, U"\u2554" + std::u32string(28, U'\u2550') + U"\u2557");
  for (int y = 4; y <= 6; ++y)
    WriteAt(5, y, U"\u2551" + std::u32string(28, U' ') + U"\u2551");
  WriteAt(5, 7, U"\u255A" + std::u32string(28, U'\u2550') + U"\u255D");
  WriteAt(7, 4, U"colour box");
  // A control code shown as its picture, a wide character, an accented letter.
  WriteAt(7, 5, std::u32string{1, U' ', U'\u4e00', U' ', U'\u00e9'});
  screen::SetAttribute(0x80 | 0x20 | 0x0C);  // blinking light red on green
  WriteAt(7, 6, U"B");
  screen::SetAttribute(screen::StartAttribute);
}

void DrawScreen() {
  WriteAt(1, 1, U"keyprobe: q quit, x exit 3, e error, z cursor to row 25");
  DrawBox();
  WriteAt(1, KeysRow, U"keys:");
  WriteAt(1, 25, U"bottom row");
  WriteAt(1, LastKeyRow, U"last key: ");
}

void ShowKey(char32_t key, std::u32string& history) {
  history += text::FromUtf8("[" + std::to_string(key) + "]");
  if (history.size() > KeysShown) history.erase(0, history.size() - KeysShown);
  std::u32string row = history;
  row.resize(KeysShown, U' ');
  WriteAt(7, KeysRow, row);
  std::u32string last = text::FromUtf8(std::to_string(key));
  last.resize(12, U' ');
  WriteAt(11, LastKeyRow, last);
  screen::MoveCursor(11 + static_cast<int>(std::to_string(key).size()), LastKeyRow);
}

void Probe() {
  DrawScreen();
  std::u32string history;
  for (;;) {
    const char32_t key = screen::TakeKey();
    if (key == U'q') throw screen::ProgramEnd{0, "keyprobe: bye\n"};
    if (key == U'x') throw screen::ProgramEnd{3, {}};
    if (key == U'e') throw std::runtime_error("probe failure");
    ShowKey(key, history);
    if (key == U'z') screen::MoveCursor(1, 25);
  }
}

}  // namespace

int main() {
  return program::RunInTerminal("keyprobe", Probe);
}
