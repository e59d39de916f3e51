#include "screenkit/commandline.h"

#include <cstdio>
#include <string>

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "0"
#endif

namespace commandline {

std::optional<int> Handle(int argc, const char* const* argv, std::string_view program,
                          std::string_view usage) {
  if (argc <= 1) return std::nullopt;
  const std::string_view argument = argv[1];
  if (argc == 2 && argument == "--help") {
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return 0;
  }
  if (argc == 2 && argument == "--version") {
    std::printf("%.*s %s\n", static_cast<int>(program.size()), program.data(), QUORVEL_VERSION);
    return 0;
  }
  // Name the argument that is wrong: after --help or --version, the one that follows.
  const bool knownFirst = argument == "--help" || argument == "--version";
  const char* wrong = knownFirst ? argv[2] : argv[1];
  std::fprintf(stderr, "%.*s: takes no argument '%s'; see '%.*s --help'\n",
               static_cast<int>(program.size()), program.data(), wrong,
               static_cast<int>(program.size()), program.data());
  return 2;
}

}  // namespace commandline
