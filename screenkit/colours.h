// The colours of the PC text palette by their numbers, as SetForeground,
// SetBackground and the boxes take them. A background takes only the first
// eight; a foreground of 128 or more blinks.
#pragma once

namespace colours {

inline constexpr int Black = 0;
inline constexpr int Blue = 1;
inline constexpr int Green = 2;
inline constexpr int Cyan = 3;
inline constexpr int Red = 4;
inline constexpr int Magenta = 5;
inline constexpr int Brown = 6;
inline constexpr int LightGrey = 7;
inline constexpr int DarkGrey = 8;
inline constexpr int LightBlue = 9;
inline constexpr int LightGreen = 10;
inline constexpr int LightCyan = 11;
inline constexpr int LightRed = 12;
inline constexpr int LightMagenta = 13;
inline constexpr int Yellow = 14;
inline constexpr int White = 15;

// Added to a foreground colour, makes it blink.
inline constexpr int Blink = 128;
// The warnings of the dialogs: 142 = 128 + 14.
inline constexpr int BlinkingYellow = 142;
static_assert(BlinkingYellow == Blink + Yellow);

}  // namespace colours
