// The bytes of a whole repaint (a new screen, a resize, a continue) of four
// of Quorvel's screens: the title, a file prompt, a trial and the exit
// prompt, drawn by the kit in-process and rendered the way terminals without
// and with erasing in the current background get them. Each repaint is
// replayed into libvterm, and its bytes checked for what libvterm cannot
// judge, to show that it draws the screen exactly. Prints a table; fails only
// where a repaint does not draw its screen.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "presenter/presentation.h"
#include "screenkit/program.h"
#include "screenkit/terminal/render.h"
#include "screenkit/text.h"
#include "support/scripted_backend.h"
#include "support/sequence_check.h"
#include "support/temp_dir.h"
#include "support/vterm_screen.h"

namespace {

using terminal::ColourMode;
using terminal::RenderOptions;

// A scripted backend that keeps each screen the program waits on.
class Recorder final : public screen::Backend {
 public:
  explicit Recorder(scripted::ScriptedBackend& keys) : keys_(keys) {}

  std::vector<screen::Frame> waits;

  void Show(const screen::Frame& frame) override { keys_.Show(frame); }
  void Bell() override { keys_.Bell(); }
  bool KeyWaiting() override {
    Keep();
    return keys_.KeyWaiting();
  }
  char32_t TakeKey() override {
    Keep();
    return keys_.TakeKey();
  }
  screen::Instant TakenKeyTime() override { return keys_.TakenKeyTime(); }
  bool TakeBreak() override { return keys_.TakeBreak(); }
  void DiscardKeys() override { keys_.DiscardKeys(); }
  void Wait(int milliseconds) override { keys_.Wait(milliseconds); }
  screen::TimeOfDay Now() override { return keys_.Now(); }
  screen::Instant Timestamp() override { return keys_.Timestamp(); }
  screen::Instant LastFrameWritten() override { return keys_.LastFrameWritten(); }
  std::string Describe() override { return keys_.Describe(); }

 private:
  void Keep() {
    const screen::Frame& frame = screen::CurrentFrame();
    if (waits.empty() || !(waits.back().cells == frame.cells)) waits.push_back(frame);
  }

  scripted::ScriptedBackend& keys_;
};

std::string Text(const screen::Frame& frame) {
  std::u32string text;
  for (const screen::Cell& cell : frame.cells)
    text += screen::CellText(cell);
  return text::ToUtf8(text);
}

// The first screen waited on that shows `marker`.
std::optional<screen::Frame> FirstShowing(const std::vector<screen::Frame>& frames,
                                          std::string_view marker) {
  for (const screen::Frame& frame : frames) {
    if (Text(frame).find(marker) != std::string::npos) return frame;
  }
  return std::nullopt;
}

// A whole run of Quorvel, from the title to the exit prompt.
std::vector<screen::Frame> RunQuorvel() {
  support::TempDir dir;
  const std::string stimuli = dir.Write("stimuli.txt", "apple\r\ncaf\xC3\xA9\r\nhouse\r\n");
  const std::string square = dir.Write("square.txt", "1 2 3\r\n2 3 1\r\n3 1 2\r\n");
  scripted::ScriptedBackend keys;
  keys.Type(" ").Type(stimuli + "\r").Type(square + "\r").Type("2\r");
  keys.Type(dir.Path("data.txt") + "\r").Type("i\r-10\r10\rS01\r");
  keys.Type("1\r2\r3\r").Type(" ");
  Recorder recorder(keys);
  const screen::Installed installed(recorder);
  program::RunProgram(quorvel::RunPresentation);
  return recorder.waits;
}

struct Terminal {
  const char* name;
  RenderOptions options;
};

// The bytes of a whole repaint of `frame`, and whether replaying them
// shows the frame: every character and every background as the model has it,
// in bytes that this terminal understands.
std::pair<std::size_t, bool> Repaint(const screen::Frame& frame, RenderOptions options) {
  terminal::Renderer renderer(terminal::TerminalSize{}, options);
  const std::string bytes = renderer.Render(frame);
  const std::string fault = seqcheck::Checker(options).Feed(bytes);
  if (!fault.empty()) std::fprintf(stderr, "repaint_bytes: %s\n", fault.c_str());
  vtscreen::Screen shown(screen::Columns, screen::Rows);
  shown.Feed(bytes);
  bool exact = fault.empty();
  for (int y = 1; y <= screen::Rows; ++y) {
    for (int x = 1; x <= screen::Columns; ++x) {
      const screen::Cell& cell = frame.At(x, y);
      std::u32string expected;
      if (!cell.continuation) expected = text::GlyphFor(cell.ch) + screen::CellText(cell).substr(1);
      const vtscreen::Cell seen = shown.At(x, y);
      const bool ownShown = seen.background == vtscreen::Colour{};
      exact = exact && seen.text == expected && ownShown == cell.ownColours;
    }
  }
  return {bytes.size(), exact};
}

}  // namespace

int main() {
  const std::vector<screen::Frame> waits = RunQuorvel();
  const std::pair<const char*, const char*> screens[] = {
      {"title", "Hit Any Key to Continue"},
      {"file prompt", "Name (and Path) of the File containing Stimuli Names?"},
      {"trial", "Present Stimuli"},
      {"exit prompt", "Hit Any Key to Exit"},
  };
  const Terminal terminals[] = {
      {"16 colours", {ColourMode::Bright, false, false}},
      {"256 colours", {ColourMode::Indexed, false, false}},
  };
  std::printf(
      "| Whole repaint | Terminal | Blanks sent (no bce) | Erased first (bce, ech) | Ratio |\n"
      "|---|---|---|---|---|\n");
  int failures = 0;
  for (const auto& [name, marker] : screens) {
    const std::optional<screen::Frame> frame = FirstShowing(waits, marker);
    if (!frame) {
      std::printf("| %s | (not reached) | | | |\n", name);
      ++failures;
      continue;
    }
    for (const Terminal& t : terminals) {
      RenderOptions erasing = t.options;
      erasing.erasesInBackground = true;
      erasing.erasesCharacters = true;
      const auto [blanks, blanksExact] = Repaint(*frame, t.options);
      const auto [erased, erasedExact] = Repaint(*frame, erasing);
      failures += !blanksExact + !erasedExact;
      std::printf("| %s | %s | %zu%s | %zu%s | %.2f |\n", name, t.name, blanks,
                  blanksExact ? "" : " (NOT EXACT)", erased, erasedExact ? "" : " (NOT EXACT)",
                  static_cast<double>(erased) / static_cast<double>(blanks));
    }
  }
  return failures == 0 ? 0 : 1;
}
