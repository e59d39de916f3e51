// The two arguments everyone tries. The programs take no others: everything a
// run needs is asked for on screen.
#pragma once

#include <optional>
#include <string_view>

namespace commandline {

// Answers --help and --version on standard output, and refuses anything else
// on standard error. Returns the exit code when the program should end here;
// nothing when it should start its run.
std::optional<int> Handle(int argc, const char* const* argv, std::string_view program,
                          std::string_view usage);

}  // namespace commandline
