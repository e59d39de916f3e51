// What both programs share at their start and their end, and running a
// program's entry: in-process against any backend, or on the real terminal.
// Sits above everything else in the kit.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "screenkit/boxes.h"
#include "screenkit/screen.h"

namespace program {

// Start-up: returns the attribute to restore at every ordinary end, and
// clears the screen to light grey for the title screen.
std::uint8_t StartUp();

// The title screens' red box at the bottom right, with its hint.
void DrawKeyHint();

inline constexpr int TitleStepMilliseconds = 300;

// The title screens' animation, in the title box just drawn, until a key is
// pressed: step after step, each step's lines (apart at line feeds) centred
// between the box's left and right columns on its rows from `firstRow` down,
// over the step before, then a pause of TitleStepMilliseconds. A key is
// looked for only after the last step of a cycle; the first key waiting is
// taken and dropped, the others stay waiting.
void AnimateTitle(const boxes::Rect& box, int firstRow, std::span<const std::u32string_view> steps);

// The normal end: the blue "Hit Any Key to Exit" screen, then the screen
// restored in `savedAttribute` and exit code 0.
[[noreturn]] void NormalEnd(std::uint8_t savedAttribute,
                            std::u32string_view exitText = boxes::ExitText);

// Runs a program's entry on the installed backend to its end and returns how
// it ended; the last frame has been shown.
screen::ProgramEnd RunProgram(const std::function<void()>& entry);

// Runs a program's entry on the real terminal (standard input and output) and
// returns the exit code for main(). Refuses, with a message on standard error
// and exit code 1, a terminal the programs cannot run on; an exception that
// is not the program's end (a bug) exits 70 with "internal error".
int RunInTerminal(std::string_view programName, const std::function<void()>& entry);

}  // namespace program
