// Last words for a program that a signal ends at once (SIGTERM, SIGHUP and
// the others that end it): the terminal layer's handler calls every hook
// registered here after it has given the terminal back and before the process
// exits. Whoever registers one knows nothing of terminals, and the handler
// nothing of programs.
#pragma once

namespace signalend {

// Runs inside a signal handler: only async-signal-safe calls (write, open,
// fsync, unlink, clock_gettime ...), no allocation, no locks.
using Hook = void (*)(int signal);

// How many hooks may be registered at once.
inline constexpr int MaxHooks = 8;

// Registers `hook` (once; false when all the places are taken) or removes it.
bool AddHook(Hook hook);
void RemoveHook(Hook hook);
// Calls every hook registered. For the terminal layer's ending-signal handler.
void RunHooks(int signal);

// While one lives, the signals that end the program wait: for work that must
// not be cut in two, such as a record and its row in the session log, each
// written and synced. An ending signal that arrives meanwhile is acted on as
// soon as the last Hold goes, once; holds may nest. Only the handlers that
// the terminal layer installs wait: a kill -9 (or a power cut) still ends the
// program wherever it is.
class Hold {
 public:
  Hold();
  ~Hold();
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

// Once the run's end is on record (a log's end line, synced), an ending
// signal that comes after it ends the program with `code`, the exit code of
// that end, so that the code and the record agree; before, with 128 + the
// signal. NoEndCode takes the claim back.
inline constexpr int NoEndCode = -1;
void ClaimEndCode(int code);
// The code claimed; NoEndCode while none is.
int ClaimedEndCode();

// Whether the terminal, given back by an ending signal's handler, has its
// cursor past a row's start (a screen left standing), where a hook's line
// must not begin: the handler says so before the hooks run. StartLine, for
// a hook about to write a line, ends the row there (on standard output, as
// the ends that return do) the first time it is called.
void SetMidLine(bool midLine);
void StartLine();

// For the ending-signal handler: while a Hold lives, notes `signal` to be
// raised again when the last Hold goes and gives true (the handler returns);
// false when nothing holds the ends back.
bool Postpone(int signal);

}  // namespace signalend
