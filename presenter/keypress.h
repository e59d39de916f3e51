// One press, one answer: a key pressed told from the repeats of a key held
// down, on every terminal. Where the terminal reports presses apart from
// repeats, the repeats never come; elsewhere they come as the same key again
// and again, and a key is a fresh press only once no repeat followed it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "screenkit/screen.h"

namespace keypress {

inline constexpr int DefaultRepeatMilliseconds = 60;
inline constexpr int LowestRepeatMilliseconds = 20;
inline constexpr int HighestRepeatMilliseconds = 200;

// A key as taken: a character, or a key without one (a cursor or function
// key) as NoCharacter plus its scan code, so the two never meet.
inline constexpr char32_t NoCharacter = 0x110000;
struct Press {
  char32_t key = 0;
  screen::Instant at;  // when its byte arrived
};
// Waits for and takes one key, with its scan code where it has one.
Press TakePress();

// The stream a held key makes. A key is held when it is the same key as the
// one before within the repeat span, or the third of the same key in a row at
// a steady beat (its last two intervals within a tenth of each other),
// however slow: terminals repeat at 20 to 50 keys a second, a person cannot
// press that fast, and no person presses at so even a beat.
class HeldKeys {
 public:
  explicit HeldKeys(int repeatMilliseconds = DefaultRepeatMilliseconds);
  // Whether `press` continues a held key's stream; it is remembered either way.
  bool Held(const Press& press);
  // Starts again: the keys before an answer are no stream with those after
  // it, or one subject's even pace from trial to trial would count as one.
  void Forget();
  std::int64_t RepeatNs() const { return repeatNs_; }

 private:
  std::int64_t repeatNs_;
  char32_t key_ = 0;
  int count_ = 0;  // of the same key in a row, up to the two kept
  std::array<std::int64_t, 2> times_{};  // the latest last
};

// Takes keys until a fresh press of one of `accepted` (empty: any key) comes
// at least `afterMs` after `from`, counted in time the screen was seen:
// earlier keys, other keys and a held key's repeats are dropped. Unless the
// terminal reports presses, a key counts once the repeat span has passed
// without it again. Returns that key.
Press TakeFreshPress(const screen::Instant& from, int afterMs, HeldKeys& held,
                     std::u32string_view accepted = {});

}  // namespace keypress
