/*
 * Checks the command line, settles the seed and hands the run over to RunInTerminal. The seed
 * travels through a variable of this namespace, so main has to store it before RunWithGivenSeed is
 * called. A fault in the arguments returns before RunInTerminal is reached.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "screenkit/commandline.h"
#include "screenkit/program.h"
#include "shuffler/shuffler.h"

namespace {

constexpr commandline::Program Program{
    "velkora",
    "Usage: velkora [-h | --help | -V | --version]\n"
    "       velkora --seed N\n"
    "\n"
    "Writes the lines of a text file (at most 170), each exactly once, in a\n"
    "random order to a new file, for example to give a stimulus file a fresh\n"
    "order. Both file names are asked for on screen.\n"
    "\n"
    "      --seed N   draw with the seed N (0 to 4294967295) instead of one\n"
    "                 from the time of day: the same seed and file give the\n"
    "                 same order\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "Once a run has set its seed, it says it on standard error at its end,\n"
    "\"velkora: seed N\", however it ends, so that any order can be made again.\n"
    "\n"
    "Needs a terminal of at least 80 x 24. Enter ends every answer; Ctrl-C\n"
    "stops a run at once (exit code 255).\n"};

// The loop in main takes whatever option it meets for a seed, so a second entry here needs a
// distinction there.
constexpr std::array<commandline::Option, 1> Options = {{{"seed", 0, true}}};

// The seed for the run; the entry the terminal runs takes no arguments.
std::optional<std::uint32_t> givenSeed;

void RunWithGivenSeed() {
  velkora::RunShufflerWithSeed(givenSeed);
}

// A decimal number from 0 to 2^32 - 1, digits only.
std::optional<std::uint32_t> ParseSeed(const std::string& text) {
  // Ten digits are the length of 4294967295, and they keep the value well within 64 bits. Leading
  // zeros count too, so 00000000001 is refused.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still be too large: 4294967296 gets this far and is refused.
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = commandline::Parse(argc, argv, Program, Options);
  // An int in place of the arguments is the exit code of a run that is already over.
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const commandline::Arguments& given = std::get<commandline::Arguments>(parsed);
  if (!given.operands.empty()) {
    return commandline::UsageError(Program, "takes no argument '" + given.operands.front() + "'");
  }
  for (const auto& option : given.options) {
    // Tested before the assignment below, which would replace the first seed without a word.
    if (givenSeed) return commandline::UsageError(Program, "--seed is given twice");
    givenSeed = ParseSeed(option.second);
    if (!givenSeed) {
      return commandline::UsageError(
          Program, "--seed takes a number from 0 to 4294967295, not '" + option.second + "'");
    }
  }
  // Without --seed, givenSeed is still empty here, and SeedPool turns to the time of day.
  return program::RunInTerminal(Program.name, RunWithGivenSeed);
}
