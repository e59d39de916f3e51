// Command lines by the C library's conventions (getopt_long): long options
// with --name=value or --name value, short ones bundled or not, -- ending the
// options, -h/--help and -V/--version everywhere. Shared by every program of
// the tree, so that they all answer the same way.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace commandline {

struct Program {
  std::string_view name;
  std::string_view usage;  // the text of --help
};

// An option a program takes besides -h/--help and -V/--version.
struct Option {
  const char* name;  // the long name, without its dashes
  char letter = 0;   // the short form, or 0 for none
  bool takesValue = false;
};

// What the command line holds, in the order given.
struct Arguments {
  std::vector<std::pair<std::string, std::string>> options;  // long name, value ("" for none)
  std::vector<std::string> operands;
};

// Reads the command line. Answers -h/--help and -V/--version on standard
// output, refuses an unknown option or a missing value with one line on
// standard error, and then returns the exit code the program should end with;
// otherwise returns what the line holds.
std::variant<int, Arguments> Parse(int argc, char** argv, const Program& program,
                                   std::span<const Option> options);

// For a program that takes nothing but -h/--help and -V/--version: the exit
// code when it should end here, nothing when it should start its run.
std::optional<int> Handle(int argc, char** argv, const Program& program);

// One line on standard error, "NAME: MESSAGE; see 'NAME --help'"; returns 2.
int UsageError(const Program& program, std::string_view message);

// One line on standard error, "NAME: MESSAGE".
void Complain(const Program& program, std::string_view message);

// Writes all of `text` to standard output and flushes it. When that fails
// (a full disk, a closed output) says so on standard error and returns false.
bool WriteStandardOutput(const Program& program, std::string_view text);

}  // namespace commandline
