// Framed, shadowed boxes, centred text, clearing and restoring the screen and
// the closing exit prompt. Each operation leaves a stated window, colour and
// cursor behind, on which the callers build.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace boxes {

// The exit prompt's words, unless a study gives the subject its own.
inline constexpr std::u32string_view ExitText = U"Hit Any Key to Exit";

enum FrameStyle : std::uint8_t { SingleLine = 1, DoubleLine = 2, Shade = 3, SolidBlock = 4 };

// Per style: top-left, top-right, bottom-left, bottom-right, vertical, horizontal,
// as code-page-437 codes.
inline constexpr std::array<std::array<std::uint8_t, 6>, 4> FrameChars = {{
    {218, 191, 192, 217, 179, 196},
    {201, 187, 200, 188, 186, 205},
    {177, 177, 177, 177, 177, 177},
    {219, 219, 219, 219, 219, 219},
}};

// A box or an area by its corners, in screen coordinates: left, top, right,
// bottom, all inclusive.
struct Rect {
  int x1 = 1, y1 = 1, x2 = 1, y2 = 1;
};

void RestoreScreen(std::uint8_t attribute);
// Every ordinary end: the screen restored in `attribute`, then exit code
// `code` (0 but for an end that reports a failure).
[[noreturn]] void EndRestored(std::uint8_t attribute, int code = 0);
void ClearScreen(int background);
void ClearArea(const Rect& area, int background);
void DrawBox(const Rect& box, int fill, int style, int frameBackground, int frameForeground);
void CenterText(int left, int right, int row, std::u32string_view text);
void CenterInBox(const Rect& box, std::u32string_view text);
// The "Hit Any Key to Exit" prompt; returns once a key waits, without taking it.
void WaitForExitKey(int colour, std::u32string_view text = ExitText);
// The same prompt drawn, for a caller that takes its key its own way.
void DrawExitBox(int colour, std::u32string_view text = ExitText);

}  // namespace boxes
