/*
 * Starts either a check of two files or a run on the terminal, as the command line asks. Parse
 * comes first and may settle the matter with an exit code. Otherwise the options decide between
 * Check, which prints its report and needs no terminal, and RunPresentation inside RunInTerminal.
 */
#include <array>

#include "presenter/filecheck.h"
#include "presenter/presentation.h"
#include "screenkit/commandline.h"
#include "screenkit/program.h"

namespace {

// Scripts rely on the exit statuses listed here, so Check and the code of CheckOutcome must keep
// to them.
constexpr commandline::Program Program{
    "quorvel",
    "Usage: quorvel [-h | --help | -V | --version]\n"
    "       quorvel --check STIMULI SQUARE\n"
    "\n"
    "Presents stimuli one screen at a time, in the order of one line of a\n"
    "digram-balanced Latin square, and appends one fixed-width record per\n"
    "response to a data file. The files, the square line, the kind and range\n"
    "of the responses and the subject are asked for on screen.\n"
    "\n"
    "      --check    check a stimulus file and a square file as a run reads\n"
    "                 them, without a terminal: one line for each error and\n"
    "                 warning, with the file and line, then a summary\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "Needs a terminal of at least 80 x 24. Enter ends every answer; Ctrl-C\n"
    "stops a run at once (exit code 255), keeping every record written.\n"
    "\n"
    "Exit status of --check: 0 no errors (warnings allowed), 1 errors, 2 a\n"
    "usage error or a file that cannot be read.\n"};

constexpr std::array<commandline::Option, 1> Options = {{{"check", 0, false}}};

int Check(const std::vector<std::string>& files) {
  if (files.size() != 2) {
    return commandline::UsageError(Program, "--check needs a stimulus file and a square file");
  }
  const quorvel::CheckOutcome outcome = quorvel::CheckFiles(files[0], files[1]);
  // An unreadable file comes back as trouble with an empty report and code 2, so no findings from
  // a half-done check are printed.
  if (!outcome.trouble.empty()) commandline::Complain(Program, outcome.trouble);
  // A report that could not be written gives 2, even where the check itself ended in 0 or 1.
  if (!commandline::WriteStandardOutput(Program, outcome.report)) return 2;
  return outcome.code;
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = commandline::Parse(argc, argv, Program, Options);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const commandline::Arguments& given = std::get<commandline::Arguments>(parsed);
  // Options has a single entry, so an option that gets this far is --check.
  if (!given.options.empty()) return Check(given.operands);
  if (!given.operands.empty()) {
    return commandline::UsageError(Program, "takes no argument '" + given.operands.front() + "'");
  }
  return program::RunInTerminal(Program.name, quorvel::RunPresentation);
}
