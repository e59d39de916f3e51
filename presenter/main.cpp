#include "presenter/presentation.h"
#include "screenkit/commandline.h"
#include "screenkit/program.h"

namespace {

constexpr std::string_view Usage =
    "Usage: quorvel [--help | --version]\n"
    "\n"
    "Presents stimuli one screen at a time, in the order of one line of a\n"
    "digram-balanced Latin square, and appends one fixed-width record per\n"
    "response to a data file. The files, the square line, the kind and range\n"
    "of the responses and the subject are asked for on screen.\n"
    "\n"
    "Needs a terminal of at least 80 x 24. Enter ends every answer; Ctrl-C\n"
    "stops a run at once (exit code 255), keeping every record written.\n";

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = commandline::Handle(argc, argv, "quorvel", Usage)) return *code;
  return program::RunInTerminal("quorvel", quorvel::RunPresentation);
}
