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

}  // namespace signalend
