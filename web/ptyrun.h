// One session's run: `quorvel --study STUDY --subject=ID --network-fd=3` on a
// pseudo-terminal of its own, in a new session and process group, with an
// emptied environment (TERM=xterm-256color and a UTF-8 locale only). Never a
// shell: the program is executed directly, its arguments as given.
#pragma once

#include <sys/types.h>

#include <string>

namespace ptyrun {

inline constexpr int Columns = 80;
inline constexpr int Rows = 25;

struct Run {
  pid_t pid = -1;
  int terminal = -1;  // the pseudo-terminal's master side, non-blocking
  int network = -1;   // the write end of the run's network descriptor, non-blocking
};

// Starts the run; pid -1 with the reason in `failure` when it cannot.
// `externalId`, where not empty, goes to the run as --external-id.
Run Start(const std::string& quorvel, const std::string& study, const std::string& subject,
          const std::string& externalId, std::string& failure);

// Sets the terminal's size; the run gets SIGWINCH when it changes.
void Resize(int terminal, int columns, int rows);

// How a run's exit status reads: "normal end" for 0, "signal N" for a death
// or an exit of 128 + N, "break" for 255, "exit code N" otherwise.
std::string HowItEnded(int status);

}  // namespace ptyrun
