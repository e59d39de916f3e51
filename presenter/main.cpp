#include "presenter/presentation.h"
#include "screenkit/terminal.h"

int main() {
  return terminal::RunInTerminal("quorvel", quorvel::RunPresentation);
}
