// A last word for a program that a signal ends at once (SIGTERM, SIGHUP):
// the backend's handler calls the one registered hook after it has given the
// terminal back and before the process exits. Whoever registers one knows
// nothing of terminals, and the handler nothing of programs.
#pragma once

namespace signalend {

// Runs inside a signal handler: only async-signal-safe calls (write, open,
// fsync, clock_gettime ...), no allocation, no locks.
using Hook = void (*)(int signal);

// Registers the hook, replacing any before it; nullptr removes it.
void SetHook(Hook hook);
// Calls the hook, if there is one. For the backend's ending-signal handler.
void RunHook(int signal);

}  // namespace signalend
