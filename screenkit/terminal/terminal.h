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
  // Gives the terminal back: default colours, cursor shown at the model's cursor.
  ~TerminalBackend() override;
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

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
  bool ReportsKeyPresses() override { return false; }
  void SetSinglePresses(bool) override {}

 private:
  // What identifies the last frame shown, so that showing it again costs
  // nothing: the model counts every write to a frame's cells.
  struct ShownFrame {
    const screen::Frame* frame = nullptr;
    std::uint64_t writes = 0;
    int cursorX = 0;
    int cursorY = 0;
  };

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
};

}  // namespace terminal
