// Keys from the real keyboard: bytes in, PC key codes out. Pure, so that it
// can be tested without a terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace terminal {

// A key without a character (cursor, function keys) comes out as 0 followed
// by its scan code.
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

// How long input that may still grow into a longer key waits for its next
// byte. Over a slow link the bytes of one key can arrive far apart: a lone ESC
// may be the front of a sequence, and a begun sequence (ESC [, ESC O, or half
// a UTF-8 character) is surely one.
struct KeyWaits {
  int loneEscapeMs = 100;
  int sequenceMs = 1000;
};

// What the terminal said in answer to a query, read out of the keyboard's
// bytes: never a key.
struct TerminalReply {
  enum class Kind {
    Attributes,      // the answer to DA1 (CSI c), the sentinel after every query
    KeyboardFlags,   // CSI ? u: the terminal takes the kitty keyboard protocol
    CursorPosition,  // CSI 6 n
    Colour,          // OSC 4 ; n ; ?
  };
  Kind kind = Kind::Attributes;
  int first = 0;   // the cursor's row; the colour's number; the flags
  int second = 0;  // the cursor's column
  std::string value = {};  // the colour as the terminal wrote it, "rgb:aaaa/5555/0000"
  std::int64_t atNs = 0;
};

// Times are on one clock of the caller's, in nanoseconds (the backend's is
// CLOCK_MONOTONIC); each key keeps the time at which its first byte was fed.
class KeyDecoder {
 public:
  explicit KeyDecoder(KeyWaits waits = {}) : waits_(waits) {}

  // Bytes read from the keyboard at `nowNs`.
  void Feed(std::string_view bytes, std::int64_t nowNs);
  // Settles held-back input whose wait has run out by `nowNs`.
  void Expire(std::int64_t nowNs);
  // When held-back input will be settled, if there is any.
  std::optional<std::int64_t> Deadline() const;

  bool HasKey() const { return !keys_.empty(); }
  std::size_t KeysWaiting() const { return keys_.size(); }
  // The oldest key code; 0 when there is none.
  char32_t TakeKey();
  // When the key TakeKey gave last arrived: the time of the Feed that
  // brought its first byte.
  std::int64_t TakenKeyTime() const { return takenAtNs_; }
  // A break from outside the keyboard at `nowNs`: the key 3, counted as a break.
  void AddBreak(std::int64_t nowNs);
  // True once for every break counted since the last call.
  bool TakeBreak();
  // Drops every key waiting, and whatever the input held back turns into.
  void DiscardKeys();

  // Queries were sent: from here until the answer to the DA1 that followed
  // them, a cursor report (which reads like a modified F3) and the colour
  // strings (which read like Alt+] and text) are replies, not keys. Answers
  // come in the order asked, so once the DA1 answer is in, none is still due.
  struct Expected {
    bool cursorReport = false;
    bool colours = false;
  };
  void ExpectReplies(Expected expected);
  // The oldest reply read, if any.
  std::optional<TerminalReply> TakeReply();

 private:
  struct Key {
    char32_t code;
    std::int64_t atNs;
  };
  enum class Step { Consumed, NeedMore };
  void Decode(bool complete);
  Step DecodeEscape(bool complete);
  Step DecodeOsc(bool complete);
  bool TakeReplyOrEvent(std::string_view params, char final);
  void NoteReply(TerminalReply reply);
  Step DecodeAltKey(bool complete);
  Step DecodeCharacter(bool complete);
  void EmitCharacter(char32_t ch);
  void EmitScanCode(char32_t code);
  void Emit(char32_t key);

  KeyWaits waits_;
  std::string held_;  // bytes not yet decoded: the front of a longer key
  std::int64_t lastByteNs_ = 0;
  // When the first byte held arrived, and where in `held_` the bytes of the
  // last Feed begin.
  std::int64_t heldSinceNs_ = 0;
  std::size_t lastFeedAt_ = 0;
  // The time the key being decoded gets.
  std::int64_t decodingSinceNs_ = 0;
  bool dropHeld_ = false;  // the key `held_` begins was discarded already
  std::deque<Key> keys_;
  std::deque<TerminalReply> replies_;
  int sentinelsDue_ = 0;
  bool cursorReportDue_ = false;
  bool coloursDue_ = false;
  std::int64_t takenAtNs_ = 0;
  int breaks_ = 0;
};

}  // namespace terminal
