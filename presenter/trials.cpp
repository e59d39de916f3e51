#include "presenter/trials.h"

#include "screenkit/boxes.h"
#include "screenkit/colours.h"
#include "screenkit/dialogs.h"
#include "screenkit/numentry.h"
#include "screenkit/screen.h"
#include "screenkit/terminal/signalend.h"

#include <algorithm>
#include <optional>

#include "presenter/keypress.h"
#include "presenter/pages.h"
#include "presenter/texts.h"

namespace quorvel {
namespace {

constexpr boxes::Rect StimulusBox{3, 3, 37, 8};
constexpr boxes::Rect CountBox{25, 14, 55, 16};
constexpr boxes::Rect BreakHintBox{44, 21, 78, 23};
constexpr boxes::Rect ResponseBox{43, 3, 77, 8};
// Where in the response box's interior the answer stands, on its row 3.
constexpr int AnswerColumn = 14;

// The trials of the phase under way.
int TrialCount(const PresentationState& state) {
  return state.InPractice ? state.PracticeCount : state.NextConditionSlot - 1;
}

// The row between the stimulus and the progress box that holds the scale.
constexpr int ScaleRow = 11;

void WriteGap(textio::TextFile& file) {
  textio::WriteText(file, U"  ", 0);
}

}  // namespace

void RunTrials(PresentationState& state, SessionLog& log) {
  state.DataFileName =
      dialogs::CreateOutputFile(DataFilePrompt, state.SavedAttribute, state.DataFile);
  // Created once the data file is this run's, and so replaced along with it.
  log.Open(state);
  PresentTrials(state, log);
}

std::u32string KeyList(std::u32string_view keys) {
  std::u32string list;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) list += i + 1 == keys.size() ? U" or " : U", ";
    list += keys[i];
  }
  return list;
}

