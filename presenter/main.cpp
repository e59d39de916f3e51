#include "presenter/presentation.h"
#include "screenkit/commandline.h"
#include "screenkit/terminal.h"

namespace {

constexpr commandline::Program Program{
    "quorvel",
    "Usage: quorvel [-h | --help | -V | --version]\n"
    "\n"
    "Presents stimuli one screen at a time, in the order of one line of a\n"
    "digram-balanced Latin square, and appends one fixed-width record per\n"
    "response to a data file. The files, the square line, the kind and range\n"
    "of the responses and the subject are asked for on screen.\n"
    "\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "Needs a terminal of at least 80 x 24. Enter ends every answer; Ctrl-C\n"
    "stops a run at once (exit code 255), keeping every record written.\n"};

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = commandline::Handle(argc, argv, Program)) return *code;
  return terminal::RunInTerminal(Program.name, quorvel::RunPresentation);
}
