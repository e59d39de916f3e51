// The backend the screen model draws through on a real terminal: joins the
// key decoder and the renderer to a pair of file descriptors. With the signal
// handlers and the session, the only code of the kit that touches the tty.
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

// Writes all of `bytes`, going on after partial writes and interruptions.
void WriteAll(int fd, std::string_view bytes);

// The size of the terminal on `fd`, if it is one.
std::optional<TerminalSize> QuerySize(int fd);

// It expects the terminal in raw mode already (a Session does that).

class TerminalBackend final : public screen::Backend {
 public:
  struct Options {
    int inFd = 0;
    int outFd = 1;
    TerminalSize size;
    RenderOptions render;
    int escapeWaitMs = KeyDecoder::DefaultEscapeWaitMs;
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

 private:
  void ServiceSignals(bool redrawNow);
  void Redraw();
  void Pump();
  void PumpAndSettle();
  void WaitForInput(int timeoutMs);
  void EndIfHungUp() const;
  int MsUntilHeldInputSettles() const;

  int inFd_;
  int outFd_;
  Renderer renderer_;
  KeyDecoder decoder_;
  int bellsPending_ = 0;
  bool hungUp_ = false;
  // A KeyWaiting that follows a KeyWaiting that found nothing, with no
  // Wait or TakeKey between them, belongs to a polling loop and may block.
  bool polling_ = false;
  std::int64_t lastEmptyPollNs_ = 0;
  std::int64_t lastBreakPumpNs_ = 0;
  // The deadline of the last Wait, so that a Wait right after it keeps time.
  std::optional<std::int64_t> lastWaitDeadlineNs_;
};

}  // namespace terminal
