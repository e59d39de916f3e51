/*
 * Collects findings under a cap for each kind and turns them into text. Add and AddUnworded feed
 * the same counters, and FormatFindings compares these with what it has printed to tell how many
 * were left out.
 */
#include "squares/findings.h"

#include <cassert>
#include <utility>

namespace findings {
namespace {

// Callers must keep kinds from 0 to 15, as the assertion is absent where NDEBUG is defined.
std::size_t Slot(int kind) {
  assert(kind >= 0 && kind < MaxKinds);
  return static_cast<std::size_t>(kind);
}

std::string Counted(std::int64_t count, const char* one) {
  return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

}  // namespace

void Add(FileFindings& list, Finding finding) {
  const int kind = finding.kind;
  const Severity severity = finding.severity;
  // Tested before the count goes up: the 20th of a kind sees 19 and is kept, the 21st sees 20 and
  // is dropped.
  if (list.ofKind[Slot(kind)] < MaxOfAKind) list.kept.push_back(std::move(finding));
  AddUnworded(list, kind, severity, 1);
}

void AddUnworded(FileFindings& list, int kind, Severity severity, std::int64_t count) {
  // A count of 0 changes nothing, so a caller may pass whatever remainder it has.
  list.ofKind[Slot(kind)] += count;
  (severity == Severity::Error ? list.errors : list.warnings) += count;
}

std::string FormatFinding(std::string_view file, const Finding& finding) {
  std::string out(file);
  if (finding.line > 0) out += ":" + std::to_string(finding.line);
  out += finding.severity == Severity::Error ? ": error: " : ": warning: ";
  return out + finding.text;
}

std::string FormatFindings(std::string_view file, const FileFindings& list,
                           std::optional<Severity> only) {
  std::string out;
  std::array<std::int64_t, MaxKinds> shown{};
  for (const Finding& finding : list.kept) {
    if (only && finding.severity != *only) continue;
    out += FormatFinding(file, finding) + '\n';
    const std::size_t slot = Slot(finding.kind);
    // With 25 counted, the line follows the 20th shown and tells of 5 more.
    if (++shown[slot] == MaxOfAKind && list.ofKind[slot] > MaxOfAKind)
      out += "… and " + std::to_string(list.ofKind[slot] - MaxOfAKind) + " more like it\n";
  }
  return out;
}

std::string Totals(std::int64_t errors, std::int64_t warnings) {
  if (errors == 0 && warnings == 0) return {};
  if (warnings == 0) return "; " + Counted(errors, "error");
  if (errors == 0) return "; " + Counted(warnings, "warning");
  return "; " + Counted(errors, "error") + ", " + Counted(warnings, "warning");
}

}  // namespace findings
