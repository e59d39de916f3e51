/*
 * Asks the operator how responses are to be given and who the subject is, and leaves the answers
 * in the run's state. The kind is asked first and decides what the second box holds: two bounds
 * for numbers, or a notice on length for text. The questions repeat or bound their input, so the
 * trials get a known kind and a range that is not upside down.
 */
#include "presenter/responses.h"

#include <algorithm>

#include "screenkit/boxes.h"
#include "screenkit/colours.h"
#include "screenkit/numentry.h"
#include "screenkit/screen.h"
#include "screenkit/text.h"

namespace quorvel {
namespace {

bool IsResponseKind(char32_t letter) {
  return letter == U'R' || letter == U'I' || letter == U'S' || letter == U'X';
}

constexpr boxes::Rect KindBox{5, 4, 75, 9};
constexpr boxes::Rect RangeBox{5, 12, 75, 18};
// Lies within the area of RangeBox, and so is drawn over it.
constexpr boxes::Rect SubjectBox{15, 13, 65, 18};
// The corner where the cursor waits, hidden, for the key after the notice.
constexpr boxes::Rect HiddenCursorCorner{79, 24, 80, 25};

void DrawRangeBox() {
  boxes::DrawBox(RangeBox, colours::Red, boxes::DoubleLine, colours::Red, colours::LightGrey);
}

// The highest bound may not lie below the lowest: such a range would refuse
// every response, and the run could only be broken off.
void AskIntegerRange(PresentationState& state) {
  DrawRangeBox();
  boxes::CenterText(RangeBox.x1, RangeBox.x2, 2,
                    U"What is Lowest Integer allowed? [-32768...32766]  ");
  numentry::ReadIntegerInRange(state.IntegerLow, -32768, 32766);
  boxes::CenterText(RangeBox.x1, RangeBox.x2, 4,
                    U"What is the Highest Integer allowed? -32767...32767]  ");
  // The lower limit is the lowest bound just read, but never under -32767. After -32768 the
  // highest may start at -32767; after 5 it may be 5 itself, a range of one value.
  numentry::ReadIntegerInRange(state.IntegerHigh, std::max<std::int16_t>(state.IntegerLow, -32767),
                               32767);
}

void AskRealRange(PresentationState& state) {
  DrawRangeBox();
  boxes::CenterText(RangeBox.x1, RangeBox.x2, 2, U"What is Lowest Real Number allowed?  ");
  numentry::ReadRealInRange(state.RealLow, -RealLimit, RealLimit);
  boxes::CenterText(RangeBox.x1, RangeBox.x2, 4, U"What is the Highest Real Number allowed?  ");
  // The bound just read is the lower limit here, so RealLow must be asked first; equal bounds are
  // allowed.
  numentry::ReadRealInRange(state.RealHigh, state.RealLow, RealLimit);
}

void ShowTextNotice() {
  DrawRangeBox();
  boxes::CenterText(RangeBox.x1, RangeBox.x2, 2, U"Maximum String Length is 19 characters");
  boxes::CenterText(RangeBox.x1, RangeBox.x2, 4, U"Hit any Key to Continue  ");
  // The cursor waits hidden in a blue corner block.
  do {
    screen::SetForeground(colours::Blue);
    boxes::ClearArea(HiddenCursorCorner, colours::Blue);
    screen::PutChar(U' ');
  } while (!screen::KeyWaiting());
  // Takes the key that ended the wait, so that it is not read as the start of the subject's ID.
  screen::TakeKey();
}

}  // namespace

void AskResponseKind(PresentationState& state) {
  char32_t kind = 0;
  do {
    boxes::DrawBox(KindBox, colours::Brown, boxes::DoubleLine, colours::Brown, colours::LightGrey);
    boxes::CenterText(KindBox.x1, KindBox.x2, 2,
                      U"Do you want your Data to be Type Real, Integer or String?");
    boxes::CenterText(KindBox.x1, KindBox.x2, 3, U"Respond [R, I, S or X to Exit]  ");
    // Raised to a capital before the test, so "r" does as well as "R"; any other letter draws the
    // box and asks again.
    kind = text::UpperAscii(textio::ReadFirstChar(textio::Keyboard()));
  } while (!IsResponseKind(kind));

  switch (kind) {
    case U'X':
      // This call must not return: there is no break after it, and X would go on to ask for an
      // integer range.
      boxes::EndRestored(state.SavedAttribute);
    case U'I':
      AskIntegerRange(state);
      state.ResponseKind = ResponseKind::Integer;
      break;
    case U'R':
      AskRealRange(state);
      state.ResponseKind = ResponseKind::Real;
      break;
    // Only S comes here, as the loop above lets no other letter through.
    default:
      ShowTextNotice();
      state.ResponseKind = ResponseKind::Text;
  }
}

void AskSubjectId(PresentationState& state) {
  boxes::DrawBox(SubjectBox, colours::Red, boxes::DoubleLine, colours::Red, colours::LightGrey);
  boxes::CenterText(SubjectBox.x1, SubjectBox.x2, 2, U"Subject ID? - 19 characters maximum");
  textio::WriteLineEnd(textio::Console);
  screen::PutText(U"                 ");
  // The bound is SubjectIdLength, while the question above spells its number out: change the two
  // together.
  state.SubjectId = textio::ReadLineBounded(textio::Keyboard(), SubjectIdLength);
}

// Draws no box and clears nothing, so AskSubjectId has to have drawn its box just before.
void ShowSubjectNotice(std::u32string_view text) {
  boxes::CenterText(SubjectBox.x1, SubjectBox.x2, 4, text);
}

}  // namespace quorvel
