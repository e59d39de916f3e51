#include "screenkit/commandline.h"
#include "screenkit/program.h"
#include "shuffler/shuffler.h"

namespace {

constexpr commandline::Program Program{
    "velkora",
    "Usage: velkora [-h | --help | -V | --version]\n"
    "\n"
    "Writes the lines of a text file (at most 170), each exactly once, in a\n"
    "random order to a new file, for example to give a stimulus file a fresh\n"
    "order. Both file names are asked for on screen.\n"
    "\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "Needs a terminal of at least 80 x 24. Enter ends every answer; Ctrl-C\n"
    "stops a run at once (exit code 255).\n"};

}  // namespace

int main(int argc, char** argv) {
  if (const auto code = commandline::Handle(argc, argv, Program)) return *code;
  return program::RunInTerminal(Program.name, velkora::RunShuffler);
}
