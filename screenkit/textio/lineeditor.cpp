#include "screenkit/textio/lineeditor.h"

#include <string>
#include <utility>

#include "screenkit/screen.h"

namespace textio {
namespace {

class KeyboardReader final : public Reader {
 public:
  char32_t Peek() override {
    if (!haveLine_) EditLine();
    return position_ < line_.size() ? line_[position_] : CarriageReturn;
  }

  void Advance() override {
    if (!haveLine_) EditLine();
    if (position_ < line_.size()) {
      ++position_;
    } else {
      haveLine_ = false;
    }
  }

  void Reset() {
    line_.clear();
    previous_.clear();
    position_ = 0;
    haveLine_ = false;
  }

 private:
  static bool Keeps(char32_t key) {
    return key >= 32 && key != 127 && !(key >= 0x80 && key < 0xA0);
  }

  void Append(std::u32string& line, char32_t ch) {
    if (line.size() >= KeyboardLineLimit) return;
    line += ch;
    screen::PutChar(ch);
  }

  // Erases the last character typed. A combining mark took no cell of its
  // own: the character it sat on is written again without it, so that the
  // screen always shows what the line holds.
  void EraseLast(std::u32string& line) {
    if (line.empty()) return;
    const char32_t last = line.back();
    line.pop_back();
    if (screen::CellWidth(last) != 0 || line.empty()) {
      screen::PutText(U"\b \b");
      return;
    }
    // The marks still on that cell, and the character they sit on (none when
    // the line began with marks: the first then stands on a cell of its own).
    std::size_t start = line.size();
    while (start > 0 && screen::CellWidth(line[start - 1]) == 0)
      --start;
    if (start > 0) --start;
    screen::PutChar(8);
    screen::PutText(std::u32string_view(line).substr(start));
  }

  // Edits one line at the cursor, echoing through the screen, until Enter.
  void EditLine() {
    // Typed text: a terminal that reports single presses would send codes.
    screen::SetSinglePresses(false);
    if (screen::ScanCodePending()) screen::TakeKey();
    std::u32string line;
    for (;;) {
      const char32_t key = screen::TakeKey();
      if (key == 0) {
        screen::TakeKey();  // the scan code of a function or cursor key
        continue;
      }
      // LF too: keys typed before the terminal was set up arrive with their
      // Enter turned into a line feed.
      if (key == CarriageReturn || key == LineFeed) break;
      switch (key) {
        case 8:
        case 19:
          EraseLast(line);
          break;
        case 27:
        case 1:
          while (!line.empty())
            EraseLast(line);
          break;
        case 4:
          if (line.size() < previous_.size()) Append(line, previous_[line.size()]);
          break;
        case 6:
          while (line.size() < previous_.size() && line.size() < KeyboardLineLimit) {
            Append(line, previous_[line.size()]);
          }
          break;
        default:
          if (Keeps(key)) Append(line, key);
      }
    }
    screen::PutText(U"\r\n");
    previous_ = line;
    line_ = std::move(line);
    position_ = 0;
    haveLine_ = true;
  }

  std::u32string line_;
  std::u32string previous_;
  std::size_t position_ = 0;
  bool haveLine_ = false;
};

KeyboardReader keyboard;

}  // namespace

Reader& Keyboard() {
  return keyboard;
}

void ResetKeyboard() {
  keyboard.Reset();
}

}  // namespace textio
