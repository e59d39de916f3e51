// What a check finds, as it prints it: one line per finding, as
// "FILE:LINE: error: TEXT", at most MaxOfAKind of one kind, then how many more.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace findings {

// Findings of one kind after which the rest are only counted.
inline constexpr int MaxOfAKind = 20;
// The kinds one check can tell apart, numbered by it from 0.
inline constexpr int MaxKinds = 16;

enum class Severity { Error, Warning };

struct Finding {
  Severity severity = Severity::Error;
  std::int64_t line = 0;  // 0: the file as a whole
  std::string text;
  int kind = 0;  // the same kind of defect, whatever the line and the numbers
  friend bool operator==(const Finding&, const Finding&) = default;
};

// The findings of one file in the order found: at most MaxOfAKind of each
// kind kept, every one counted.
struct FileFindings {
  std::vector<Finding> kept;
  std::array<std::int64_t, MaxKinds> ofKind{};
  std::int64_t errors = 0;
  std::int64_t warnings = 0;
};

void Add(FileFindings& list, Finding finding);
// Counts `count` findings more of a kind, that nobody has worded.
void AddUnworded(FileFindings& list, int kind, Severity severity, std::int64_t count);

// "FILE:LINE: error: TEXT", or "FILE: warning: TEXT" for the file as a whole.
std::string FormatFinding(std::string_view file, const Finding& finding);
// Each kept finding on a line of its own (only those of `only`, where it is
// given), and after the last one shown of a kind that had more, the line
// "… and N more like it".
std::string FormatFindings(std::string_view file, const FileFindings& list,
                           std::optional<Severity> only = std::nullopt);
// "; 3 errors, 1 warning": how many were found in all, for the end of a
// summary; nothing when nothing was found.
std::string Totals(std::int64_t errors, std::int64_t warnings);

}  // namespace findings
