// The signals a program run on the terminal answers. The handlers only note
// what happened and wake the backend through a pipe, except for the signals
// that end or stop the program: those give the terminal back from inside the
// handler, with async-signal-safe calls only, unless a frame is being written
// at that moment (see FrameWriting) or the program holds them back for a
// moment (see signalend::Hold).
//
// The terminal's file status flags are never changed: its descriptor is
// shared with the shell, which would find it non-blocking after a kill -9.
// A frame's write blocks like any other; the ending signals are installed
// without SA_RESTART, so that their arrival ends a write that a terminal
// nobody reads keeps waiting.
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstdint>
#include <string_view>

namespace terminal {

// At every end the keyboard's input is read away until it has been quiet
// this long, for at most the second span, and the rest then flushed, so that
// no key of the run (nor one still on its way over a link) reaches the shell.
inline constexpr int EndDrainQuietMs = 100;
inline constexpr int EndDrainMostMs = 500;

// Installs the handlers and the wake pipe for the life of a program run; the
// handlers that were there before come back after.
class SignalHandlers {
 public:
  SignalHandlers();
  ~SignalHandlers();
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;
};

// Holds back the signals that end or stop the program for a moment, so that
// their handlers never find the state they use half updated. For what is done
// rarely (a start, an end, a continue), never around every frame.
class EndSignalsBlocked {
 public:
  EndSignalsBlocked();
  ~EndSignalsBlocked();
  EndSignalsBlocked(const EndSignalsBlocked&) = delete;
  EndSignalsBlocked& operator=(const EndSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// The descriptor the restore bytes go to, and the bytes that give the
// terminal back there; `fd` -1: none. `midLine`: they leave the cursor past
// a row's start. PublishRestore costs no system call: it is called for every
// frame.
void PublishOutput(int fd);
void PublishRestore(std::string_view bytes, bool midLine = false);

// The terminal modes the ending signals restore (`saved`) and the raw modes a
// continued program takes back (`raw`), while raw mode is on.
void RememberModes(int ttyFd, const termios& saved, const termios& raw);
void ForgetModes();
// After a stop: whoever had the terminal meanwhile may have changed its modes.
void ReapplyRawModes();

// For the life of one write of a frame to the published output: a signal that
// ends or stops the program is only noted, since the bytes that give the
// terminal back would be read as part of the frame's sequence they cut. An
// ending signal interrupts the write; the writer looks at DeferredEnd after
// every interrupted or partial write, and calls ActOnDeferredSignals once
// this is gone.
class FrameWriting {
 public:
  FrameWriting();
  ~FrameWriting();
  FrameWriting(const FrameWriting&) = delete;
  FrameWriting& operator=(const FrameWriting&) = delete;
};

// The ending signal noted during a frame's write; 0 if none.
int DeferredEnd();
// Ends or stops the program for a signal noted during a frame's write.
void ActOnDeferredSignals();
// Gives the terminal back and ends the program as `sig` does: exit code
// 128 + sig for SIGTERM and SIGHUP, the signal's own default action for the
// others. `cutTail` (the rest of a sequence a frame's write was cut in) goes
// out first, then the restore bytes, all without blocking and for about
// 100 ms at most: a terminal that takes nothing gets only its modes back.
// The input is drained and flushed before the modes go back.
[[noreturn]] void EndBySignal(int sig, std::string_view cutTail = {});

// The run is ending because its terminal has gone: a SIGHUP that comes
// meanwhile tells of the same hang-up and starts no second end.
void NoteHangUpEnd();

// How long the program has spent stopped by SIGTSTP (Ctrl-Z) since it
// started, on the monotonic clock.
std::int64_t StoppedNs();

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
