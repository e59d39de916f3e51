// quorvel --check: the stimulus file and the square file read as a run reads
// them, and everything that would go wrong with them, or look wrong, found
// before a subject is seated.
#pragma once

#include <string>
#include <vector>

#include "square_check.h"

namespace quorvel {

// What a run would see of a stimulus file: the stimuli it keeps and what is
// wrong with them.
struct StimulusReport {
  std::vector<std::u32string> stimuli;  // as kept: the first 19 characters of each line
  bool tooMany = false;                 // an 86th line: the run would end there
  std::vector<squarecheck::Finding> findings;
};

// Reads a stimulus file with the program's rules; nothing when it cannot be
// read, with the reason in `failure`.
std::optional<StimulusReport> CheckStimulusFile(const std::string& path,
                                                squarecheck::ReadFailure& failure);

struct CheckOutcome {
  int code = 0;         // 0 no errors, 1 errors, 2 a file that cannot be read
  std::string report;   // for standard output: one line per finding, then the summary
  std::string trouble;  // for standard error, with exit code 2
};

// Checks both files as a run would read them; `typedNames`: the names are
// typed in the file dialogs, which keep 40 characters (a study names its
// files itself).
CheckOutcome CheckFiles(const std::string& stimuliPath, const std::string& squarePath,
                        bool typedNames = true);

}  // namespace quorvel