namespace {

// ------------------------------------------------------------ the screens

// What stands where the stimulus stands.
enum class Shows { Stimulus, Fixation, Nothing };

// On a row of the box just drawn, in the middle of its interior.
void PutCentred(const boxes::Rect& box, int row, std::u32string_view text) {
  const int interior = box.x2 - box.x1 - 1;
  screen::MoveCursor(1 + std::max(0, (interior - screen::TextColumns(text)) / 2), row);
  screen::PutText(text);
}

void DrawTrialScreen(const PresentationState& state, int background, Shows shows) {
  boxes::ClearScreen(background);

  boxes::DrawBox(StimulusBox, colours::Brown, boxes::DoubleLine, colours::Brown,
                 colours::LightGrey);
  const SubjectTexts& texts = state.Texts;
  boxes::CenterText(StimulusBox.x1, StimulusBox.x2, 2, texts.present);
  if (shows == Shows::Fixation) {
    PutCentred(StimulusBox, 3, U"+");
  } else if (shows == Shows::Stimulus) {
    textio::WriteLineEnd(textio::Console);
    screen::PutText(U"          ");
    screen::PutText(ShownStimulus(state));
  }

  if (!state.Scale.empty()) {
    // In the screen's own colours, on the whole width.
    screen::SetViewport(1, 1, screen::Columns, screen::Rows);
    screen::SetBackground(background);
    screen::SetForeground(background == colours::Blue ? colours::LightGrey : colours::Black);
    boxes::CenterText(1, screen::Columns, ScaleRow, state.Scale);
  }

  boxes::DrawBox(CountBox, colours::Blue, boxes::DoubleLine, colours::Blue, colours::LightGrey);
  screen::PutText(U"     ");
  screen::PutText(Progress(state.InPractice ? texts.practiceProgress : texts.progress,
                           state.TrialNumber, TrialCount(state)));

  boxes::DrawBox(BreakHintBox, colours::Red, boxes::DoubleLine, colours::Red, colours::LightGrey);
  boxes::CenterInBox(BreakHintBox, texts.breakHint);

  boxes::DrawBox(ResponseBox, colours::Magenta, boxes::DoubleLine, colours::Magenta,
                 colours::LightGrey);
  // From column 47, not the box's 43: where the question has always stood.
  boxes::CenterText(47, ResponseBox.x2, 2, U"     " + texts.response);
  if (state.ResponseKind == ResponseKind::Key) {
    // A key answers, not a typed line: the keys (or what they mean) stand
    // below the answer's place, and no cursor invites typing.
    PutCentred(ResponseBox, 4,
               texts.keyLabels.empty() ? KeyList(state.ResponseKeys) : texts.keyLabels);
    screen::MoveCursor(AnswerColumn, 3);
    HideCursorOnCell(colours::Magenta);
    return;
  }
  textio::WriteLineEnd(textio::Console);
  screen::PutText(U"             ");
}

// ------------------------------------------------------------ waiting

constexpr std::int64_t NsPerMs = 1'000'000;

// The moment `ns` of time seen after `from`, as things stand now: the time
// since then hidden or stopped moves it on.
std::int64_t DeadlineAfter(const screen::Instant& from, std::int64_t ns) {
  const screen::Instant now = screen::Timestamp();
  return now.monotonicNs + ns - screen::RunningNs(now, from);
}

// Takes every key that has come and drops it; the held-key stream still
// sees it.
void DropKeys(keypress::HeldKeys& held) {
  while (screen::WaitForKey(screen::Timestamp().monotonicNs))
    held.Held(keypress::TakePress());
}

// Waits while the terminal is too small for the screen; the keys typed
// meanwhile are dropped where `dropKeys`, else left for the response.
void WaitUntilSeen(keypress::HeldKeys& held, bool dropKeys) {
  while (!screen::ShowsScreen()) {
    screen::WaitForChange();
    if (dropKeys) DropKeys(held);
  }
}

// A frame just handed over, when it was first seen in full.
screen::Instant SeenAt(keypress::HeldKeys& held, bool dropKeys) {
  if (screen::ShowsScreen()) return screen::LastFrameWritten();
  WaitUntilSeen(held, dropKeys);
  return screen::LastFrameWritten();
}

// Waits until `ns` of time seen after `from`, keys dropped.
void WaitSeen(const screen::Instant& from, std::int64_t ns, keypress::HeldKeys& held) {
  for (;;) {
    WaitUntilSeen(held, true);
    if (screen::RunningNs(screen::Timestamp(), from) >= ns) return;
    if (screen::WaitForKey(DeadlineAfter(from, ns))) held.Held(keypress::TakePress());
  }
}

// ------------------------------------------------------------ key trials

struct KeyAnswer {
  std::optional<keypress::Press> key;  // none: the time ran out
  int refusals = 0;
  bool held = false;
  int earlyKeys = 0;
  std::int64_t firstEarlyNs = 0;
};

// One press of a response key answers, once no repeat of it followed within
// the repeat span; a second key within that span is pressed with it and
// dropped. A held key's stream answers nothing: the trial waits for a fresh
// press. A key sooner than the least response time is an anticipation, and
// refused like a key that does not answer: bell, no echo.
KeyAnswer TakeKeyAnswer(const PresentationState& state, const screen::Instant& shown,
                        keypress::HeldKeys& held) {
  const std::int64_t limitNs = std::int64_t{state.TimeLimitMilliseconds} * NsPerMs;
  const std::int64_t leastNs = std::int64_t{state.MinResponseMilliseconds} * NsPerMs;
  const bool pressesReported = screen::ReportsKeyPresses();
  KeyAnswer answer;
  std::optional<keypress::Press> candidate;
  for (;;) {
    if (!screen::ShowsScreen()) {
      WaitUntilSeen(held, true);
      DropKeys(held);
      continue;
    }
    std::optional<std::int64_t> deadline;
    if (candidate) {
      deadline = candidate->at.monotonicNs + held.RepeatNs();
    } else if (limitNs > 0) {
      deadline = DeadlineAfter(shown, limitNs);
    }
    if (!screen::WaitForKey(deadline)) {
      const screen::Instant now = screen::Timestamp();
      if (candidate && now.monotonicNs >= *deadline) break;
      if (!candidate && limitNs > 0 && screen::RunningNs(now, shown) >= limitNs) break;
      continue;
    }
    const keypress::Press press = keypress::TakePress();
    if (held.Held(press)) {
      answer.held = true;
      if (candidate && candidate->key == press.key) candidate.reset();
      continue;
    }
    if (candidate || !screen::ShowsScreen() || press.at.monotonicNs < shown.monotonicNs) continue;
    const std::int64_t after = screen::RunningNs(press.at, shown);
    const bool early = after < leastNs;
    if (early || press.key >= keypress::NoCharacter ||
        state.ResponseKeys.find(press.key) == std::u32string::npos) {
      if (early && answer.earlyKeys++ == 0) answer.firstEarlyNs = after;
      ++answer.refusals;
      screen::PutChar(7);
      continue;
    }
    candidate = press;
    if (pressesReported) break;
  }
  held.Forget();
  answer.key = candidate;
  return answer;
}

// The key echoed where a typed response would stand; the cursor stays out
// of sight after it.
void EchoKey(char32_t key) {
  screen::PutChar(key);
  HideCursorOnCell(colours::Magenta);
  screen::Present();
}

// ------------------------------------------------------------ one trial

TrialTiming RunTrial(PresentationState& state, keypress::HeldKeys& held) {
  const bool keyResponses = state.ResponseKind == ResponseKind::Key;
  if (state.FixationMilliseconds > 0) {
    ShowFixationScreen(state);
    screen::Present();
    const screen::Instant fixation = SeenAt(held, true);
    WaitSeen(fixation, std::int64_t{state.FixationMilliseconds} * NsPerMs, held);
  }
  ShowTrialScreen(state);
  TrialTiming timing;
  timing.presented = screen::PresentTimed();
  timing.shown = SeenAt(held, keyResponses);
  screen::TimeKeysFrom(timing.shown);
  if (!keyResponses) {
    timing.refusals = TakeResponse(state);
    timing.keys = screen::KeysSincePresentTimed();
    timing.ended = timing.keys.last;
    return timing;
  }
  // A key answers only what it sees: one typed before the stimulus stood
  // on the screen is no response to it.
  DropKeys(held);
  const KeyAnswer answer = TakeKeyAnswer(state, timing.shown, held);
  timing.ended = screen::Timestamp();
  timing.refusals = answer.refusals;
  timing.held = answer.held;
  timing.earlyKeys = answer.earlyKeys;
  timing.firstEarlyNs = answer.firstEarlyNs;
  timing.answered = answer.key.has_value();
  state.TextResponse.clear();
  if (answer.key) {
    state.TextResponse = std::u32string(1, answer.key->key);
    EchoKey(answer.key->key);
    // Its one key is its first and its last.
    timing.keys.first = timing.keys.last = answer.key->at;
  }
  return timing;
}

// A practice trial has its row in the log and no record: the data file
// holds the real trials only.
void WriteRecordAndRow(PresentationState& state, SessionLog& log, const TrialTiming& timing) {
  const signalend::Hold recordAndRow;  // an ending signal waits until both are synced
  if (!state.InPractice) WriteDataRecord(state);
  log.Append(state, timing);
}

}  // namespace

