// Checks on what a program in a TmuxSession shows, shared by the programs'
// end-to-end tests. Each waits for the screen to get there, since a frame may
// reach the terminal in pieces.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/tmux_session.h"

namespace e2e {

// PC colours as the terminal shows them. The sessions' terminal names 256
// colours, so each PC colour is the nearest of those that themes leave alone:
// light grey 248, black 16, blue 19, red 124, magenta 127, brown 130, yellow
// 227. Attribute 7, the shadow's, is light grey on black; only cells nothing
// has drawn and the restored screen are in the terminal's own colours.
inline constexpr CellStyle OnLightGrey{248, 248};
inline constexpr CellStyle OnBlue{248, 19};
inline constexpr CellStyle OnRed{248, 124};
inline constexpr CellStyle OnMagenta{248, 127};
inline constexpr CellStyle OnBrown{248, 130};
inline constexpr CellStyle Shadow{248, 16};
// PC 142: blinking yellow.
inline constexpr CellStyle Warning{227, 124, false, true};

// The cells of a captured row, one UTF-8 character each.
inline std::vector<std::string> Cells(std::string_view row) {
  std::vector<std::string> cells;
  for (std::size_t i = 0; i < row.size();) {
    std::size_t end = i + 1;
    while (end < row.size() && (static_cast<unsigned char>(row[end]) & 0xC0) == 0x80)
      ++end;
    cells.emplace_back(row.substr(i, end - i));
    i = end;
  }
  return cells;
}

// The `length` cells from (x, y), with the blanks that the capture drops.
inline std::string TextAt(const std::vector<std::string>& screen, int x, int y,
                          std::size_t length) {
  std::vector<std::string> cells;
  if (y >= 1 && y <= static_cast<int>(screen.size())) {
    cells = Cells(screen[static_cast<std::size_t>(y - 1)]);
  }
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t cell = static_cast<std::size_t>(x - 1) + i;
    text += cell < cells.size() ? cells[cell] : " ";
  }
  return text;
}

// Waits until `text` stands at (x, y), blanks included.
inline testing::AssertionResult AppearsAt(const TmuxSession& s, int x, int y, std::string_view text,
                                          milliseconds timeout = DefaultTimeout) {
  const std::size_t length = Cells(text).size();
  if (s.WaitUntil([&](const auto& screen) { return TextAt(screen, x, y, length) == text; },
                  timeout)) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "\"" << text << "\" is not at (" << x << ", " << y << "):\n"
                                     << s.ScreenText();
}

// Waits until the cell at (x, y) shows in `style`.
inline testing::AssertionResult HasStyle(const TmuxSession& s, int x, int y, CellStyle style) {
  if (s.WaitUntil([&](const auto&) { return s.StyleAt(x, y) == style; })) {
    return testing::AssertionSuccess();
  }
  const CellStyle shown = s.StyleAt(x, y);
  return testing::AssertionFailure()
         << "(" << x << ", " << y << ") shows colours " << shown.foreground << " on "
         << shown.background << (shown.bold ? " bold" : "") << (shown.blink ? " blinking" : "")
         << ", not " << style.foreground << " on " << style.background
         << (style.bold ? " bold" : "") << (style.blink ? " blinking" : "");
}

// A typed line ended by Enter.
inline void Type(TmuxSession& s, std::string_view line) {
  s.SendBytes(std::string(line) + "\r");
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace e2e
