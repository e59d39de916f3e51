#include "screenkit/terminal/render.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "screenkit/boxes.h"
#include "screenkit/text.h"
#include "support/scripted_backend.h"
#include "support/sequence_check.h"
#include "support/vterm_screen.h"

namespace {

using terminal::ColourMode;
using terminal::Renderer;
using terminal::RenderOptions;
using terminal::TerminalSize;

constexpr std::string_view Clear = "\x1b[0m\x1b[H\x1b[2J";
constexpr std::string_view Show = "\x1b[?25h";
constexpr std::string_view Hide = "\x1b[?25l";

constexpr RenderOptions Bright{ColourMode::Bright, false, false};
constexpr RenderOptions Bold{ColourMode::Bold, false, false};
constexpr RenderOptions Indexed{ColourMode::Indexed, false, false};
constexpr RenderOptions Direct{ColourMode::Direct, false, false};
constexpr RenderOptions ErasingBright{ColourMode::Bright, true, true};

void Put(screen::Frame& frame, int x, int y, std::u32string_view text, std::uint8_t attr = 7) {
  for (char32_t ch : text)
    frame.At(x++, y) = screen::Cell{ch, attr};
}

void PutWide(screen::Frame& frame, int x, int y, char32_t ch, std::uint8_t attr = 7) {
  frame.At(x, y) = screen::Cell{ch, attr};
  frame.At(x + 1, y) = screen::Cell{U' ', attr};
  frame.At(x + 1, y).continuation = true;
}

// A renderer that has already drawn one frame: what the terminal shows is known.
struct Drawn {
  explicit Drawn(const screen::Frame& first, TerminalSize size = {}, RenderOptions options = {})
      : renderer(size, options) {
    renderer.Render(first);
  }
  Renderer renderer;
};

TEST(Renderer, FirstFrameClearsAndShowsCursor) {
  Renderer renderer(TerminalSize{});
  EXPECT_EQ(renderer.Render(screen::Frame{}), std::string(Clear) + std::string(Show));
}

TEST(Renderer, FirstFrameDrawsOnlyWhatDiffersFromBlank) {
  screen::Frame frame;
  Put(frame, 3, 2, U"Hi");
  frame.cursorX = 5;
  frame.cursorY = 2;
  Renderer renderer(TerminalSize{});
  EXPECT_EQ(renderer.Render(frame), std::string(Clear) + "\x1b[2;3H\x1b[37;40mHi\x1b[?25h");
}

TEST(Renderer, UnchangedFrameWritesNothing) {
  screen::Frame frame;
  Put(frame, 1, 1, U"Same", 0x1E);
  Drawn drawn(frame);
  EXPECT_EQ(drawn.renderer.Render(frame), "");
}

// ---------------------------------------------------------------------------
// Colours

// How each PC colour reaches the terminal: its ANSI colour (8-15 the bright
// forms), the nearest of the 256 that themes leave alone, its own RGB value.
struct PcColour {
  int ansi;
  int indexed;
  int rgb;
};

constexpr PcColour PcColours[16] = {
    {0, 16, 0x000000},  {4, 19, 0x0000AA},   {2, 34, 0x00AA00},   {6, 37, 0x00AAAA},
    {1, 124, 0xAA0000}, {5, 127, 0xAA00AA},  {3, 130, 0xAA5500},  {7, 248, 0xAAAAAA},
    {8, 240, 0x555555}, {12, 63, 0x5555FF},  {10, 83, 0x55FF55},  {14, 87, 0x55FFFF},
    {9, 203, 0xFF5555}, {13, 207, 0xFF55FF}, {11, 227, 0xFFFF55}, {15, 231, 0xFFFFFF},
};

std::string Rgb(int rgb) {
  return std::to_string(rgb >> 16) + ";" + std::to_string((rgb >> 8) & 0xFF) + ";" +
         std::to_string(rgb & 0xFF);
}

// The SGR parameters that select PC colour `pc` as foreground or background.
std::string ExpectedParameters(ColourMode mode, int pc, bool foreground) {
  const PcColour& c = PcColours[pc];
  switch (mode) {
    case ColourMode::Indexed:
      return (foreground ? "38;5;" : "48;5;") + std::to_string(c.indexed);
    case ColourMode::Direct:
      return (foreground ? "38;2;" : "48;2;") + Rgb(c.rgb);
    case ColourMode::Bold:
      return (c.ansi >= 8 ? "1;" : "") + std::to_string((foreground ? 30 : 40) + c.ansi % 8);
    case ColourMode::Bright:
      break;
  }
  return std::to_string((foreground ? 30 : 40) + (c.ansi >= 8 ? 60 + c.ansi - 8 : c.ansi));
}

const char* ModeName(ColourMode mode) {
  switch (mode) {
    case ColourMode::Bold:
      return "Bold";
    case ColourMode::Bright:
      return "Bright";
    case ColourMode::Indexed:
      return "Indexed";
    case ColourMode::Direct:
      return "Direct";
  }
  return "";
}

class RendererColours : public testing::TestWithParam<ColourMode> {};

// Every foreground on a background that goes through all eight, from the
// terminal's own colours (after the clear).
TEST_P(RendererColours, EachPcColourGoesOutAsItsOwnValue) {
  const ColourMode mode = GetParam();
  for (int pc = 0; pc < 16; ++pc) {
    const int background = 7 - pc % 8;
    Drawn drawn(screen::Frame{}, TerminalSize{}, RenderOptions{mode, false, false});
    screen::Frame frame;
    Put(frame, 5, 3, U"X", static_cast<std::uint8_t>(pc | background << 4));
    EXPECT_EQ(drawn.renderer.Render(frame), "\x1b[3;5H\x1b[" + ExpectedParameters(mode, pc, true) +
                                                ";" + ExpectedParameters(mode, background, false) +
                                                "mX\x1b[H")
        << "PC colour " << pc;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, RendererColours,
                         testing::Values(ColourMode::Bold, ColourMode::Bright, ColourMode::Indexed,
                                         ColourMode::Direct),
                         [](const testing::TestParamInfo<ColourMode>& info) {
                           return std::string(ModeName(info.param));
                         });

TEST(Renderer, TerminalsOwnColoursAreDistinctFromAttributeSeven) {
  screen::Frame frame;
  Put(frame, 1, 1, U"A", 0x07);  // drawn in light grey on black, like a shadow
  frame.At(2, 1).ch = U'B';      // in the terminal's own colours
  Put(frame, 3, 1, U"C", 0x07);
  frame.cursorX = 4;
  Renderer renderer(TerminalSize{}, Indexed);
  EXPECT_EQ(renderer.Render(frame), std::string(Clear) +
                                        "\x1b[38;5;248;48;5;16mA\x1b[0mB\x1b[38;5;248;48;5;16mC" +
                                        std::string(Show));
}

struct ChangeCase {
  const char* name;
  RenderOptions options;
  std::uint8_t from;
  std::uint8_t to;
  std::string sgr;
};

// Only the parts of the attribute that change are sent; blinking and bold
// are ended by a reset, which every terminal knows.
const ChangeCase changeCases[] = {
    {"BackgroundOnly", Bright, 0x17, 0x47, "\x1b[41m"},
    {"ForegroundOnly", Bright, 0x17, 0x1E, "\x1b[93m"},
    {"BothColours", Bright, 0x17, 0x60, "\x1b[30;43m"},
    {"BlinkOn", Bright, 0x17, 0x97, "\x1b[5m"},
    {"BlinkOff", Bright, 0x97, 0x17, "\x1b[0;37;44m"},
    {"BoldOn", Bold, 0x17, 0x1F, "\x1b[1m"},
    {"BoldOff", Bold, 0x1F, 0x17, "\x1b[0;37;44m"},
    {"BoldStaysWithNewColour", Bold, 0x1E, 0x1C, "\x1b[31m"},
    {"IndexedBackground", Indexed, 0x17, 0x47, "\x1b[48;5;124m"},
    {"DirectForeground", Direct, 0x61, 0x64, "\x1b[38;2;170;0;0m"},
};

class RendererColourChanges : public testing::TestWithParam<ChangeCase> {};

TEST_P(RendererColourChanges, SendsOnlyWhatChanges) {
  const ChangeCase& c = GetParam();
  screen::Frame frame;
  Put(frame, 1, 1, U"A", c.from);
  Put(frame, 2, 1, U"B", c.to);
  frame.cursorX = 3;
  Renderer renderer(TerminalSize{}, c.options);
  const std::string out = renderer.Render(frame);
  const std::size_t a = out.find('A');
  const std::size_t b = out.find('B');
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_EQ(out.substr(a + 1, b - a - 1), c.sgr);
}

INSTANTIATE_TEST_SUITE_P(Attributes, RendererColourChanges, testing::ValuesIn(changeCases),
                         [](const testing::TestParamInfo<ChangeCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Moves, echo and gaps

TEST(Renderer, WritesOnlyChangedCells) {
  screen::Frame before;
  Put(before, 1, 2, U"Hello there");
  Drawn drawn(before);
  screen::Frame after = before;
  Put(after, 4, 2, U"p!");
  EXPECT_EQ(drawn.renderer.Render(after), "\x1b[2;4Hp!\x1b[H");
}

// Typing at a prompt: the terminal's cursor already stands at the cell, in
// the prompt's colours, so the frame is just the character. (The blanks of
// the field after it are not erased again.)
TEST(Renderer, EchoOfTypedCharacterIsJustTheCharacter) {
  for (std::uint8_t attr : {std::uint8_t{0x07}, std::uint8_t{0x1E}, std::uint8_t{0x8F}}) {
    for (const RenderOptions& options : {Bright, ErasingBright}) {
      screen::Frame frame;
      Put(frame, 1, 5, U"Name: " + std::u32string(40, U' '), attr);
      frame.cursorX = 7;
      frame.cursorY = 5;
      Drawn drawn(frame, TerminalSize{}, options);
      Put(frame, 7, 5, U"a", attr);
      frame.cursorX = 8;
      EXPECT_EQ(drawn.renderer.Render(frame), "a") << int(attr);
      Put(frame, 8, 5, U"\u00e9", attr);
      frame.cursorX = 9;
      EXPECT_EQ(drawn.renderer.Render(frame), "\xc3\xa9") << int(attr);
      // Backspace: the cell is blanked and the cursor goes back onto it.
      Put(frame, 8, 5, U" ", attr);
      frame.cursorX = 8;
      EXPECT_EQ(drawn.renderer.Render(frame), "\b \b") << int(attr);
    }
  }
}

TEST(Renderer, EchoInNewColoursCostsOneSgr) {
  screen::Frame frame;
  Put(frame, 1, 5, U"Name: ");
  frame.cursorX = 7;
  frame.cursorY = 5;
  Drawn drawn(frame);
  Put(frame, 7, 5, U"a", 0x1F);
  frame.cursorX = 8;
  EXPECT_EQ(drawn.renderer.Render(frame), "\x1b[97;44ma");
}

TEST(Renderer, ShortGapOfSameColoursIsWrittenOverNotJumped) {
  screen::Frame before;
  Put(before, 1, 1, U"a b c");
  Drawn drawn(before);
  screen::Frame after = before;
  Put(after, 1, 1, U"A");
  Put(after, 5, 1, U"C");
  EXPECT_EQ(drawn.renderer.Render(after), "A b C\x1b[H");
}

TEST(Renderer, LongGapIsJumped) {
  Drawn drawn(screen::Frame{});
  screen::Frame after;
  after.At(1, 1).ch = U'A';
  after.At(20, 1).ch = U'B';
  after.cursorX = 21;
  EXPECT_EQ(drawn.renderer.Render(after), "A\x1b[18CB");
}

TEST(Renderer, GapInOtherColoursIsJumped) {
  screen::Frame before;
  Put(before, 2, 1, U"-", 0x1E);
  Drawn drawn(before);
  screen::Frame after = before;
  Put(after, 1, 1, U"A");
  Put(after, 3, 1, U"B");
  after.cursorX = 4;
  EXPECT_EQ(drawn.renderer.Render(after), "\x1b[37;40mA\x1b[CB");
}

// After the last column the cursor waits to wrap, differently on different
// terminals: the next cell is reached by an absolute move, never by CR LF.
TEST(Renderer, PositionIsUnknownAfterLastColumn) {
  Drawn drawn(screen::Frame{});
  screen::Frame frame;
  frame.At(80, 1).ch = U'A';
  frame.At(1, 2).ch = U'B';
  frame.cursorX = 2;
  frame.cursorY = 2;
  EXPECT_EQ(drawn.renderer.Render(frame), "\x1b[79CA\x1b[2HB");
}

TEST(Renderer, NextRowStartIsReachedByCrLf) {
  Drawn drawn(screen::Frame{});
  screen::Frame frame;
  frame.At(1, 1).ch = U'A';
  frame.At(1, 2).ch = U'B';
  frame.cursorX = 2;
  frame.cursorY = 2;
  EXPECT_EQ(drawn.renderer.Render(frame), "A\r\nB");
}

// ---------------------------------------------------------------------------
// Characters

struct GlyphCase {
  const char* name;
  std::u32string cell;  // the character, then its marks
  bool wide;            // with a continuation cell to its right
  std::u32string_view shown;
};

const GlyphCase glyphCases[] = {
    {"Letter", U"A", false, U"A"},
    {"ControlCodePicture", U"\u0001", false, U"\u263A"},
    {"DeletePicture", U"\u007f", false, U"\u2302"},
    {"BoxDrawing", U"\u2554", false, U"\u2554"},
    {"Accented", U"\u00e9", false, U"\u00e9"},
    {"WideInTwoCells", U"\u4e00", true, U"\u4e00"},
    {"EmojiInTwoCells", U"\U0001F600", true, U"\U0001F600"},
    {"WideWithoutItsSecondCell", U"\u4e00", false, U"\uFFFD"},
    {"LetterWithMarks", U"e\u0301\u0323", false, U"e\u0301\u0323"},
    {"WideWithMark", U"\u4e00\u0301", true, U"\u4e00\u0301"},
    {"MarkAlone", U"\u0301", false, U"\uFFFD"},
    {"C1ControlWouldBeObeyed", U"\u009b", false, U"\uFFFD"},
    {"NotACharacter", U"\xD800", false, U"\uFFFD"},
};

class RendererGlyphs : public testing::TestWithParam<GlyphCase> {};

TEST_P(RendererGlyphs, DrawsEachCellAsTheTerminalCanShowIt) {
  const GlyphCase& c = GetParam();
  Drawn drawn(screen::Frame{});
  screen::Frame frame;
  frame.At(1, 1).ch = c.cell[0];
  for (std::size_t i = 1; i < c.cell.size(); ++i)
    frame.At(1, 1).marks[i - 1] = c.cell[i];
  if (c.wide) frame.At(2, 1).continuation = true;
  frame.cursorX = 10;
  const std::string shown = text::ToUtf8(c.shown);
  const std::string out = drawn.renderer.Render(frame);
  EXPECT_EQ(out.substr(0, shown.size()), shown);
  EXPECT_EQ(out.substr(shown.size(), 1), "\x1b") << "nothing else is drawn";
}

INSTANTIATE_TEST_SUITE_P(Characters, RendererGlyphs, testing::ValuesIn(glyphCases),
                         [](const testing::TestParamInfo<GlyphCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Renderer, ModelKeepsCharacterThatIsDrawnSubstituted) {
  Drawn drawn(screen::Frame{});
  screen::Frame frame;
  frame.At(1, 1).ch = U'\u4e00';
  frame.cursorX = 2;
  drawn.renderer.Render(frame);
  EXPECT_EQ(drawn.renderer.Shown().At(1, 1).ch, U'\u4e00');
}

// A wide character is one unit: a change in either half draws it whole, and
// the cell after it is reached by an absolute move.
TEST(Renderer, WideCharacterIsRedrawnWholeAndTheNextCellPlaced) {
  screen::Frame before;
  PutWide(before, 10, 3, U'\u65e5');
  Drawn drawn(before);
  screen::Frame after = before;
  after.At(11, 3).attr = 0x1E;
  after.At(10, 3).attr = 0x1E;
  Put(after, 12, 3, U"x", 0x1E);
  EXPECT_EQ(drawn.renderer.Render(after), "\x1b[3;10H\x1b[93;44m\u65e5\x1b[3;12Hx\x1b[H");
}

// ---------------------------------------------------------------------------
// The cursor

TEST(Renderer, CursorIsHiddenOnACellOfOneColourAndShownElsewhere) {
  screen::Frame frame;
  Put(frame, 80, 25, U" ", 0x11);  // blue on blue, as at the exit prompt
  frame.cursorX = 80;
  frame.cursorY = 25;
  Renderer renderer(TerminalSize{});
  const std::string first = renderer.Render(frame);
  EXPECT_EQ(first.substr(first.size() - Hide.size()), Hide);
  EXPECT_EQ(first.find(Show), std::string::npos);

  struct Step {
    std::uint8_t attr;
    bool visible;
  };
  const Step steps[] = {{0x19, true},  {0x91, false}, {0x17, true},
                        {0x00, false}, {0x1F, true},  {0x77, false}};
  for (const Step& s : steps) {
    Put(frame, 80, 25, U" ", s.attr);
    const std::string out = renderer.Render(frame);
    EXPECT_NE(out.find(s.visible ? Show : Hide), std::string::npos) << int(s.attr);
  }
  // Whatever the last frame, the end shows it.
  const std::string end = renderer.Restore();
  EXPECT_EQ(end.substr(end.size() - Show.size()), Show);
}

TEST(Renderer, CursorOnCellInTheTerminalsOwnColoursIsShown) {
  screen::Frame frame;
  frame.cursorX = 5;
  Drawn drawn(frame);
  Put(frame, 5, 1, U" ", 0x00);
  EXPECT_EQ(drawn.renderer.Render(frame), "\x1b[30;40m \b" + std::string(Hide));
  frame.At(5, 1) = screen::Cell{};
  EXPECT_EQ(drawn.renderer.Render(frame), "\x1b[0m \b" + std::string(Show));
}

// ---------------------------------------------------------------------------
// Sizes

TEST(Renderer, TwentyFourRowsLeaveOutRowTwentyFiveAndHideCursorThere) {
  const TerminalSize small{80, 24};
  Drawn drawn(screen::Frame{}, small);
  screen::Frame frame;
  frame.At(1, 24).ch = U'r';
  frame.At(1, 25).ch = U'R';
  frame.cursorX = 1;
  frame.cursorY = 25;
  EXPECT_EQ(drawn.renderer.Render(frame), "\x1b[24Hr" + std::string(Hide));
  // Back on a row the terminal has: shown again, once.
  frame.cursorY = 3;
  EXPECT_EQ(drawn.renderer.Render(frame), "\x1b[3H" + std::string(Show));
  frame.cursorY = 4;
  EXPECT_EQ(drawn.renderer.Render(frame), "\r\n");
}

TEST(Renderer, LargerTerminalShowsTheScreenInItsMiddle) {
  screen::Frame frame;
  frame.At(1, 1).ch = U'a';
  frame.At(1, 2).ch = U'b';
  frame.cursorX = 2;
  frame.cursorY = 2;
  Renderer renderer(TerminalSize{100, 40});
  // Cell (1, 1) at terminal cell (11, 8); no CR LF to the next row's start,
  // which is not the terminal's.
  EXPECT_EQ(renderer.Render(frame),
            std::string(Clear) + "\x1b[8;11Ha\x1b[9;11Hb" + std::string(Show));
}

TEST(Renderer, TooSmallTerminalShowsANoticeUntilItIsLargeEnough) {
  screen::Frame frame;
  Put(frame, 1, 1, U"screen");
  Drawn drawn(frame);
  drawn.renderer.Resize(TerminalSize{60, 20});
  EXPECT_EQ(
      drawn.renderer.Render(frame),
      std::string(Clear) + "The screen needs 80 x 24; this window is 60 x 20." + std::string(Hide));
  Put(frame, 1, 2, U"later");
  EXPECT_EQ(drawn.renderer.Render(frame), "") << "frames wait until the screen fits";
  EXPECT_EQ(drawn.renderer.Restore(), "\x1b[0m\r\n" + std::string(Show));
  drawn.renderer.Resize(TerminalSize{80, 24});
  EXPECT_EQ(drawn.renderer.Render(frame),
            std::string(Clear) + "\x1b[37;40mscreen\r\nlater\x1b[H" + std::string(Show));
}

// A study's own words, the size put in; cut short of the last column
// between characters, a wide one counting two.
TEST(Renderer, TheTooSmallNoticeInTheLabsLanguage) {
  screen::Frame frame;
  const struct {
    TerminalSize size;
    std::u32string text;
    std::string shown;
  } cases[] = {
      {{60, 20}, U"Das Fenster ist {cols} x {rows}; es braucht 80 x 24.",
       "Das Fenster ist 60 x 20; es braucht 80 x 24."},
      {{20, 10}, U"Fenster {cols} x {rows}: zu klein", "Fenster 20 x 10: zu"},
      {{12, 10}, U"画面が小さい {cols}x{rows}", "画面が小さ"},
      {{13, 10}, U"画面が小さい {cols}x{rows}", "画面が小さい"},
  };
  for (const auto& c : cases) {
    Drawn drawn(frame);
    drawn.renderer.SetNotice(c.text);
    drawn.renderer.Resize(c.size);
    EXPECT_EQ(drawn.renderer.Render(frame), std::string(Clear) + c.shown + std::string(Hide));
  }
}

TEST(Renderer, InvalidateRedrawsEverything) {
  screen::Frame frame;
  Put(frame, 3, 2, U"Hi", 0x1E);
  frame.cursorX = 5;
  frame.cursorY = 2;
  Drawn drawn(frame);
  drawn.renderer.Invalidate();
  EXPECT_EQ(drawn.renderer.Render(frame),
            std::string(Clear) + "\x1b[2;3H\x1b[93;44mHi" + std::string(Show));
}

TEST(Renderer, ResizeRedrawsOnlyWhenTheSizeChanges) {
  screen::Frame frame;
  frame.At(1, 1).ch = U'x';
  frame.cursorX = 2;
  Drawn drawn(frame);
  drawn.renderer.Resize(TerminalSize{});
  EXPECT_EQ(drawn.renderer.Render(frame), "");
  drawn.renderer.Resize(TerminalSize{80, 30});
  EXPECT_EQ(drawn.renderer.Render(frame), std::string(Clear) + "\x1b[3Hx" + std::string(Show));
}

TEST(Renderer, MostlyChangedFrameIsClearedWhenThatIsShorter) {
  screen::Frame full;
  for (auto& cell : full.cells)
    cell = screen::Cell{U'#', 0x1E};
  Drawn drawn(full);
  EXPECT_EQ(drawn.renderer.Render(screen::Frame{}), Clear);
}

TEST(Renderer, RestoreResetsColoursAndShowsCursorWhereItStands) {
  screen::Frame frame;
  Put(frame, 1, 1, U"x", 0x1E);
  frame.cursorX = 10;
  frame.cursorY = 5;
  Drawn drawn(frame);
  EXPECT_EQ(drawn.renderer.Restore(), "\x1b[0m" + std::string(Show));
}

TEST(Renderer, RestoreInALargerTerminalLeavesALeftEdgeCursorAtTheTerminalsLeftEdge) {
  screen::Frame frame;
  frame.cursorX = 1;
  frame.cursorY = 3;
  Drawn drawn(frame, TerminalSize{100, 40});
  EXPECT_EQ(drawn.renderer.Restore(), "\x1b[0m\x1b[10H" + std::string(Show));
}

TEST(Renderer, RestoreBringsHiddenRowTwentyFiveIntoView) {
  screen::Frame frame;
  Put(frame, 1, 25, U"Hi");
  Put(frame, 4, 25, U"!", 0x1E);
  frame.cursorX = 3;
  frame.cursorY = 25;
  Drawn drawn(frame, TerminalSize{80, 24});
  EXPECT_EQ(
      drawn.renderer.Restore(),
      "\x1b[0m\x1b[24H\r\n\x1b[37;40mHi\x1b[C\x1b[93;44m!\x1b[0m\x1b[24;3H" + std::string(Show));
}

// ---------------------------------------------------------------------------
// Whole repaints

TEST(Renderer, RepaintErasesToTheMostCommonBackgroundWhereErasingFillsInIt) {
  screen::Frame frame;
  for (auto& cell : frame.cells)
    cell = screen::Cell{U' ', 0x17};
  Put(frame, 10, 5, U"hello", 0x17);
  Put(frame, 30, 6, U"      ", 0x47);  // a red strip, erased as a run
  Put(frame, 80, 25, U" ", 0x11);
  frame.cursorX = 80;
  frame.cursorY = 25;
  Renderer renderer(TerminalSize{}, ErasingBright);
  EXPECT_EQ(renderer.Render(frame),
            "\x1b[0;37;44m\x1b[H\x1b[2J\x1b[5;10Hhello\x1b[6;30H\x1b[41m"
            "      \x1b[25;80H" +
                std::string(Hide));
  Put(frame, 20, 10, std::u32string(40, U' '), 0x47);
  Drawn again(screen::Frame{}, TerminalSize{}, ErasingBright);
  const std::string out = again.renderer.Render(frame);
  EXPECT_NE(out.find("\x1b[10;20H\x1b[40X"), std::string::npos) << out;
}

TEST(Renderer, RepaintWithoutErasingInBackgroundSendsTheBlanks) {
  screen::Frame frame;
  for (auto& cell : frame.cells)
    cell = screen::Cell{U' ', 0x17};
  Renderer renderer(TerminalSize{}, Bright);
  const std::string out = renderer.Render(frame);
  EXPECT_EQ(out.substr(0, Clear.size() + 10), std::string(Clear) + "\x1b[37;44m  ");
  EXPECT_EQ(out.find('X'), std::string::npos) << "no erase of characters";
}

// The bytes of every frame, replayed into libvterm, show exactly the screen
// of the model: the real screens of the programs, drawn by the kit, one after
// another, on terminals with and without erasing in the background, in every
// colour mode and in sizes with and without margins. libvterm always erases
// in the current background and always runs ECH: the check of the bytes
// beside it makes sure that a terminal without either never gets them.

vtscreen::Colour ExpectedColour(ColourMode mode, int pc) {
  const PcColour& c = PcColours[pc];
  switch (mode) {
    case ColourMode::Indexed:
      return {vtscreen::Colour::Palette, c.indexed};
    case ColourMode::Direct:
      return {vtscreen::Colour::Rgb, c.rgb};
    case ColourMode::Bold:
      return {vtscreen::Colour::Palette, c.ansi % 8};
    case ColourMode::Bright:
      break;
  }
  return {vtscreen::Colour::Palette, c.ansi};
}

// The columns the C library's wcwidth gives `ch`, in a UTF-8 locale.
int CLibraryWidth(char32_t ch) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) return -2;
  const locale_t previous = uselocale(utf8);
  const int width = wcwidth(static_cast<wchar_t>(ch));
  uselocale(previous);
  return width;
}

// What the model's cell shows: its glyph and its marks; nothing for the right
// half of a wide character.
std::u32string ExpectedText(const screen::Cell& cell) {
  if (cell.continuation) return {};
  return text::GlyphFor(cell.ch) + screen::CellText(cell).substr(1);
}

// Where libvterm's table of widths and the C library's differ on a character
// of the cell, libvterm lays the row out otherwise than a terminal that
// follows the C library (as the renderer does): such a cell and the right half
// of its character are not judged; they are named in `skipped`.
bool Judged(const screen::Frame& frame, int x, int y, std::set<std::string>& skipped) {
  const screen::Cell& cell = frame.At(x, y);
  const screen::Cell& owner = cell.continuation && x > 1 ? frame.At(x - 1, y) : cell;
  for (char32_t ch : ExpectedText(owner)) {
    if (vtscreen::Width(ch) != CLibraryWidth(ch)) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(ch));
      skipped.insert(name);
      return false;
    }
  }
  return true;
}

// Where the emulator's screen differs from the model's frame; empty when not.
std::string Difference(const vtscreen::Screen& t, const screen::Frame& frame, ColourMode mode,
                       std::set<std::string>& skipped) {
  const int ox = std::max(0, (t.Columns() - screen::Columns) / 2);
  const int oy = std::max(0, (t.Rows() - screen::Rows) / 2);
  const int rows = std::min(screen::Rows, t.Rows());
  for (int ty = 1; ty <= t.Rows(); ++ty) {
    for (int tx = 1; tx <= t.Columns(); ++tx) {
      const vtscreen::Cell shown = t.At(tx, ty);
      const int x = tx - ox;
      const int y = ty - oy;
      const std::string where = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
      if (x < 1 || x > screen::Columns || y < 1 || y > rows) {
        if (shown.text != U" " || !(shown.background == vtscreen::Colour{})) {
          return "the margin at terminal cell " + where + " is not blank in default colours";
        }
        continue;
      }
      if (!Judged(frame, x, y, skipped)) continue;
      const screen::Cell& cell = frame.At(x, y);
      const std::u32string expected = ExpectedText(cell);
      if (shown.text != expected) {
        return where + " shows '" + text::ToUtf8(shown.text) + "', not '" + text::ToUtf8(expected) +
               "'";
      }
      const vtscreen::Colour background =
          cell.ownColours ? vtscreen::Colour{} : ExpectedColour(mode, (cell.attr >> 4) & 7);
      if (!(shown.background == background)) return where + " has another background";
      if (cell.ch == U' ' && !cell.HasMarks()) continue;
      const int fg = cell.attr & 15;
      const bool blink = !cell.ownColours && (cell.attr & 0x80) != 0;
      const bool bold = !cell.ownColours && mode == ColourMode::Bold && fg >= 8;
      const vtscreen::Colour foreground =
          cell.ownColours ? vtscreen::Colour{} : ExpectedColour(mode, fg);
      if (!(shown.foreground == foreground) || shown.bold != bold || shown.blink != blink) {
        return where + " has another foreground";
      }
    }
  }
  if (frame.cursorY > rows) {
    if (t.CursorVisible()) return "the cursor shows, on a row the terminal does not have";
    return {};
  }
  if (t.CursorX() != frame.cursorX + ox || t.CursorY() != frame.cursorY + oy) {
    return "the cursor is not at the model's";
  }
  // Hidden where the cell's foreground and background are one colour.
  const screen::Cell& under = frame.At(frame.cursorX, frame.cursorY);
  const bool visible = under.ownColours || (under.attr & 15) != ((under.attr >> 4) & 7);
  if (t.CursorVisible() != visible) return visible ? "the cursor is hidden" : "the cursor shows";
  return {};
}

// The screens of the programs, as the kit draws them.
std::vector<screen::Frame> ProgramScreens() {
  static scripted::ScriptedBackend backend;
  screen::Install(backend);
  std::vector<screen::Frame> screens;
  const auto keep = [&] { screens.push_back(screen::CurrentFrame()); };
  // A title screen with its hint.
  boxes::ClearScreen(7);
  boxes::DrawBox({10, 4, 70, 14}, 1, boxes::DoubleLine, 1, 7);
  boxes::CenterText(10, 70, 3, U"Quorvel");
  boxes::DrawBox({48, 21, 78, 23}, 4, boxes::DoubleLine, 4, 7);
  boxes::CenterInBox({48, 21, 78, 23}, U"Hit Any Key to Continue");
  keep();
  // A file dialog with a name being typed.
  boxes::ClearScreen(6);
  boxes::DrawBox({8, 3, 72, 9}, 5, boxes::DoubleLine, 5, 7);
  boxes::CenterText(8, 72, 2, U"Name (and Path) of the File containing Stimuli Names?");
  screen::PutText(U"\r\n   \u65e5\u672c\u8a9e/cafe\u0301/\u0928\u092e\u0938\u094d\u0924\u0947");
  keep();
  // A trial: every box, wide stimuli, a blinking warning. (The temple,
  // U+1F6D5, is wide to the C library and narrow to libvterm.)
  boxes::ClearScreen(7);
  boxes::DrawBox({3, 3, 37, 8}, 6, boxes::DoubleLine, 6, 7);
  boxes::CenterText(3, 37, 2, U"Present Stimuli");
  screen::PutText(U"\r\n          \U0001F600 \u03B1\u03B2\u03B3 \u0436 \U0001F6D5");
  boxes::DrawBox({25, 14, 55, 16}, 1, boxes::DoubleLine, 1, 7);
  screen::PutText(U"     Presentation 1 of 5");
  boxes::DrawBox({44, 21, 78, 23}, 4, boxes::DoubleLine, 4, 7);
  boxes::CenterInBox({44, 21, 78, 23}, U"Enter Ctrl-Break to EXIT");
  boxes::DrawBox({43, 3, 77, 8}, 5, boxes::DoubleLine, 5, 7);
  screen::SetForeground(142);
  boxes::CenterText(47, 77, 2, U"Out of range");
  screen::SetForeground(15);
  screen::PutText(U"\r\n             42");
  keep();
  // The exit prompt, its cursor on a blue cell.
  boxes::ClearScreen(1);
  boxes::DrawBox({52, 21, 78, 23}, 4, boxes::DoubleLine, 4, 7);
  boxes::CenterInBox({52, 21, 78, 23}, U"Hit Any Key to Exit");
  screen::SetViewport(80, 25, 80, 25);
  screen::SetBackground(1);
  screen::SetForeground(1);
  screen::ClearViewport();
  keep();
  // The end: the terminal's own colours again.
  boxes::RestoreScreen(screen::StartAttribute);
  keep();
  return screens;
}

// A terminal setup: what the renderer is told of the terminal, and its size.
struct ReplayCase {
  const char* name;
  RenderOptions options;
  TerminalSize size;
};

const ReplayCase replayCases[] = {
    // screen: 8 colours, neither bce nor ECH
    {"BrightWithoutErase", Bright, {80, 25}},
    // xterm
    {"BrightErasing", ErasingBright, {80, 25}},
    // rxvt: bce without ECH
    {"BrightErasingWithoutEch", {ColourMode::Bright, true, false}, {80, 25}},
    // the Linux console, and a console under an entry without ECH, a row short
    {"LinuxConsole", {ColourMode::Bold, true, true}, {80, 25}},
    {"BoldErasingWithoutEch", {ColourMode::Bold, true, false}, {80, 24}},
    // xterm-256color, and tmux-256color (no bce, no ECH)
    {"IndexedErasing", {ColourMode::Indexed, true, true}, {80, 25}},
    {"IndexedErasingLarger", {ColourMode::Indexed, true, true}, {100, 40}},
    {"IndexedWithoutErase", Indexed, {80, 25}},
    {"IndexedErasingWithoutEchLarger", {ColourMode::Indexed, true, false}, {101, 27}},
    // COLORTERM=truecolor
    {"DirectWithoutEraseOneColumnMore", Direct, {81, 26}},
    {"DirectErasingLarger", {ColourMode::Direct, true, true}, {120, 30}},
};

class RendererReplay : public testing::TestWithParam<ReplayCase> {};

TEST_P(RendererReplay, TerminalShowsTheModelsScreenAfterEveryFrame) {
  const ReplayCase& c = GetParam();
  const std::vector<screen::Frame> screens = ProgramScreens();
  Renderer renderer(c.size, c.options);
  vtscreen::Screen terminal(c.size.columns, c.size.rows);
  seqcheck::Checker checker(c.options);
  std::set<std::string> skipped;
  const auto draw = [&](const screen::Frame& frame, const std::string& what) {
    const std::string bytes = renderer.Render(frame);
    EXPECT_EQ(checker.Feed(bytes), "") << what;
    terminal.Feed(bytes);
    EXPECT_EQ(Difference(terminal, frame, c.options.colours, skipped), "") << what;
  };
  for (std::size_t i = 0; i < screens.size(); ++i) {
    draw(screens[i], "screen " + std::to_string(i));
    // The same screen repainted whole, as after a resize or a continue.
    renderer.Invalidate();
    draw(screens[i], "screen " + std::to_string(i) + " repainted");
  }
  // And backwards, each by difference from the one before.
  for (std::size_t i = screens.size(); i-- > 0;)
    draw(screens[i], "screen " + std::to_string(i) + " again");
  // The end, as the program leaves the terminal.
  EXPECT_EQ(checker.Feed(renderer.Restore()), "") << "the end";
  for (const std::string& ch : skipped)
    std::printf("note: the cells of %s are not judged: libvterm and wcwidth differ on it\n",
                ch.c_str());
}

INSTANTIATE_TEST_SUITE_P(Terminals, RendererReplay, testing::ValuesIn(replayCases),
                         [](const testing::TestParamInfo<ReplayCase>& info) {
                           return std::string(info.param.name);
                         });

// The check of the bytes refuses what libvterm would let through on a
// terminal of that setup, and lets through what the renderer means to send.
struct ByteCase {
  const char* name;
  RenderOptions options;
  std::string_view bytes;
  bool refused;
};

const ByteCase byteCases[] = {
    {"EchWhereTheEntryLacksIt", {ColourMode::Bright, true, false}, "\x1b[5X", true},
    {"EchWhereTheEntryHasIt", ErasingBright, "\x1b[5X", false},
    {"EraseInAColourWithoutBce", Bright, "\x1b[44m\x1b[K", true},
    {"EraseInAColourOfThe256WithoutBce", Indexed, "\x1b[48;5;19m\x1b[2J", true},
    {"EraseAfterAResetWithoutBce", Bright, "\x1b[44m\x1b[0m\x1b[2J", false},
    {"EraseInAColourWithBce", ErasingBright, "\x1b[44m\x1b[K", false},
    {"BoldOutsideTheConsolesMode", Bright, "\x1b[1m", true},
    {"BoldInTheConsolesMode", Bold, "\x1b[1;33m", false},
    {"BrightForegroundInTheConsolesMode", Bold, "\x1b[93m", true},
    {"ThemedColourOfThe256", Indexed, "\x1b[38;5;7m", true},
    {"FixedColoursOfThe256", Indexed, "\x1b[38;5;248;48;5;16m", false},
    {"AnsiColourInDirectMode", Direct, "\x1b[31m", true},
    {"RgbColours", Direct, "\x1b[38;2;170;85;0;48;2;0;0;170m", false},
    {"UnderlineIsNeverMeant", Bright, "\x1b[4m", true},
    {"SgrWithoutParameters", Bright, "\x1b[m", true},
    {"OtherMode", Bright, "\x1b[?1049h", true},
    {"CursorMode", Bright, "\x1b[?25l\x1b[?25h", false},
    {"MovesAndText", Bright, "\x1b[3;5Hab\x1b[4C\b\r\n\x1b[H\a", false},
    {"C1Control", Bright, "\xc2\x9b", true},
    {"MarkAfterAMove", Bright, "e\x1b[H\xcc\x81", true},
    {"MarksAfterTheirLetter", Bright, "e\xcc\x81\xcc\xa3", false},
    {"OtherEscape", Bright,
     "\x1b"
     "7",
     true},
    {"OtherControl", Bright, "\t", true},
    {"SequenceCutOff", Bright, "\x1b[3", true},
};

class SequenceCheck : public testing::TestWithParam<ByteCase> {};

TEST_P(SequenceCheck, RefusesWhatTheTerminalDoesNotUnderstand) {
  const ByteCase& c = GetParam();
  const std::string fault = seqcheck::Checker(c.options).Feed(c.bytes);
  EXPECT_EQ(!fault.empty(), c.refused) << fault;
}

INSTANTIATE_TEST_SUITE_P(Bytes, SequenceCheck, testing::ValuesIn(byteCases),
                         [](const testing::TestParamInfo<ByteCase>& info) {
                           return std::string(info.param.name);
                         });

// The colour an erase fills in is the one set by an earlier frame, too.
TEST(SequenceCheck, KnowsTheBackgroundAcrossFrames) {
  seqcheck::Checker checker(Bright);
  EXPECT_EQ(checker.Feed("\x1b[0;37;44mA"), "");
  EXPECT_NE(checker.Feed("\x1b[2;1H\x1b[K"), "");
}

TEST(Renderer, ShadowCellHoldsAnExplicitBlackBackground) {
  const std::vector<screen::Frame> screens = ProgramScreens();
  const screen::Frame& trial = screens[2];
  ASSERT_FALSE(trial.At(38, 5).ownColours);
  for (const RenderOptions& options : {Bright, Indexed, Direct}) {
    Renderer renderer(TerminalSize{}, options);
    vtscreen::Screen terminal(80, 25);
    terminal.Feed(renderer.Render(trial));
    EXPECT_EQ(terminal.At(38, 5).background, ExpectedColour(options.colours, 0))
        << ModeName(options.colours);
    EXPECT_NE(terminal.At(38, 5).background, vtscreen::Colour{});
  }
}

}  // namespace