void HideCursorOnCell(int colour) {
  const std::uint8_t attribute = screen::GetAttribute();
  const int x = screen::WhereX();
  const int y = screen::WhereY();
  screen::SetBackground(colour);
  screen::SetForeground(colour);
  screen::PutChar(U' ');
  screen::SetAttribute(attribute);
  screen::MoveCursor(x, y);
}

namespace {

// The blank screen before a trial that follows a page or a rest, not a trial.
void GapBeforeTrial(PresentationState& state, keypress::HeldKeys& held) {
  if (state.GapMilliseconds <= 0) return;
  ShowGapScreen(state);
  screen::Present();
  WaitSeen(SeenAt(held, true), std::int64_t{state.GapMilliseconds} * NsPerMs, held);
}

// A rest after the trial just written: the blue screen until a fresh Space,
// and how long it stood in the log. No trial's times hold it.
void Rest(const PresentationState& state, SessionLog& log) {
  const screen::Instant from = screen::Timestamp();
  ShowNotice(state.Texts.rest, state);
  const std::int64_t ns = screen::RunningNs(screen::Timestamp(), from);
  log.Comment("rest", "after trial " + std::to_string(state.TrialNumber) + ", " +
                          std::to_string((ns + NsPerMs / 2) / NsPerMs) + " ms");
}

// The trials of the phase under way, in order: the practice's in the
// practice file's order, the real ones in the square line's. `afterPage`:
// the first follows a page, not a trial, and so starts with the gap.
void RunPhase(PresentationState& state, SessionLog& log, keypress::HeldKeys& held,
              bool afterPage) {
  const int trials = TrialCount(state);
  std::int64_t lateNs = 0;
  bool gapFirst = afterPage;
  for (state.TrialNumber = 1; state.TrialNumber <= trials; ++state.TrialNumber) {
    state.CurrentStimulus =
        state.InPractice ? state.TrialNumber : state.ConditionOrder[state.TrialNumber];
    if (gapFirst) GapBeforeTrial(state, held);
    gapFirst = false;
    TrialTiming timing = RunTrial(state, held);
    timing.lateNs = lateNs;
    lateNs = 0;
    const bool last = state.TrialNumber == trials;
    const bool rest = !state.InPractice && state.RestEvery > 0 && !last &&
                      state.TrialNumber % state.RestEvery == 0;
    const bool gap = state.GapMilliseconds > 0 && !last && !rest;
    if (!gap) {
      WriteRecordAndRow(state, log, timing);
      if (rest) {
        Rest(state, log);
        gapFirst = true;
      }
      continue;
    }
    // The gap runs from the moment the answer was final; the record and the
    // row are written within it, and a gap they overran ends at once.
    const screen::Instant final = timing.ended.value_or(screen::Timestamp());
    const std::int16_t trial = state.TrialNumber;
    state.TrialNumber = static_cast<std::int16_t>(trial + 1);
    ShowGapScreen(state);
    screen::Present();
    state.TrialNumber = trial;
    WriteRecordAndRow(state, log, timing);
    const std::int64_t gapNs = std::int64_t{state.GapMilliseconds} * NsPerMs;
    lateNs = screen::RunningNs(screen::Timestamp(), final) - gapNs;
    if (lateNs <= 0) WaitSeen(final, gapNs, held);
    lateNs = std::max<std::int64_t>(lateNs, 0);
  }
}

}  // namespace

