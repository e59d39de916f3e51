// digram-square: writes a digram-balanced square for quorvel, or checks one.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "digram_square.h"

namespace {

constexpr std::string_view Program = "digram-square";

constexpr std::string_view Usage =
    "Usage: digram-square N [-o FILE [--force]] [--seed S]\n"
    "       digram-square --check FILE [N]\n"
    "       digram-square --help | --version\n"
    "\n"
    "Writes a digram-balanced Latin square for N stimuli (2 to 85), one\n"
    "presentation order per line, as quorvel reads it: N lines for an even N,\n"
    "2N lines for an odd N, in which every stimulus is followed by every other\n"
    "one equally often (once for an even N, twice for an odd N).\n"
    "\n"
    "  -o FILE           write FILE instead of standard output; an existing\n"
    "                    FILE is left alone unless --force is given\n"
    "  --force           let -o overwrite an existing FILE\n"
    "  --seed S          rename the stimuli by an arrangement drawn from S\n"
    "                    (0 to 18446744073709551615); the square stays balanced,\n"
    "                    and the same seed gives the same square\n"
    "  --check FILE [N]  check a square file: every line an arrangement of 1 to N\n"
    "                    (N taken from the first line when not given), the number\n"
    "                    of lines, and how often each ordered pair follows\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "\n"
    "Exit status: 0 written, or balanced; 1 not balanced; 2 a usage error or a\n"
    "file that cannot be read or written.\n";

constexpr int Done = 0;
constexpr int NotBalanced = 1;
constexpr int Trouble = 2;

struct Arguments {
  bool help = false;
  bool version = false;
  std::optional<std::string> check;
  std::optional<int> stimuli;
  std::optional<std::string> output;
  bool force = false;
  std::optional<std::uint64_t> seed;
};

using Parsed = std::variant<Arguments, std::string>;

template <typename Number>
std::optional<Number> WholeNumber(std::string_view text) {
  Number value{};
  const char* end = text.data() + text.size();
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

std::optional<std::string> TakeStimuli(std::string_view text, Arguments& args) {
  if (args.stimuli) return "more than one N: '" + std::string(text) + "'";
  const auto n = WholeNumber<int>(text);
  if (!n || *n < digramsquare::MinStimuli || *n > digramsquare::MaxStimuli) {
    return "N must be a whole number from 2 to 85, not '" + std::string(text) + "'";
  }
  args.stimuli = *n;
  return std::nullopt;
}

// Options that only make sense for writing a square, or only for checking one.
std::optional<std::string> Conflicts(const Arguments& args) {
  if (args.check) {
    if (args.output) return "-o is for writing a square, not with --check";
    if (args.force) return "--force is for writing a square, not with --check";
    if (args.seed) return "--seed is for writing a square, not with --check";
    return std::nullopt;
  }
  if (!args.stimuli) return "no N given";
  if (args.force && !args.output) return "--force needs -o FILE";
  return std::nullopt;
}

Parsed Parse(const std::vector<std::string_view>& words) {
  Arguments args;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 == words.size()) return std::nullopt;
      return words[++i];
    };
    if (word == "--help") {
      args.help = true;
      return args;
    }
    if (word == "--version") {
      args.version = true;
      return args;
    }
    if (word == "--force") {
      if (args.force) return "--force given twice";
      args.force = true;
    } else if (word == "-o" || word == "--check") {
      auto& slot = word == "-o" ? args.output : args.check;
      if (slot) return std::string(word) + " given twice";
      const auto name = value();
      if (!name || name->empty()) return std::string(word) + " needs a FILE";
      slot = std::string(*name);
    } else if (word == "--seed") {
      if (args.seed) return "--seed given twice";
      const auto text = value();
      if (!text) return "--seed needs a number";
      args.seed = WholeNumber<std::uint64_t>(*text);
      if (!args.seed) {
        return "--seed must be a whole number from 0 to 18446744073709551615, not '" +
               std::string(*text) + "'";
      }
    } else if (word.size() > 1 && word.front() == '-') {
      return "unknown option '" + std::string(word) + "'";
    } else if (auto problem = TakeStimuli(word, args)) {
      return *problem;
    }
  }
  if (auto problem = Conflicts(args)) return *problem;
  return args;
}

int Complain(const std::string& message) {
  std::cerr << Program << ": " << message << '\n';
  return Trouble;
}

int UsageError(const std::string& message) {
  return Complain(message + " (see " + std::string(Program) + " --help)");
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

bool IsRegularFile(std::FILE* file) {
  struct stat info {};
  return ::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode);
}

int WriteFile(const std::string& path, const std::string& text, bool force) {
  // Exclusive creation, so that a square someone already runs with is never
  // replaced by accident, not even by a file that appears meanwhile.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), force ? "wb" : "wbx"));
  if (!file) {
    if (errno == EEXIST) return Complain(path + " exists; --force overwrites it");
    return Complain("cannot create " + path + ": " + std::strerror(errno));
  }
  // Only a plain file is ours to remove; -o may also name a device or a pipe.
  const bool removable = IsRegularFile(file.get());
  bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  written = std::fclose(file.release()) == 0 && written;
  if (!written) {
    const int error = errno;
    // Half a square must not be mistaken for a whole one.
    if (removable) std::remove(path.c_str());
    return Complain("cannot write " + path + ": " + std::strerror(error));
  }
  return Done;
}

int WriteStandardOutput(std::string_view text) {
  std::cout << text << std::flush;
  if (!std::cout) return Complain("cannot write standard output");
  return Done;
}

int Generate(const Arguments& args) {
  digramsquare::Square square = digramsquare::BuildSquare(*args.stimuli);
  if (args.seed) square = digramsquare::Relabel(square, *args.seed);
  const std::string text = digramsquare::FormatSquare(square);
  return args.output ? WriteFile(*args.output, text, args.force) : WriteStandardOutput(text);
}

int Check(const std::string& path, std::optional<int> stimuli) {
  const digramsquare::SquareFile file = digramsquare::ReadSquareFile(path);
  if (file.failure) {
    const std::string where =
        file.failure->line > 0 ? path + ":" + std::to_string(file.failure->line) : path;
    return Complain(where + ": " + file.failure->reason);
  }
  const digramsquare::CheckReport report = digramsquare::CheckSquare(file.lines, stimuli);
  for (const std::string& message : digramsquare::DescribeReport(report, path)) {
    std::cout << message << '\n';
  }
  std::cout << std::flush;
  if (!std::cout) return Complain("cannot write standard output");
  return report.Balanced() ? Done : NotBalanced;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  const Parsed parsed = Parse(words);
  if (const auto* problem = std::get_if<std::string>(&parsed)) return UsageError(*problem);
  const Arguments& args = std::get<Arguments>(parsed);
  if (args.help) {
    std::cout << Usage;
    return std::cout.flush() ? Done : Trouble;
  }
  if (args.version) {
    std::cout << Program << ' ' << DIGRAM_SQUARE_VERSION << '\n';
    return std::cout.flush() ? Done : Trouble;
  }
  return args.check ? Check(*args.check, args.stimuli) : Generate(args);
}
