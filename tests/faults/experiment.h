// The small experiment both fault suites run: five stimuli, one square line,
// integer responses, subject S1, and the records such a run writes.
#pragma once

#include <string>
#include <string_view>

#include "support/records.h"

namespace faults {

inline constexpr int Trials = 5;
inline constexpr std::string_view FiveStimuli = "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n";
inline constexpr std::string_view FiveSquare = "1 2 3 4 5\r\n";

// The integer records of subject S1 for the stimuli one, two, three ... with
// response k in trial k.
inline std::string IntegerRecords(int count) {
  static const char* const Names[] = {"one", "two", "three", "four", "five"};
  std::string records;
  for (int k = 1; k <= count; ++k) {
    records += support::Record("S1", k, Names[k - 1], std::to_string(k), support::IntegerWidth);
  }
  return records;
}

}  // namespace faults
