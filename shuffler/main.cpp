#include "screenkit/terminal.h"
#include "shuffler/shuffler.h"

int main() { return terminal::RunInTerminal("velkora", velkora::RunShuffler); }
