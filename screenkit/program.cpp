#include "screenkit/program.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>

#include "screenkit/boxes.h"
#include "screenkit/colours.h"
#include "screenkit/commandline.h"
#include "screenkit/terminal/session.h"
#include "screenkit/textio/textio.h"

namespace program {
namespace {

void Complain(std::string_view programName, std::string_view message) {
  commandline::Complain(commandline::Program{programName, {}}, message);
}

// Runs the entry in a session; the terminal is given back when this returns
// or throws. `midLine`: the terminal's cursor is left past a row's start (a
// stop that leaves its message on the screen), where no line of the end may
// begin.
screen::ProgramEnd RunSession(const terminal::TerminalFacts& facts,
                              const std::function<void()>& entry, bool& midLine) {
  terminal::Session session(facts);
  if (!session.Refusal().empty()) return screen::ProgramEnd{1, {}, session.Refusal()};
  const screen::Installed installed(session.Backend());
  screen::ProgramEnd end = RunProgram(entry);
  midLine = screen::CurrentFrame().cursorX != 1;
  return end;
}

}  // namespace

std::uint8_t StartUp() {
  // Read before the clear, so that the caller gets the attribute from before the program's own
  // colours.
  const std::uint8_t saved = screen::GetAttribute();
  boxes::ClearScreen(colours::LightGrey);
  return saved;
}

void DrawKeyHint() {
  constexpr boxes::Rect KeyHintBox{48, 21, 78, 23};
  boxes::DrawBox(KeyHintBox, colours::Red, boxes::DoubleLine, colours::Red, colours::LightGrey);
  boxes::CenterInBox(KeyHintBox, U"Hit Any Key to Continue");
}

void AnimateTitle(const boxes::Rect& box, int firstRow,
                  std::span<const std::u32string_view> steps) {
  do {
    for (std::u32string_view step : steps) {
      int row = firstRow;
      // With "A\nB", start goes 0, 2, 4: "A" is drawn, then "B", then 4 exceeds the size 3. The
      // `<=` lets an empty step, or one ending in a line feed, still draw an empty line.
      for (std::size_t start = 0; start <= step.size(); ++row) {
        const std::size_t end = std::min(step.find(U'\n', start), step.size());
        boxes::CenterText(box.x1, box.x2, row, step.substr(start, end - start));
        start = end + 1;
      }
      screen::Pause(TitleStepMilliseconds);
    }
  } while (!screen::KeyWaiting());
  screen::TakeKey();
}

void NormalEnd(std::uint8_t savedAttribute, std::u32string_view exitText) {
  boxes::ClearScreen(colours::Blue);
  // Any key ends it: a single press, not the repeats of one held.
  screen::SetSinglePresses(true);
  boxes::WaitForExitKey(colours::Blue, exitText);
  boxes::EndRestored(savedAttribute);
}

screen::ProgramEnd RunProgram(const std::function<void()>& entry) {
  textio::ResetForRun();
  textio::ResetKeyboard();
  // Stays as default-constructed when the entry simply returns.
  screen::ProgramEnd end;
  try {
    const textio::BreakCheckedEnds breakFirst(screen::CheckBreak);
    // Any exception other than ProgramEnd passes through to the caller, and the last Present is
    // skipped.
    entry();
  } catch (const screen::ProgramEnd& e) {
    end = e;
  }
  screen::Present();
  return end;
}

int RunInTerminal(std::string_view programName, const std::function<void()>& entry) {
  terminal::TerminalFacts facts;
  if (const std::string refusal = terminal::RefusalReason(facts); !refusal.empty()) {
    Complain(programName, refusal);
    return 1;
  }
  try {
    bool midLine = false;
    const screen::ProgramEnd end = [&] {
      // A signal that ends the run at once still has the end notes said.
      const textio::NotesOnSignalEnd notes(programName);
      return RunSession(facts, entry, midLine);
    }();
    const std::string notes = textio::TakeEndNotes();
    // Each line of the end on a line of its own, never glued to the screen's.
    if (midLine && !(end.report.empty() && end.complaint.empty() && notes.empty())) {
      terminal::WriteAll(STDOUT_FILENO, "\n");
    }
    terminal::WriteAll(STDOUT_FILENO, end.report);
    if (!end.complaint.empty()) Complain(programName, end.complaint);
    for (std::size_t start = 0; start < notes.size();) {
      const std::size_t end = notes.find('\n', start);
      Complain(programName, std::string_view(notes).substr(start, end - start));
      start = end + 1;
    }
    return end.code;
  } catch (const std::exception& e) {
    Complain(programName, std::string("internal error: ") + e.what());
  } catch (...) {
    Complain(programName, "internal error: unknown exception");
  }
  return 70;
}

}  // namespace program
