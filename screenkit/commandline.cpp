#include "screenkit/commandline.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION names the version; the build defines it"
#endif

namespace commandline {
namespace {

// getopt_long's codes for the options without a short form start past every
// character, so that no letter can be mistaken for one.
constexpr int FirstLongOnlyCode = 256;
constexpr int HelpCode = 'h';
constexpr int VersionCode = 'V';

struct Table {
  std::vector<option> longOptions;
  std::string shortOptions;
};

int CodeOf(const Option& o, std::size_t index) {
  return o.letter != 0 ? o.letter : FirstLongOnlyCode + static_cast<int>(index);
}

Table BuildTable(std::span<const Option> options) {
  // The leading ':' makes a missing value come back as ':' rather than '?',
  // and keeps getopt quiet: every message here is one of ours.
  Table table{{}, ":hV"};
  for (std::size_t i = 0; i < options.size(); ++i) {
    const Option& o = options[i];
    table.longOptions.push_back(
        {o.name, o.takesValue ? required_argument : no_argument, nullptr, CodeOf(o, i)});
    if (o.letter != 0) {
      table.shortOptions += o.letter;
      if (o.takesValue) table.shortOptions += ':';
    }
  }
  table.longOptions.push_back({"help", no_argument, nullptr, HelpCode});
  table.longOptions.push_back({"version", no_argument, nullptr, VersionCode});
  table.longOptions.push_back({nullptr, 0, nullptr, 0});
  return table;
}

bool IsOurs(std::span<const Option> options, int code) {
  if (code == HelpCode || code == VersionCode) return true;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (CodeOf(options[i], i) == code) return true;
  }
  return false;
}

// The word getopt has just passed, without a value joined to it by '='.
std::string PassedWord(int argc, char** argv) {
  const std::string_view word = optind > 0 && optind <= argc ? argv[optind - 1] : "?";
  return std::string(word.substr(0, word.starts_with("--") ? word.find('=') : word.npos));
}

// What getopt_long found wrong. A missing value always moves it past the word
// that lacks one; so does any fault of a long option. An unknown letter may
// stand inside a bundle, where only the letter itself names it.
std::string ProblemWith(int result, int argc, char** argv, std::span<const Option> options) {
  if (result == ':') {
    const std::string word = PassedWord(argc, argv);
    const std::string written =
        word.starts_with("--") ? word : std::string("-") + static_cast<char>(optopt);
    return "option '" + written + "' needs a value";
  }
  if (optopt != 0 && !IsOurs(options, optopt)) {
    return "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
  }
  // A known long option that comes back as a fault was given a value it does not take.
  const std::string word = PassedWord(argc, argv);
  if (optopt != 0) return "option '" + word + "' takes no value";
  return "unknown option '" + word + "'";
}

std::string_view NameOf(std::span<const Option> options, int code) {
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (CodeOf(options[i], i) == code) return options[i].name;
  }
  return {};
}

}  // namespace

void Complain(const Program& program, std::string_view message) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.name.size()), program.name.data(),
               static_cast<int>(message.size()), message.data());
}

int UsageError(const Program& program, std::string_view message) {
  Complain(program, std::string(message) + "; see '" + std::string(program.name) + " --help'");
  return 2;
}

bool WriteStandardOutput(const Program& program, std::string_view text) {
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) == 0 && written) return true;
  const int error = errno;
  std::clearerr(stdout);
  Complain(program, std::string("cannot write standard output") +
                        (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
  return false;
}

std::variant<int, Arguments> Parse(int argc, char** argv, const Program& program,
                                   std::span<const Option> options) {
  const Table table = BuildTable(options);
  Arguments arguments;
  opterr = 0;
  optind = 0;  // a full start, also if a parse ran before
  for (;;) {
    const int result =
        getopt_long(argc, argv, table.shortOptions.c_str(), table.longOptions.data(), nullptr);
    if (result == -1) break;
    if (result == HelpCode) return WriteStandardOutput(program, program.usage) ? 0 : 1;
    if (result == VersionCode) {
      const std::string line = std::string(program.name) + " " + QUORVEL_VERSION + "\n";
      return WriteStandardOutput(program, line) ? 0 : 1;
    }
    if (result == '?' || result == ':') {
      return UsageError(program, ProblemWith(result, argc, argv, options));
    }
    arguments.options.emplace_back(std::string(NameOf(options, result)),
                                   optarg != nullptr ? std::string(optarg) : std::string());
  }
  for (int i = optind; i < argc; ++i)
    arguments.operands.emplace_back(argv[i]);
  return arguments;
}

std::optional<int> Handle(int argc, char** argv, const Program& program) {
  const auto parsed = Parse(argc, argv, program, {});
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const auto& operands = std::get<Arguments>(parsed).operands;
  if (!operands.empty()) return UsageError(program, "takes no argument '" + operands.front() + "'");
  return std::nullopt;
}

}  // namespace commandline
