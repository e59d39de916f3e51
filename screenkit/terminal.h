// The real terminal: raw mode, key bytes in, escape sequences out, signals.
// The only code of the kit that touches the tty. KeyDecoder and Renderer are
// pure (bytes and frames in, keys and bytes out) so they can be tested without
// a terminal; TerminalBackend joins them to a pair of file descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "screenkit/screen.h"

namespace terminal {

// The smallest terminal the programs run on: row 25 of the screen may be
// missing, since it only ever holds the hidden cursor and the corner of a notice.
inline constexpr int MinimumColumns = 80;
inline constexpr int MinimumRows = 24;

// Runs a program entry on the real terminal (standard input and output) and
// returns the exit code for main(). Refuses, with a message on standard error
// and exit code 1, when either is not a terminal or the terminal is too small.
int RunInTerminal(std::string_view programName, void (*entry)());

// Milliseconds on the monotonic clock: the time base of KeyDecoder.
std::int64_t MonotonicMs();

// ---------------------------------------------------------------------------
// Keys: bytes from the keyboard in, PC key codes out. A key without a
// character (cursor, function keys) comes out as 0 followed by its scan code.

namespace scan {
inline constexpr char32_t F1 = 59;  // F1-F10 are 59-68
inline constexpr char32_t F11 = 133;
inline constexpr char32_t F12 = 134;
inline constexpr char32_t Home = 71;
inline constexpr char32_t Up = 72;
inline constexpr char32_t PageUp = 73;
inline constexpr char32_t Left = 75;
inline constexpr char32_t Right = 77;
inline constexpr char32_t End = 79;
inline constexpr char32_t Down = 80;
inline constexpr char32_t PageDown = 81;
inline constexpr char32_t Insert = 82;
inline constexpr char32_t Delete = 83;
inline constexpr char32_t ShiftTab = 15;
}  // namespace scan

inline constexpr char32_t BreakKey = 3;
inline constexpr char32_t EscapeKey = 27;

class KeyDecoder {
 public:
  static constexpr int DefaultEscapeWaitMs = 30;

  // `escapeWaitMs`: how long input that may still grow into a longer key (a
  // lone ESC, half a UTF-8 character) waits for its next byte.
  explicit KeyDecoder(int escapeWaitMs = DefaultEscapeWaitMs) : escapeWaitMs_(escapeWaitMs) {}

  // Bytes read from the keyboard at `nowMs`.
  void Feed(std::string_view bytes, std::int64_t nowMs);
  // Settles held-back input whose wait has run out by `nowMs`.
  void Expire(std::int64_t nowMs);
  // When held-back input will be settled, if there is any.
  std::optional<std::int64_t> Deadline() const;

  bool HasKey() const { return !keys_.empty(); }
  // The oldest key code; 0 when there is none.
  char32_t TakeKey();
  // A break from outside the keyboard: the key 3, counted as a break.
  void AddBreak();
  // True once for every break counted since the last call.
  bool TakeBreak();
  // Drops every key waiting, and whatever the input held back turns into.
  void DiscardKeys();

 private:
  enum class Step { Consumed, NeedMore };
  void Decode(bool complete);
  Step DecodeEscape(bool complete);
  Step DecodeCharacter(bool complete);
  void EmitCharacter(char32_t ch);
  void EmitScanCode(char32_t code);
  void Emit(char32_t key);

  int escapeWaitMs_;
  std::string held_;  // bytes not yet decoded: the front of a longer key
  std::int64_t lastByteMs_ = 0;
  bool dropHeld_ = false;  // the key `held_` begins was discarded already
  std::deque<char32_t> keys_;
  int breaks_ = 0;
};

// ---------------------------------------------------------------------------
// Output: the screen model in, the escape-sequence bytes of one frame out,
// written by difference with what the terminal already shows.

struct TerminalSize {
  int columns = screen::Columns;
  int rows = screen::Rows;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

class Renderer {
 public:
  // `linuxConsole`: the console lacks SGR 90-97, so bright colours are bold.
  explicit Renderer(TerminalSize size, bool linuxConsole = false);

  // A new terminal size; a change redraws the whole screen at the next frame.
  void Resize(TerminalSize size);
  // The terminal's contents are no longer known: redraw the whole screen.
  void Invalidate();
  // The bytes that bring the terminal from what it shows to `frame`.
  std::string Render(const screen::Frame& frame);
  // The bytes that give the terminal back to its user after the last frame:
  // default colours, the cursor visible where the model's cursor stands.
  std::string Restore() const;

  TerminalSize Size() const { return size_; }
  // The last frame rendered.
  const screen::Frame& Shown() const { return shown_; }
  bool HasShown() const { return hasShown_; }

 private:
  // Where the terminal's cursor is and what SGR state it writes with.
  struct Pen {
    bool placed = false;  // false: the cursor position is not known
    int x = 1;
    int y = 1;
    int attr = -1;  // attribute the current SGR draws; -1: not known
  };

  // The 80 cells of one row of a frame.
  using Row = const screen::Cell*;

  int VisibleColumns() const;
  int VisibleRows() const;
  std::size_t DrawChanges(const screen::Frame& frame, const screen::Frame& base, Pen& pen,
                          std::string& out) const;
  void DrawCell(Row row, int x, int y, Pen& pen, std::string& out) const;
  void MoveTo(Row row, int x, int y, Pen& pen, std::string& out) const;
  bool FillGap(Row row, int x, const Pen& pen, std::string& out) const;
  void PlaceCursor(const screen::Frame& frame, std::string& out);
  void ScrollToCursorRow(std::string& out) const;
  void AppendSgr(int attr, std::string& out) const;

  TerminalSize size_;
  bool linuxConsole_;
  bool valid_ = false;  // false: the next frame clears and redraws everything
  bool hasShown_ = false;
  screen::Frame shown_;
  Pen pen_;
  std::optional<bool> cursorVisible_;
};

// ---------------------------------------------------------------------------
// The backend the screen model draws through on a real terminal. It expects
// the terminal in raw mode already (RunInTerminal does that).

class TerminalBackend final : public screen::Backend {
 public:
  struct Options {
    int inFd = 0;
    int outFd = 1;
    TerminalSize size;
    bool linuxConsole = false;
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
  screen::Instant Timestamp() override;
  screen::Instant LastFrameWritten() override;
  screen::Display Describe() override;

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
  bool bellPending_ = false;
  bool hungUp_ = false;
  // A KeyWaiting that follows a KeyWaiting that found nothing, with no
  // Wait or TakeKey between them, belongs to a polling loop and may block.
  bool polling_ = false;
  std::int64_t lastEmptyPollNs_ = 0;
  std::int64_t lastBreakPumpNs_ = 0;
  // The deadline of the last Wait, so that a Wait right after it keeps time.
  std::optional<std::int64_t> lastWaitDeadlineNs_;
  screen::Instant lastFrameWritten_;
};

}  // namespace terminal
