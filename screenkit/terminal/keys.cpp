#include "screenkit/terminal/keys.h"

#include "screenkit/text.h"

#include <array>

namespace terminal {
namespace {

constexpr char Esc = '\x1b';
constexpr std::int64_t NsPerMs = 1'000'000;
// A sequence longer than this is garbage (or an attack on the buffer): dropped.
constexpr std::size_t LongestSequence = 32;
// A colour reply is "ESC ] 4 ; 15 ; rgb:ffff/ffff/ffff ESC \" and a little more.
constexpr std::size_t LongestOscString = 128;
// Replies nobody takes (late ones) are kept this far back, no further.
constexpr std::size_t MostRepliesKept = 64;
constexpr char Bel = '\a';

bool IsParameterByte(unsigned char b) {
  return b >= 0x30 && b <= 0x3F;
}
bool IsIntermediateByte(unsigned char b) {
  return b >= 0x20 && b <= 0x2F;
}
bool IsFinalByte(unsigned char b) {
  return b >= 0x40 && b <= 0x7E;
}

// The first number of a parameter list such as "1;5" or "15~"; 1 when absent.
int FirstParameter(std::string_view params) {
  int value = 0;
  bool any = false;
  for (char c : params) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    any = true;
    if (value > 1000) break;
  }
  return any ? value : 1;
}

// The scan code of a "CSI n ~" key (also the '^', '$' and '@' forms that some
// terminals send for the same key with modifiers).
std::optional<char32_t> TildeKey(int number) {
  switch (number) {
    case 1:
    case 7:
      return scan::Home;
    case 2:
      return scan::Insert;
    case 3:
      return scan::Delete;
    case 4:
    case 8:
      return scan::End;
    case 5:
      return scan::PageUp;
    case 6:
      return scan::PageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return scan::F1 + static_cast<char32_t>(number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return scan::F1 + 5 + static_cast<char32_t>(number - 17);
    case 23:
      return scan::F11;
    case 24:
      return scan::F12;
    default:
      return std::nullopt;
  }
}

// The scan code of a sequence ending in a letter: cursor keys and F1-F4,
// alike for CSI and SS3 and whatever modifier parameters precede the letter.
std::optional<char32_t> LetterKey(char final) {
  switch (final) {
    case 'A':
      return scan::Up;
    case 'B':
      return scan::Down;
    case 'C':
      return scan::Right;
    case 'D':
      return scan::Left;
    case 'H':
      return scan::Home;
    case 'F':
      return scan::End;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return scan::F1 + static_cast<char32_t>(final - 'P');
    case 'Z':
      return scan::ShiftTab;
    default:
      return std::nullopt;
  }
}

std::optional<char32_t> SequenceKey(std::string_view params, char final) {
  if (final == '~' || final == '^' || final == '$' || final == '@') {
    return TildeKey(FirstParameter(params));
  }
  return LetterKey(final);
}

// Number `sub` (apart at ':') of field `field` (apart at ';') of a parameter
// list such as "97:65;2:1"; `absent` where it is not given.
int Number(std::string_view params, std::size_t field, std::size_t sub, int absent) {
  std::size_t f = 0;
  std::size_t s = 0;
  int value = 0;
  bool any = false;
  for (char c : params) {
    if (c == ';' || c == ':') {
      if (f == field && s == sub) return any ? value : absent;
      if (c == ';') {
        ++f;
        s = 0;
      } else {
        ++s;
      }
      value = 0;
      any = false;
    } else if (c >= '0' && c <= '9') {
      // Beyond any key's code: kept from growing past what an int holds.
      if (value < 10'000'000) value = value * 10 + (c - '0');
      any = true;
    }
  }
  return f == field && s == sub && any ? value : absent;
}

// The kitty protocol's event types, the second number of the modifier field.
constexpr int PressEvent = 1;

// The kitty protocol's modifier bits (the field's value less one).
namespace modifier {
constexpr int Shift = 1;
constexpr int Alt = 2;
constexpr int Ctrl = 4;
constexpr int Super = 8;
constexpr int Hyper = 16;
constexpr int Meta = 32;
constexpr int CapsLock = 64;
}  // namespace modifier

// The keys the kitty protocol gives codes of the Private Use Area: the keypad
// as the keys it stands for; the rest (modifiers alone, media, F13 on) none.
struct KittyCode {
  char32_t code;
  bool scan;
};
constexpr int FirstKeypadCode = 57399;  // KP_0 ... KP_9, then these
constexpr std::array<KittyCode, 28> KeypadKeys{{
    {U'0', false}, {U'1', false}, {U'2', false}, {U'3', false}, {U'4', false},
    {U'5', false}, {U'6', false}, {U'7', false}, {U'8', false}, {U'9', false},
    {U'.', false}, {U'/', false}, {U'*', false}, {U'-', false}, {U'+', false},
    {13, false},   {U'=', false}, {U',', false}, {scan::Left, true}, {scan::Right, true},
    {scan::Up, true}, {scan::Down, true}, {scan::PageUp, true}, {scan::PageDown, true},
    {scan::Home, true}, {scan::End, true}, {scan::Insert, true}, {scan::Delete, true},
}};
constexpr char32_t FirstPrivateUse = 0xE000;
constexpr char32_t LastPrivateUse = 0xF8FF;

// The key a kitty report "CSI code[:shifted] ; modifiers[:event] u" stands
// for, as the legacy bytes of that key would decode; none for a key no
// prompt takes (with Alt, Super and the like, as the Alt keys are dropped).
std::optional<KittyCode> KittyKey(std::string_view params) {
  const int code = Number(params, 0, 0, 0);
  const int shifted = Number(params, 0, 1, 0);
  const int mods = Number(params, 1, 0, 1) - 1;
  if (mods < 0 ||
      (mods & (modifier::Alt | modifier::Super | modifier::Hyper | modifier::Meta)) != 0) {
    return std::nullopt;
  }
  const bool shift = (mods & modifier::Shift) != 0;
  switch (code) {
    case 9:
      return shift ? KittyCode{scan::ShiftTab, true} : KittyCode{9, false};
    case 8:
    case 127:
      return KittyCode{127, false};
    case 13:
    case 27:
      return KittyCode{static_cast<char32_t>(code), false};
    default:
      break;
  }
  if ((mods & modifier::Ctrl) != 0) {
    if (code >= 'a' && code <= 'z') return KittyCode{static_cast<char32_t>(code - 'a' + 1), false};
    return std::nullopt;
  }
  if (code >= FirstKeypadCode &&
      code < FirstKeypadCode + static_cast<int>(KeypadKeys.size())) {
    return KeypadKeys[static_cast<std::size_t>(code - FirstKeypadCode)];
  }
  const auto ch = static_cast<char32_t>(code);
  if (code < 32 || code == 127 || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF) ||
      (ch >= FirstPrivateUse && ch <= LastPrivateUse) || ch >= 0xF0000) {
    return std::nullopt;
  }
  if (shift && shifted >= 32 && static_cast<char32_t>(shifted) <= 0x10FFFF) {
    return KittyCode{static_cast<char32_t>(shifted), false};
  }
  if ((shift || (mods & modifier::CapsLock) != 0) && code >= 'a' && code <= 'z') {
    return KittyCode{static_cast<char32_t>(code - 'a' + 'A'), false};
  }
  return KittyCode{ch, false};
}

// The Linux console's F1-F5: ESC [ [ A .. ESC [ [ E.
std::optional<char32_t> ConsoleFunctionKey(char final) {
  if (final >= 'A' && final <= 'E') return scan::F1 + static_cast<char32_t>(final - 'A');
  return std::nullopt;
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes, std::int64_t nowNs) {
  if (bytes.empty()) return;
  if (held_.empty()) heldSinceNs_ = nowNs;
  lastFeedAt_ = held_.size();
  held_.append(bytes);
  lastByteNs_ = nowNs;
  Decode(false);
}

void KeyDecoder::Expire(std::int64_t nowNs) {
  const auto deadline = Deadline();
  if (deadline && nowNs >= *deadline) Decode(true);
}

std::optional<std::int64_t> KeyDecoder::Deadline() const {
  if (held_.empty()) return std::nullopt;
  const bool loneEscape = held_.size() == 1 && held_.front() == Esc;
  return lastByteNs_ + (loneEscape ? waits_.loneEscapeMs : waits_.sequenceMs) * NsPerMs;
}

char32_t KeyDecoder::TakeKey() {
  if (keys_.empty()) return 0;
  const Key key = keys_.front();
  keys_.pop_front();
  takenAtNs_ = key.atNs;
  return key.code;
}

void KeyDecoder::AddBreak(std::int64_t nowNs) {
  keys_.push_back({BreakKey, nowNs});
  ++breaks_;
}

bool KeyDecoder::TakeBreak() {
  if (breaks_ == 0) return false;
  --breaks_;
  return true;
}

void KeyDecoder::DiscardKeys() {
  keys_.clear();
  // The held bytes are the front of one key whose rest may still be on its
  // way: keep decoding them, so the rest is not read as keys of its own, and
  // drop that one key when it is complete.
  if (!held_.empty()) dropHeld_ = true;
}

void KeyDecoder::ExpectReplies(Expected expected) {
  ++sentinelsDue_;
  cursorReportDue_ = cursorReportDue_ || expected.cursorReport;
  coloursDue_ = coloursDue_ || expected.colours;
}

std::optional<TerminalReply> KeyDecoder::TakeReply() {
  if (replies_.empty()) return std::nullopt;
  TerminalReply reply = replies_.front();
  replies_.pop_front();
  return reply;
}

void KeyDecoder::NoteReply(TerminalReply reply) {
  reply.atNs = decodingSinceNs_;
  if (reply.kind == TerminalReply::Kind::Attributes && sentinelsDue_ > 0 && --sentinelsDue_ == 0) {
    cursorReportDue_ = false;
    coloursDue_ = false;
  }
  if (replies_.size() >= MostRepliesKept) replies_.pop_front();
  replies_.push_back(std::move(reply));
}

// What a complete CSI sequence is when it is not a legacy key: a reply to a
// query, or a key report of the kitty protocol. True when it was one of
// those (taken or dropped); false for the legacy keys.
bool KeyDecoder::TakeReplyOrEvent(std::string_view params, char final) {
  using Kind = TerminalReply::Kind;
  // Only replies begin with a private marker; no key does.
  if (!params.empty() && params.front() >= '<' && params.front() <= '?') {
    if (params.front() == '?' && final == 'c') NoteReply({Kind::Attributes});
    if (params.front() == '?' && final == 'u') {
      NoteReply({Kind::KeyboardFlags, Number(params.substr(1), 0, 0, 0)});
    }
    return true;
  }
  if (final == 'R' && cursorReportDue_ && params.find(';') != std::string_view::npos) {
    cursorReportDue_ = false;
    NoteReply({Kind::CursorPosition, Number(params, 0, 0, 1), Number(params, 1, 0, 1)});
    return true;
  }
  // A repeat or a release (kitty protocol): only presses are keys.
  if (Number(params, 1, 1, PressEvent) != PressEvent) return true;
  if (final != 'u') return false;
  if (const auto key = KittyKey(params)) {
    if (key->scan) {
      EmitScanCode(key->code);
    } else {
      EmitCharacter(key->code);
    }
  }
  return true;
}

// An OSC string the terminal sent in reply (ESC ] ... BEL or ESC \): a
// colour is kept, anything else dropped. Held while it may still grow.
KeyDecoder::Step KeyDecoder::DecodeOsc(bool complete) {
  const std::string_view bytes = held_;
  std::size_t end = 2;
  std::size_t length = 0;
  for (; end < bytes.size(); ++end) {
    if (bytes[end] == Bel) {
      length = end + 1;
      break;
    }
    if (bytes[end] == Esc && end + 1 < bytes.size() && bytes[end + 1] == '\\') {
      length = end + 2;
      break;
    }
  }
  if (length == 0) {
    if (!complete && bytes.size() < LongestOscString) return Step::NeedMore;
    held_.clear();
    return Step::Consumed;
  }
  const std::string_view body = bytes.substr(2, end - 2);
  // "4;N;colour"
  if (body.starts_with("4;")) {
    const std::size_t split = body.find(';', 2);
    if (split != std::string_view::npos) {
      NoteReply({TerminalReply::Kind::Colour, Number(body.substr(2, split - 2), 0, 0, -1), 0,
                 std::string(body.substr(split + 1))});
    }
  }
  held_.erase(0, length);
  return Step::Consumed;
}

// Decodes from the front of `held_` as far as the bytes allow. `complete`:
// no more bytes will join them, so what waits for more is settled now.
void KeyDecoder::Decode(bool complete) {
  while (!held_.empty()) {
    decodingSinceNs_ = heldSinceNs_;
    const std::size_t before = held_.size();
    const Step step = held_.front() == Esc ? DecodeEscape(complete) : DecodeCharacter(complete);
    if (step == Step::NeedMore) return;
    dropHeld_ = false;
    // Once the bytes before the last Feed are used up, the rest came with it.
    const std::size_t used = before - held_.size();
    lastFeedAt_ = lastFeedAt_ > used ? lastFeedAt_ - used : 0;
    if (lastFeedAt_ == 0) heldSinceNs_ = lastByteNs_;
  }
}

KeyDecoder::Step KeyDecoder::DecodeEscape(bool complete) {
  const std::string_view bytes = held_;
  auto take = [&](std::size_t length, std::optional<char32_t> code) {
    held_.erase(0, length);
    if (code) EmitScanCode(*code);
    return Step::Consumed;
  };
  if (bytes.size() == 1) {
    if (!complete) return Step::NeedMore;
    held_.clear();
    Emit(EscapeKey);
    return Step::Consumed;
  }
  const char intro = bytes[1];
  if (intro == ']' && coloursDue_) return DecodeOsc(complete);
  if (intro != '[' && intro != 'O') return DecodeAltKey(complete);
  if (intro == '[' && bytes.size() >= 3 && bytes[2] == '[') {
    if (bytes.size() == 3) return complete ? take(3, std::nullopt) : Step::NeedMore;
    return take(4, ConsoleFunctionKey(bytes[3]));
  }
  std::size_t i = 2;
  while (i < bytes.size() && IsParameterByte(static_cast<unsigned char>(bytes[i]))) {
    ++i;
  }
  const std::size_t paramsEnd = i;
  while (i < bytes.size() && IsIntermediateByte(static_cast<unsigned char>(bytes[i]))) {
    ++i;
  }
  if (i == bytes.size()) {
    // Cut off: wait for the rest, but never take the front for ESC and letters.
    if (!complete && i < LongestSequence) return Step::NeedMore;
    return take(i, std::nullopt);
  }
  const auto final = static_cast<unsigned char>(bytes[i]);
  if (!IsFinalByte(final)) {
    // Broken off by a byte that cannot end it (a control, say): the front is
    // dropped and that byte decoded on its own.
    return take(i, std::nullopt);
  }
  const std::string_view params = bytes.substr(2, paramsEnd - 2);
  if (intro == '[' && TakeReplyOrEvent(params, static_cast<char>(final))) {
    // Taken already; what it emitted is in `keys_`.
    held_.erase(0, i + 1);
    return Step::Consumed;
  }
  return take(i + 1, SequenceKey(params, static_cast<char>(final)));
}

// ESC and the character typed with Alt held: one key that no prompt takes, so
// it is dropped whole rather than erasing the line and typing the character.
// ESC before a control (another ESC, Enter, Ctrl-C) is the Escape key itself,
// and the control is decoded on its own.
KeyDecoder::Step KeyDecoder::DecodeAltKey(bool complete) {
  const auto intro = static_cast<unsigned char>(held_[1]);
  if (intro < 0x20 || intro == 0x7F) {
    held_.erase(0, 1);
    Emit(EscapeKey);
    return Step::Consumed;
  }
  const text::Decoded d = text::DecodeFront(std::string_view(held_).substr(1), complete);
  if (d.length == 0) return Step::NeedMore;
  held_.erase(0, 1 + d.length);
  return Step::Consumed;
}

KeyDecoder::Step KeyDecoder::DecodeCharacter(bool complete) {
  const text::Decoded d = text::DecodeFront(held_, complete);
  if (d.length == 0) return Step::NeedMore;
  held_.erase(0, d.length);
  EmitCharacter(d.ch);
  return Step::Consumed;
}

void KeyDecoder::EmitCharacter(char32_t ch) {
  switch (ch) {
    case 0:
      return;
    case 127:
      Emit(8);
      return;
    case BreakKey:
      ++breaks_;
      Emit(BreakKey);
      return;
    default:
      Emit(ch);
  }
}

void KeyDecoder::EmitScanCode(char32_t code) {
  Emit(0);
  Emit(code);
}

void KeyDecoder::Emit(char32_t key) {
  // A Ctrl-C that the discard swallowed still counts as a break (above).
  if (dropHeld_) return;
  keys_.push_back({key, decodingSinceNs_});
}

}  // namespace terminal
