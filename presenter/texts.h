// What the subject reads in a run: one table of texts, English by default,
// which a study's [texts] may replace text by text in the lab's language.
// The operator's dialogs, the title and the subject prompt are not in it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// The widest a page's line may be, and the most lines a page may hold.
inline constexpr int PageColumns = 70;
inline constexpr int PageLines = 18;

struct SubjectTexts {
  std::u32string nextPage = U"Press Space to go on";
  std::u32string begin = U"Press Space to begin";
  std::u32string practiceDone = U"End of the practice. Press Space to begin.";
  std::u32string rest = U"Take a short rest. Press Space to go on.";
  std::u32string present = U"Present Stimuli";
  std::u32string response = U"Response?";
  std::u32string progress = U"Presentation {k} of {n}";
  std::u32string practiceProgress = U"Practice {k} of {n}";
  std::u32string breakHint = U"Enter Ctrl-Break to EXIT";
  std::u32string end = U"Hit Any Key to Exit";
  // The refusals of typed numbers; an empty one is the response kind's own.
  std::u32string badNumber = U"Bad Data - Try Again";
  std::u32string tooHigh;
  std::u32string tooLow;
  std::u32string tooSmall = U"The screen needs 80 x 24; this window is {cols} x {rows}.";
  // A key trial's response box: the keys' meanings in place of the keys;
  // empty for the keys themselves.
  std::u32string keyLabels;
};

// One key of [texts]: its field, the most columns the text may take where
// it is drawn (the placeholders counted as the widest values they take),
// and the placeholders it must hold once each.
struct TextKey {
  std::string_view key;
  std::u32string SubjectTexts::*field;
  int columns;
  std::array<std::u32string_view, 2> placeholders;
};

inline constexpr std::array<TextKey, 15> TextKeys = {{
    {"next_page", &SubjectTexts::nextPage, PageColumns, {}},
    {"begin", &SubjectTexts::begin, PageColumns, {}},
    {"practice_done", &SubjectTexts::practiceDone, PageColumns, {}},
    {"rest", &SubjectTexts::rest, PageColumns, {}},
    // The trial screen's boxes, as wide as their texts may stand today.
    {"present", &SubjectTexts::present, 32, {}},
    {"response", &SubjectTexts::response, 23, {}},
    {"progress", &SubjectTexts::progress, 24, {U"{k}", U"{n}"}},
    {"practice_progress", &SubjectTexts::practiceProgress, 24, {U"{k}", U"{n}"}},
    {"break_hint", &SubjectTexts::breakHint, 33, {}},
    {"end", &SubjectTexts::end, 25, {}},
    // Written after the typed answer in the response box, as long as the
    // longest refusal of today.
    {"bad_number", &SubjectTexts::badNumber, 50, {}},
    {"too_high", &SubjectTexts::tooHigh, 50, {}},
    {"too_low", &SubjectTexts::tooLow, 50, {}},
    {"too_small", &SubjectTexts::tooSmall, PageColumns, {U"{cols}", U"{rows}"}},
    {"key_labels", &SubjectTexts::keyLabels, 31, {}},
}};

// `text` with each placeholder replaced by its value.
std::u32string Filled(std::u32string_view text, std::u32string_view placeholder,
                      std::u32string_view value);

// The progress box's text for trial k of n, from `text` ("Presentation {k} of {n}").
std::u32string Progress(std::u32string_view text, int k, int n);

}  // namespace quorvel
