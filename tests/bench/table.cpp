/*
 * Gathers finished rows in one list shared by the whole program and prints them as a Markdown
 * table. Compare and Report append text that is already formatted, so Print only orders and writes
 * it. Print leaves the list filled, so a second call would print the same rows again.
 */
#include "bench/table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace table {
namespace {

struct Row {
  Section section;
  std::string what;
  std::string ours;
  std::string theirs;
  std::string ratio;
  std::string target;
};

std::vector<Row> rows;

std::string Ratio(double ours, double theirs) {
  // 3 against 2 gives "1.50 ×"; a floor of zero or less is never divided by.
  if (theirs > 0) return Format("%.2f ×", ours / theirs);
  // A floor of nothing: the only ratio worth printing is being on it.
  return ours == 0 ? "both 0" : "—";
}

}  // namespace

std::string Format(const char* format, double number) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), format, number);
  return text.data();
}

Value Of(const char* format, double number) {
  return {number, Format(format, number)};
}

void Compare(Section section, std::string what, const Value& ours, const Value& theirs,
             std::string target) {
  rows.push_back({section, std::move(what), ours.text, theirs.text,
                  Ratio(ours.number, theirs.number), std::move(target)});
}

void Report(Section section, std::string what, std::string ours, std::string target) {
  rows.push_back({section, std::move(what), std::move(ours), "", "", std::move(target)});
}

void Print() {
  // Stable, so rows of one section keep the order they were added in.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.section < b.section; });
  std::printf("\n| Figure | Ours | Peer or floor | Ratio | Target |\n|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    std::printf("| %s | %s | %s | %s | %s |\n", r.what.c_str(), r.ours.c_str(), r.theirs.c_str(),
                r.ratio.c_str(), r.target.c_str());
  }
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // An even count takes the upper middle value: 1, 2, 3, 4 gives 3.
  return values[values.size() / 2];
}

double Worst(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace table