void PresentTrials(PresentationState& state, SessionLog& log, bool afterPage) {
  const bool keyResponses = state.ResponseKind == ResponseKind::Key;
  if (keyResponses) screen::SetSinglePresses(true);
  keypress::HeldKeys held(state.RepeatMilliseconds);
  if (state.PracticeCount > 0) {
    state.InPractice = true;
    RunPhase(state, log, held, afterPage);
    state.InPractice = false;
    ShowNotice(state.Texts.practiceDone, state);
    afterPage = true;
  }
  RunPhase(state, log, held, afterPage);
  textio::CloseFile(state.DataFile);
}

void EndAfterKeyTrials(const PresentationState& state) {
  boxes::ClearScreen(colours::Blue);
  boxes::DrawExitBox(colours::Blue, state.Texts.end);
  screen::Present();
  keypress::HeldKeys held(state.RepeatMilliseconds);
  keypress::TakeFreshPress(SeenAt(held, true), EndKeyMilliseconds, held);
  boxes::EndRestored(state.SavedAttribute);
}

void ShowTrialScreen(const PresentationState& state) {
  DrawTrialScreen(state, colours::LightGrey, Shows::Stimulus);
}

void ShowFixationScreen(const PresentationState& state) {
  DrawTrialScreen(state, colours::LightGrey, Shows::Fixation);
}

void ShowGapScreen(const PresentationState& state) {
  DrawTrialScreen(state, colours::Blue, Shows::Nothing);
}

int TakeResponse(PresentationState& state) {
  const numentry::RefusalTexts refusals{state.Texts.badNumber, state.Texts.tooHigh,
                                        state.Texts.tooLow};
  switch (state.ResponseKind) {
    case ResponseKind::Real:
      return numentry::ReadRealInRange(state.RealResponse, state.RealLow, state.RealHigh,
                                       refusals);
    case ResponseKind::Integer:
      return numentry::ReadIntegerInRange(state.IntegerResponse, state.IntegerLow,
                                          state.IntegerHigh, refusals);
    default:
      state.TextResponse = textio::ReadLineBounded(textio::Keyboard(), TextResponseLength);
      return 0;
  }
}

void WriteDataRecord(PresentationState& state) {
  textio::TextFile& data = state.DataFile;
  textio::WriteText(data, state.SubjectId, RecordSubjectWidth);
  WriteGap(data);
  textio::WriteInteger(data, state.TrialNumber, RecordTrialWidth);
  WriteGap(data);
  textio::WriteText(data, state.StimulusList[state.CurrentStimulus], RecordStimulusWidth);
  WriteGap(data);
  switch (state.ResponseKind) {
    case ResponseKind::Real:
      textio::WriteReal(data, state.RealResponse, RecordRealWidth, RecordRealDecimals);
      break;
    case ResponseKind::Integer:
      textio::WriteInteger(data, state.IntegerResponse, RecordIntegerWidth);
      break;
    default:
      textio::WriteText(data, state.TextResponse, RecordTextWidth);
  }
  textio::WriteLineEnd(data);
  // On disk before the next screen: a break, a kill or a power cut later
  // leaves every finished record complete.
  textio::FlushFile(data);
}

}  // namespace quorvel
