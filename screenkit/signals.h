// The signals a program run on the terminal answers. The handlers only note
// what happened and wake the backend through a pipe, except for the signals
// that end the program: those give the terminal back from inside the handler,
// with async-signal-safe calls only.
#pragma once

#include <signal.h>
#include <termios.h>

#include <string_view>

namespace terminal {

// Installs the handlers and the wake pipe for the life of a program run; the
// handlers that were there before come back after.
class SignalHandlers {
 public:
  SignalHandlers();
  ~SignalHandlers();
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;
};

// Holds back the signals that end the program, so that they never cut a
// frame in half (the restore bytes would then be read as part of it) nor find
// the restore bytes half updated.
class EndSignalsBlocked {
 public:
  EndSignalsBlocked();
  ~EndSignalsBlocked();
  EndSignalsBlocked(const EndSignalsBlocked&) = delete;
  EndSignalsBlocked& operator=(const EndSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Keeps the bytes that give the terminal back, for the ending signals.
void PublishRestore(std::string_view bytes);

// The terminal modes the ending signals restore (`saved`) and the raw modes a
// continued program takes back (`raw`), while raw mode is on.
void RememberModes(int ttyFd, const termios& saved, const termios& raw);
void ForgetModes();
// After a stop: whoever had the terminal meanwhile may have changed its modes.
void ReapplyRawModes();

// The read end of the wake pipe, for poll(); and emptying it once poll() has
// seen it, so that the next poll sleeps again. The flags, not the pipe, say
// what happened.
int WakeFd();
void DrainWakePipe();

// What the handlers noted since the last call.
int TakeInterrupts();
bool TakeResized();
bool TakeContinued();

}  // namespace terminal
