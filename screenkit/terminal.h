// The backend the screen model draws through on a real terminal: joins the
// key decoder and the renderer to a pair of file descriptors. With the signal
// handlers, the session and the capabilities, the only code of the kit that
// touches the tty.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "screenkit/keys.h"
#include "screenkit/render.h"
#include "screenkit/screen.h"

namespace terminal {

// Milliseconds on the monotonic clock: the time base of KeyDecoder.
std::int64_t MonotonicMs();

// Writes all of `bytes`, going on after partial writes and interruptions;
// false when the output stopped taking them (gone, or full without blocking).
bool WriteAll(int fd, std::string_view bytes);

// The size of the terminal on `fd`, if it is one.
std::optional<TerminalSize> QuerySize(int fd);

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
  bool TakeBreak() override;
  void DiscardKeys() override;
  void Wait(int milliseconds) override;
  screen::TimeOfDay Now() override;
  screen::Instant Timestamp() override;
  screen::Instant LastFrameWritten() override;
  std::string Describe() override;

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
  bool InPollingLoop() const;
  void Pump();
  void NoteInput(short revents);
  void ReadAvailable();
  void WaitForInput(int timeoutMs);
  void EndIfHungUp() const;
  int MsUntilHeldInputSettles() const;

  int inFd_;
  int outFd_;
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
  std::int64_t lastBreakPumpNs_ = 0;
  // The deadline of the last Wait, so that a Wait right after it keeps time.
  std::optional<std::int64_t> lastWaitDeadlineNs_;
  screen::Instant lastFrameWritten_;
};

}  // namespace terminal
