// The keyboard line editor under arbitrary key streams. Each line the editor
// keeps must be the line the editing rules give (never more than 126
// characters), ReadLineBounded must hand on at most its N of them, and the
// echo must stay inside the current window.
//
// Input: N, four bytes that place a window, then the keys: each byte one key,
// 0 and the next byte a key without a character and its scan code, bytes from
// 0xF8 up a few characters beyond one byte (non-ASCII, wide, the last code point).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "screenkit/screen.h"
#include "screenkit/textio/textio.h"

namespace {

using fuzzsupport::Require;

constexpr std::array<char32_t, 8> WideKeys = {U'\u00E9', U'\u20AC', U'\U0001F600', U'\uFFFD',
                                              U'\u0100', U'\u00A0', U'\U0010FFFF', U'\u4E2D'};

struct Key {
  char32_t code;
  bool special;  // 0 followed by a scan code
};

std::vector<Key> Keys(std::string_view bytes) {
  std::vector<Key> keys;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 0) {
      // The scripted backend counts any code 3 as a break, a scan code too;
      // no real key has scan code 3, so F1 stands in for it.
      const auto scan = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[++i]) : 0;
      if (scan != 0) keys.push_back({scan == 3 ? char32_t{59} : scan, true});
    } else if (byte >= 0xF8) {
      keys.push_back({WideKeys[byte - 0xF8], false});
    } else {
      keys.push_back({byte, false});
    }
  }
  return keys;
}

bool Kept(char32_t key) {
  return key >= 32 && key != 127 && !(key >= 0x80 && key < 0xA0);
}

// The editing rules: characters kept up to 126; 8 and 19 erase the last, 27
// and 1 all; 4 and 6 recall one or all further characters of the line
// before; Enter ends the line, and so does LF (type-ahead from before the
// terminal was set up); keys without a character and other controls
// do nothing. Returns the lines ended before the key stream runs out or a
// Ctrl-C, whichever comes first, and whether a Ctrl-C came.
struct Model {
  std::vector<std::u32string> lines;
  bool broken = false;
};

Model EditModel(const std::vector<Key>& keys) {
  Model model;
  std::u32string line, previous;
  for (const Key& key : keys) {
    if (key.special) continue;
    const char32_t k = key.code;
    if (k == 3) {
      model.broken = true;
      break;
    }
    if (k == 13 || k == 10) {
      model.lines.push_back(line);
      previous = line;
      line.clear();
    } else if (k == 8 || k == 19) {
      if (!line.empty()) line.pop_back();
    } else if (k == 27 || k == 1) {
      line.clear();
    } else if (k == 4 || k == 6) {
      do {
        if (line.size() >= previous.size() || line.size() >= textio::KeyboardLineLimit) break;
        line += previous[line.size()];
      } while (k == 6);
    } else if (Kept(k) && line.size() < textio::KeyboardLineLimit) {
      line += k;
    }
  }
  return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::size_t limit = data[0];
  const int x1 = 1 + data[1] % 60, y1 = 1 + data[2] % 20;
  const int x2 = std::min(80, x1 + data[3] % 40), y2 = std::min(25, y1 + data[4] % 10);
  const std::vector<Key> keys =
      Keys(std::string_view(reinterpret_cast<const char*>(data) + 5, size - 5));
  const Model model = EditModel(keys);

  scripted::ScriptedBackend backend;
  for (const Key& key : keys) {
    if (key.special) {
      backend.Special(static_cast<int>(key.code));
    } else {
      backend.Key(key.code);
    }
  }
  std::size_t read = 0;
  scripted::RunResult result;
  bool ranDry = false;
  try {
    result = scripted::Run(backend, [&] {
      screen::SetViewport(x1, y1, x2, y2);
      for (;;) {
        const std::u32string line = textio::ReadLineBounded(textio::Keyboard(), limit);
        Require(read < model.lines.size(), "no more lines are read than Enter was typed");
        Require(line.size() <= limit && line.size() <= textio::KeyboardLineLimit,
                "a line read keeps to N and to 126 characters");
        Require(line == model.lines[read].substr(0, limit),
                "a line read is the edited line's first N characters", std::to_string(read));
        ++read;
        const screen::Window w = screen::CurrentWindow();
        Require(screen::WhereX() >= 1 && screen::WhereX() <= w.x2 - w.x1 + 1 &&
                    screen::WhereY() >= 1 && screen::WhereY() <= w.y2 - w.y1 + 1,
                "the cursor stays inside the window");
      }
    });
  } catch (const scripted::ScriptRanDry&) {
    ranDry = true;
  }
  Require(read == model.lines.size(), "every line ended before the end is read");
  Require(ranDry != model.broken && (ranDry || result.code == 255),
          "a Ctrl-C ends the run with 255, a stream without one runs dry");
  // The echo writes inside the window only: every cell outside it is as the
  // screen started.
  const screen::Frame& frame = screen::CurrentFrame();
  for (int y = 1; y <= screen::Rows; ++y) {
    for (int x = 1; x <= screen::Columns; ++x) {
      if (x >= x1 && x <= x2 && y >= y1 && y <= y2) continue;
      Require(frame.At(x, y) == screen::Cell{}, "nothing is echoed outside the window",
              std::to_string(x) + "," + std::to_string(y));
    }
  }
  return 0;
}
