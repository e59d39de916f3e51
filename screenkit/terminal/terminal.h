// The backend the screen model draws through on a real terminal: joins the
// key decoder and the renderer to a pair of file descriptors. With the signal
// handlers, the session and the capabilities, the only code of the kit that
// touches the tty.
#pragma once

#include <poll.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "screenkit/terminal/keys.h"
#include "screenkit/terminal/render.h"
#include "screenkit/screen.h"

namespace terminal {

// Writes all of `bytes`, going on after partial writes and interruptions;
// false when the output stopped taking them.
bool WriteAll(int fd, std::string_view bytes);

// The size of the terminal on `fd`, if it is one.
std::optional<TerminalSize> QuerySize(int fd);

// Where a backend reads the time and how it sleeps: the system's clocks, or a
// test's virtual one, as the key decoder is given its times. Every wait of the
// backend is one Poll with an absolute deadline on the monotonic clock.
class Clock {
 public:
  virtual ~Clock() = default;
  // CLOCK_MONOTONIC, and the wall clock since 1970-01-01 00:00 UTC.
  virtual std::int64_t MonotonicNs() = 0;
  virtual std::int64_t WallNs() = 0;
  // Sleeps until one of `fds` is ready, a signal interrupts, or the
  // monotonic clock reaches `deadlineNs` (nullopt: no limit); returns as
  // poll() does, with the revents of `fds` filled in.
  virtual int Poll(std::span<pollfd> fds, std::optional<std::int64_t> deadlineNs) = 0;
};

// The system's clocks. A wait with a deadline sleeps on a timer armed for
// that moment itself, beside the other descriptors: poll()'s own timeout is
// relative, in whole milliseconds, and the kernel lets it run 0.1 % late.
class SystemClock final : public Clock {
 public:
  SystemClock();
  ~SystemClock() override;
  SystemClock(const SystemClock&) = delete;
  SystemClock& operator=(const SystemClock&) = delete;

  std::int64_t MonotonicNs() override;
  std::int64_t WallNs() override;
  int Poll(std::span<pollfd> fds, std::optional<std::int64_t> deadlineNs) override;

 private:
  int timer_ = -1;
  std::optional<std::int64_t> armedFor_;
};

// It expects the terminal in raw mode already (a Session does that). A
// terminal that has gone away (hung up) ends the program with exit code 129
// at the next wait or break check, wherever the program is.
class TerminalBackend final : public screen::Backend {
 public:
  struct Options {
    int inFd = 0;
    int outFd = 1;
    TerminalSize size;
    RenderOptions render;
    KeyWaits keyWaits;
    // nullptr: the system's.
    Clock* clock = nullptr;
  };

  explicit TerminalBackend(const Options& options);
  // Gives the terminal back: default colours, cursor shown at the model's
  // cursor; after a Start also its modes, and then what the keyboard still
  // sends is drained and flushed, so no key of the run reaches the shell.
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  // What the terminal is asked before the first frame.
  struct StartOptions {
    bool probe = true;        // false: nothing is asked (the Linux console)
    bool checkUtf8 = false;   // the locale (C, POSIX) leaves open whether it takes UTF-8
    bool askColours = false;  // its sixteen colours may not be the PC's
  };
  // Asks the terminal what it can do (each answer within 300 ms in all), and
  // sets the run's modes: key repeat off (DECARM), the PC colours where the
  // palette could be read, the kitty keyboard protocol's flags whenever keys
  // are single presses. Every end gives them back, a stop (Ctrl-Z) too, and
  // the continue sets them again. Why the terminal cannot hold the run (it
  // shows UTF-8 as other characters), or empty; then no mode is set.
  [[nodiscard]] std::string Start(const StartOptions& options);

