// The one table `make bench` prints: every figure beside the peer or floor it
// is measured against, their ratio, and the goal where there is one. It
// judges nothing, so a noisy machine fails no build.
#pragma once

#include <string>
#include <vector>

namespace table {

// The parts of the table, in the order they are printed.
enum class Section { Wakeups, IdleCpu, Keys, Repaints, Timing, Files, Memory };

// A measured value and how it reads in the table.
struct Value {
  double number = 0;
  std::string text;
};

// `format` is a printf format for one double.
Value Of(const char* format, double number);
std::string Format(const char* format, double number);

// A figure with the peer or floor beside it; the ratio is ours / theirs.
void Compare(Section section, std::string what, const Value& ours, const Value& theirs,
             std::string target = "");
// A figure with nothing to set beside it.
void Report(Section section, std::string what, std::string ours, std::string target = "");

void Print();

double Median(std::vector<double> values);
double Worst(const std::vector<double>& values);

}  // namespace table
