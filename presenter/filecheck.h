// quorvel --check: the stimulus file and the square file read as a run reads
// them, and everything that would go wrong with them, or look wrong, found
// before a subject is seated. Both files are read in one pass each, in
// bounded memory, however long they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "presenter/state.h"
#include "squares/findings.h"

namespace quorvel {

struct CheckOutcome {
  int code = 0;         // 0 no errors, 1 errors, 2 a file that cannot be read
  std::string report;   // for standard output: one line per finding, then the summary
  std::string trouble;  // for standard error, with exit code 2
};

// How a check of both files is asked for.
struct CheckContext {
  // The names are typed in the file dialogs, which keep 40 characters (a
  // study names its files itself).
  bool typedNames = true;
  // Findings reported before the files' (a study's own), for the totals.
  std::int64_t errorsBefore = 0;
  std::int64_t warningsBefore = 0;
  // Only the errors, without the summary: what stands in the way of a run.
  bool errorsOnly = false;
};

// What a run takes from its two files, kept from the check's own reading of
// them, so that a run checked first reads each file once.
struct CheckedFiles {
  std::vector<std::u32string> stimuli;  // as kept: the first 19 characters of each line
  // The lines a run offers, each as its stimulus numbers; empty where a run
  // would refuse the line or the file lacks it.
  std::vector<std::vector<int>> lines;
  FileFacts stimulusFacts;
  FileFacts squareFacts;
};

// Checks both files as a run would read them; with `kept`, keeps there what a
// run takes from them.
CheckOutcome CheckFiles(const std::string& stimuliPath, const std::string& squarePath,
                        const CheckContext& context = {}, CheckedFiles* kept = nullptr);

// A stimulus file checked alone, as a study's practice file: what a run
// keeps of it and its findings, none of them about a square; 0 or more than
// 85 stimuli are errors. `failure` says why it could not be read at all.
struct StimulusFileCheck {
  std::vector<std::u32string> stimuli;
  findings::FileFindings findings;
  std::string sha256;  // of the whole file as read; empty where it could not be had
  std::optional<std::string> failure;
};
StimulusFileCheck CheckStimulusFile(const std::string& path);

}  // namespace quorvel