  void Show(const screen::Frame& frame) override;
  void Bell() override;
  bool KeyWaiting() override;
  char32_t TakeKey() override;
  screen::Instant TakenKeyTime() override;
  bool TakeBreak() override;
  void DiscardKeys() override;
  // Until `milliseconds` after the start, which is the deadline of the Wait
  // before when this one follows it closely (a loop of pauses keeps its
  // period). Keys typed meanwhile are read and stay waiting.
  void Wait(int milliseconds) override;
  screen::TimeOfDay Now() override;
  screen::Instant Timestamp() override;
  // When the write of the frame's last byte returned.
  screen::Instant LastFrameWritten() override;
  std::string Describe() override;
  // Where the terminal takes the kitty keyboard protocol: its flags are on
  // whenever keys are single presses, and a key's press comes apart from its
  // repeats and its release.
  bool ReportsKeyPresses() override { return kitty_; }
  void SetSinglePresses(bool on) override;
  void SetSizeNotice(std::u32string_view text) override { renderer_.SetNotice(text); }
  // The screen is hidden from the moment a resize that leaves the terminal
  // too small is noticed until the write of the frame that shows it again
  // returns.
  bool ShowsScreen() override;
  bool WaitForKey(std::optional<std::int64_t> deadlineNs) override;
  void WaitForChange() override;

 private:
  // What identifies the last frame shown, so that showing it again costs
  // nothing: the model counts every write to a frame's cells.
  struct ShownFrame {
    const screen::Frame* frame = nullptr;
    std::uint64_t writes = 0;
    int cursorX = 0;
    int cursorY = 0;
  };

  struct ProbeAnswers {
    bool kitty = false;
    std::optional<int> cursorColumn;
    std::string palette;  // OSC 4 settings of the sixteen colours read; empty: not all read
  };
  ProbeAnswers Probe(const StartOptions& options);
  std::string ModesOn() const;
  std::string ModesOff() const;
  std::string RestoreBytes() const;
  void WriteControl(std::string_view bytes);
  void DrainInput();

  bool IsShown(const screen::Frame& frame) const;
  void WriteFrame(std::string_view bytes);
  bool WaitUntilWritable();
  [[noreturn]] void EndMidFrame(std::string_view bytes, std::size_t done, int sig);
  void ServiceSignals(bool redrawNow);
  void Redraw();
  bool InPollingLoop();
  void Pump(std::int64_t freshForNs);
  void WaitForInput(std::optional<std::int64_t> deadlineNs);
  void NoteInput(short revents, std::int64_t nowNs);
  void ReadAvailable(std::int64_t nowNs);
  void EndIfHungUp() const;
  screen::Instant At(std::int64_t monotonicNs);

  int inFd_;
  int outFd_;
  SystemClock systemClock_;
  Clock& clock_;
  Renderer renderer_;
  KeyDecoder decoder_;
  int bellsPending_ = 0;
  bool hungUp_ = false;
  std::optional<ShownFrame> shown_;
  // A KeyWaiting that follows a KeyWaiting that found nothing, with nothing
  // drawn and no Wait or TakeKey between them, belongs to a loop that only
  // polls: it sleeps until something happens.
  bool polling_ = false;
  std::int64_t lastEmptyPollNs_ = 0;
  // When a poll last found the keyboard with nothing more to read: a look
  // just after it would find the same and is spared.
  std::optional<std::int64_t> inputQuietAtNs_;
  // The deadline of the last Wait, so that a Wait right after it keeps time.
  std::optional<std::int64_t> lastWaitDeadlineNs_;
  screen::Instant lastFrameWritten_;
  screen::Instant takenKeyTime_;
  // The run's modes (see Start): whether they are set, and how.
  bool started_ = false;
  bool kitty_ = false;
  bool singlePresses_ = false;
  bool kittyPushed_ = false;
  bool paletteSet_ = false;
  std::string savedPalette_;  // OSC 4 settings that put the terminal's colours back
  // Since when the notice stands in the screen's place, and the time it
  // stood there before.
  std::optional<std::int64_t> hiddenSinceNs_;
  std::int64_t hiddenNs_ = 0;
  std::int64_t stoppedAtHidingNs_ = 0;  // StoppedNs() when it was hidden
  // Counts the continues and resizes acted on, which a WaitForKey returns for.
  std::uint64_t changes_ = 0;
};

}  // namespace terminal
