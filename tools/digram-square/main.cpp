// digram-square: writes a digram-balanced square for quorvel, or checks one.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "screenkit/commandline.h"
#include "screenkit/text.h"
#include "screenkit/textio/fileops.h"
#include "screenkit/textio/textio.h"
#include "squares/digram_square.h"
#include "squares/findings.h"
#include "squares/rules.h"
#include "squares/square_check.h"

namespace {

// Turns a command line into one written square or one check of a square file, and ends with an
// exit status. Interpret folds the parsed options and operands into a single Arguments value or a
// message, and main then picks Check when --check was given and Generate otherwise. Generate has
// the whole text in memory before any output is opened, so WriteFile and WriteStandardOutput only
// deliver it. Check gets its verdict from squarecheck and prints the findings before a summary
// line. Failures that pass through Complain end in status 2, which keeps 1 for a square that was
// read and found unbalanced.
constexpr commandline::Program Program{
    "digram-square",
    "Usage: digram-square [-o FILE [--force]] [--seed=S] N\n"
    "       digram-square --check=FILE [N]\n"
    "       digram-square -h | --help | -V | --version\n"
    "\n"
    "Writes a digram-balanced Latin square for N stimuli (1 to 85), one\n"
    "presentation order per line, as quorvel reads it: N lines for an even N,\n"
    "2N lines for an odd N, in which every stimulus is followed by every other\n"
    "one equally often (once for an even N, twice for an odd N).\n"
    "\n"
    "  -o, --output=FILE  write FILE instead of standard output (- is standard\n"
    "                     output); an existing FILE is left alone unless\n"
    "                     --force is given, and a folder is refused\n"
    "      --force        let -o overwrite an existing FILE\n"
    "      --seed=S       rename the stimuli by an arrangement drawn from S\n"
    "                     (0 to 18446744073709551615); the square stays\n"
    "                     balanced, and the same seed gives the same square\n"
    "      --check=FILE   check a square file: every line an arrangement of 1\n"
    "                     to N (N taken from the first line when not given;\n"
    "                     give it for a square of 1 stimulus),\n"
    "                     the number of lines, how often each ordered pair\n"
    "                     follows, and how often each stimulus stands in each\n"
    "                     column\n"
    "  -h, --help         show this text\n"
    "  -V, --version      show the version\n"
    "\n"
    "Exit status: 0 written, or balanced; 1 not balanced; 2 a usage error or a\n"
    "file that cannot be read or written.\n"};

// Long name, short letter (0 for none), and whether a value follows. TakeOption matches the long
// names, so an entry added here without a branch there would be accepted and ignored.
constexpr std::array<commandline::Option, 4> Options = {{
    {"output", 'o', true},
    {"force", 0, false},
    {"seed", 0, true},
    {"check", 0, true},
}};

// These three values are promised in the last paragraph of the usage text and must stay in step
// with it.
constexpr int Done = 0;
constexpr int NotBalanced = 1;
constexpr int Trouble = 2;

// Standard output, as -o names it.
constexpr std::string_view StandardOutput = "-";

// An empty optional means "not given". TakeOption and TakeStimuli rely on that to catch repeats,
// and Conflicts to catch combinations that do not fit.
struct Arguments {
  std::optional<std::string> check;
  std::optional<int> stimuli;
  std::optional<std::string> output;
  bool force = false;
  // Optional rather than 0 by default, because 0 is a valid seed and differs from no seed.
  std::optional<std::uint64_t> seed;
};

using Parsed = std::variant<Arguments, std::string>;

// The whole text must be one unsigned decimal number that fits Number: "12" gives 12 and "007"
// gives 7, while "", "+5", "-1", "12x" and an overflowing number give no value.
template <typename Number>
std::optional<Number> WholeNumber(std::string_view text) {
  Number value{};
  const char* end = text.data() + text.size();
  // from_chars would take a minus sign for a signed Number, so the first character must be a
  // digit. The empty test comes first because front() needs a character.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // For "12x" the conversion succeeds but stops at the x, short of end, so trailing text is
  // refused here.
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

// Returns the message for a refusal and nothing on success, as TakeOption and Conflicts do. A
// second operand is reported as a repeat even if it is no number.
std::optional<std::string> TakeStimuli(std::string_view text, Arguments& args) {
  if (args.stimuli) return "more than one N: '" + std::string(text) + "'";
  const auto n = WholeNumber<int>(text);
  if (!n || *n < squares::MinStimuli || *n > squares::MaxStimuli) {
    return "N must be a whole number from " + std::to_string(squares::MinStimuli) + " to " +
           std::to_string(squares::MaxStimuli) + ", not '" + std::string(text) + "'";
  }
  args.stimuli = *n;
  return std::nullopt;
}

// Options that only make sense for writing a square, or only for checking one.
std::optional<std::string> Conflicts(const Arguments& args) {
  // N stays optional on this branch; Check passes its absence on, and the count then comes from
  // the file's first line.
  if (args.check) {
    if (args.output) return "-o is for writing a square, not with --check";
    if (args.force) return "--force is for writing a square, not with --check";
    if (args.seed) return "--seed is for writing a square, not with --check";
    return std::nullopt;
  }
  // Generate dereferences args.stimuli without a test and depends on this refusal.
  if (!args.stimuli) return "no N given";
  if (args.force && !args.output) return "--force needs -o FILE";
  return std::nullopt;
}

std::optional<std::string> TakeOption(const std::string& name, const std::string& value,
                                      Arguments& args) {
  if (name == "force") {
    if (args.force) return "--force given twice";
    args.force = true;
  } else if (name == "output" || name == "check") {
    // A reference, so that the tests and the assignment below act on the field itself for both
    // options.
    auto& slot = name == "output" ? args.output : args.check;
    const std::string shown = name == "output" ? "-o" : "--check";
    if (slot) return shown + " given twice";
    if (value.empty()) return shown + " needs a FILE";
    slot = value;
  } else if (name == "seed") {
    if (args.seed) return "--seed given twice";
    // 18446744073709551615 still fits; one more overflows, leaves the seed empty and leads to the
    // message below.
    args.seed = WholeNumber<std::uint64_t>(value);
    if (!args.seed) {
      return "--seed must be a whole number from 0 to 18446744073709551615, not '" + value + "'";
    }
  }
  return std::nullopt;
}

// The first problem found ends the work. Conflicts has to run last, since it judges the complete
// set: --force may stand before or after -o.
Parsed Interpret(const commandline::Arguments& given) {
  Arguments args;
  for (const auto& [name, value] : given.options) {
    if (auto problem = TakeOption(name, value, args)) return *problem;
  }
  for (const std::string& operand : given.operands) {
    if (auto problem = TakeStimuli(operand, args)) return *problem;
  }
  if (auto problem = Conflicts(args)) return *problem;
  return args;
}

int Complain(const std::string& message) {
  commandline::Complain(Program, message);
  return Trouble;
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return fileops::Stat(path, info) == 0 && S_ISREG(info.st_mode);
}

// An existing square is replaced in one piece, so that a failed write leaves
// it whole; without --force a file that has the name, even one that appears
// meanwhile, is never touched.
int WriteFile(const std::string& path, const std::string& text, bool force) {
  // Asked before CreateForWriting, since afterwards a new file could not be told from an old one.
  const bool existed = fileops::Accessible(path, F_OK) == 0;
  textio::TextFile file;
  file.name = text::FromUtf8(path);
  file.overwrite = textio::Overwrite::Replace;
  file.eraseAgreed = force;
  textio::UncheckedIo unchecked;
  const textio::Creation created = textio::CreateForWriting(file);
  // Looked at before the creation result, so a failure that comes with words is reported with them
  // rather than by the general message below.
  if (const textio::Failure failure = unchecked.Take(); failure.code != 0) {
    return Complain("cannot create " + path + ": " + failure.words);
  }
  switch (created) {
    case textio::Creation::Ok:
      break;
    case textio::Creation::AlreadyExists:
      return Complain(path + " exists; --force overwrites it");
    case textio::Creation::InUse:
      return Complain(path + " is in use by a run");
    case textio::Creation::CannotLock: {
      // The note says why: "cannot lock PATH: No locks available".
      const std::string note = textio::TakeEndNotes();
      // Only the note's first line is shown; without a line break find gives npos and substr keeps
      // everything.
      return Complain(note.substr(0, note.find('\n')));
    }
    case textio::Creation::Impossible:
    case textio::Creation::Failed:
      return Complain("cannot create " + path);
  }
  const bool createdNew = !existed && IsRegularFile(path);
  textio::WriteBytes(file, text);
  textio::CloseFile(file);
  // Taken after CloseFile, so that a failure in either writing or closing is noticed before Done
  // is returned.
  if (const textio::Failure failure = unchecked.Take(); failure.code != 0) {
    // Half a square must not be mistaken for a whole one; only a plain file
    // made here is ours to remove (-o may also name a device or a pipe).
    std::string left;
    if (createdNew && fileops::Remove(path) != 0) {
      left = "; the half-written file stays: " + std::string(std::strerror(errno));
    }
    return Complain("cannot write " + path + ": " + failure.words + left);
  }
  return Done;
}

int WriteStandardOutput(std::string_view text) {
  return commandline::WriteStandardOutput(Program, text) ? Done : Trouble;
}

// A path that cannot be examined, such as a name not yet in use, counts as no folder.
bool IsFolder(const std::string& path) {
  struct stat info {};
  return fileops::Stat(path, info) == 0 && S_ISDIR(info.st_mode);
}

int Generate(const Arguments& args) {
  // Refused before anything is written: neither --force nor anything else
  // can put a square where a folder stands.
  if (args.output && IsFolder(*args.output))
    return Complain(*args.output + " is a folder, not a file");
  digramsquare::Square square = digramsquare::BuildSquare(*args.stimuli);
  // Tests whether a seed was given, not its value, so --seed=0 relabels too. If the arrangement
  // drawn is 3 1 2, a row 1 2 3 becomes 3 1 2.
  if (args.seed) square = digramsquare::Relabel(square, *args.seed);
  const std::string text = digramsquare::FormatSquare(square);
  if (!args.output || *args.output == StandardOutput) return WriteStandardOutput(text);
  return WriteFile(*args.output, text, args.force);
}

int Check(const std::string& path, std::optional<int> stimuli) {
  const squarecheck::SquareFileCheck check = squarecheck::CheckSquareFile(path, stimuli);
  if (check.failure) {
    const std::string where =
        check.failure->line > 0 ? path + ":" + std::to_string(check.failure->line) : path;
    return Complain(where + ": " + check.failure->reason);
  }
  const findings::FileFindings found = squarecheck::DescribeReport(check.report);
  const std::string text = findings::FormatFindings(path, found) + path + ": " +
                           squarecheck::Summary(check.report) +
                           findings::Totals(found.errors, found.warnings) + '\n';
  // A report that could not be printed gives Trouble, whatever the verdict was.
  if (!commandline::WriteStandardOutput(Program, text)) return Trouble;
  return check.report.Balanced() ? Done : NotBalanced;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit then fails like a full disk, and the
  // replaced square stays whole, instead of the program dying mid-write.
  std::signal(SIGXFSZ, SIG_IGN);
  const auto given = commandline::Parse(argc, argv, Program, Options);
  // An int from Parse means there is nothing left to do but exit with it.
  if (const int* code = std::get_if<int>(&given)) return *code;
  const Parsed parsed = Interpret(std::get<commandline::Arguments>(given));
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    return commandline::UsageError(Program, *problem);
  }
  // Refers into parsed, which must outlive the call below.
  const Arguments& args = std::get<Arguments>(parsed);
  return args.check ? Check(*args.check, args.stimuli) : Generate(args);
}
