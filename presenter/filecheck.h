// quorvel --check: the stimulus file and the square file read as a run reads
// them, and everything that would go wrong with them, or look wrong, found
// before a subject is seated. Both files are read in one pass each, in
// bounded memory, however long they are.
#pragma once

#include <string>

namespace quorvel {

struct CheckOutcome {
  int code = 0;         // 0 no errors, 1 errors, 2 a file that cannot be read
  std::string report;   // for standard output: one line per finding, then the summary
  std::string trouble;  // for standard error, with exit code 2
};

// Checks both files as a run would read them.
CheckOutcome CheckFiles(const std::string& stimuliPath, const std::string& squarePath);

}  // namespace quorvel
