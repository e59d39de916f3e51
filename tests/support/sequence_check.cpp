/*
 * Walks a frame's bytes from front to back and describes the first thing the configured terminal
 * should not be sent. Feed sorts them into escapes, control codes and characters; Sequence finds
 * where a CSI ends, Csi judges it by its final byte, and Sgr checks the colour values. Two facts
 * outlive a call: whether the background is coloured, which decides if a later erase is allowed,
 * and whether a character came just before, which a combining mark needs. One Checker must
 * therefore see a terminal's frames in the order they are sent.
 */
#include "support/sequence_check.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "screenkit/text.h"

namespace seqcheck {
namespace {

using terminal::ColourMode;

// The numbers of a parameter string "1;22;3"; none when a field is empty or
// not a plain number (the renderer never leaves one to its default).
std::optional<std::vector<int>> Numbers(std::string_view params) {
  std::vector<int> numbers;
  // No parameters is a valid, empty list, distinct from nullopt: Csi accepts it for a cursor move,
  // while Sgr refuses it.
  if (params.empty()) return numbers;
  std::size_t start = 0;
  for (;;) {
    // The last field has no ';' after it, so npos is brought down to the size, which also ends the
    // loop below.
    const std::size_t end = std::min(params.find(';', start), params.size());
    const std::string_view field = params.substr(start, end - start);
    // A trailing ';' fails here, as "1;" leaves an empty second field. Five digits at most keep
    // `value` within 99999, far from overflow.
    if (field.empty() || field.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : field) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    numbers.push_back(value);
    if (end == params.size()) return numbers;
    start = end + 1;
  }
}

bool Between(int v, int low, int high) {
  return v >= low && v <= high;
}

}  // namespace

std::string Checker::Feed(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::string where = "byte " + std::to_string(i) + ": ";
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead == 0x1b) {
      std::size_t used = 0;
      if (std::string fault = Sequence(bytes.substr(i), used); !fault.empty()) {
        return where + fault;
      }
      // `used` is set only when the sequence has passed, so the fault has to be checked first.
      i += used;
      afterCharacter_ = false;
      continue;
    }
    if (lead < 0x20 || lead == 0x7f) {
      if (lead != '\a' && lead != '\b' && lead != '\r' && lead != '\n') {
        return where + "control code " + std::to_string(lead);
      }
      ++i;
      afterCharacter_ = false;
      continue;
    }
    const text::Decoded d = text::DecodeFront(bytes.substr(i), true);
    std::string encoded;
    text::AppendUtf8(d.ch, encoded);
    // Encoding the character again and comparing accepts only its exact bytes, whatever the
    // decoder puts in place of bad input. A length of 0 would keep the loop from advancing.
    if (d.length == 0 || bytes.substr(i, d.length) != encoded) return where + "not UTF-8";
    // U+009B, for one, is CSI in a single character.
    if (d.ch >= 0x80 && d.ch < 0xA0) return where + "a C1 control, which a terminal obeys";
    const int width = text::ColumnWidth(d.ch);
    if (width < 0) return where + "a character with no glyph";
    if (width == 0 && !afterCharacter_)
      return where + "a combining mark with no character before it";
    // Set after a mark too, so several marks may follow one character.
    afterCharacter_ = true;
    i += d.length;
  }
  return {};
}

// ESC [ parameters final, the only escape sequences a frame holds.
std::string Checker::Sequence(std::string_view bytes, std::size_t& used) {
  if (bytes.size() < 2) return "an escape cut off at the frame's end";
  if (bytes[1] != '[') return "ESC " + std::string(1, bytes[1]);
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x40 && b <= 0x7E) {
      // Counts from ESC through the final byte: ESC [ 1 m has its final at index 3, so 4 bytes are
      // used and the parameters are "1".
      used = i + 1;
      return Csi(bytes.substr(2, i - 2), static_cast<char>(b));
    }
    // Parameter bytes run from 0x30 to 0x3F, which lets '?' through to Csi; the intermediate bytes
    // below them are refused.
    if (b < 0x30 || b > 0x3F) return "a byte " + std::to_string(b) + " inside CSI";
  }
  return "CSI cut off at the frame's end";
}

std::string Checker::Csi(std::string_view params, char final) {
  const std::string sequence = "CSI " + std::string(params) + std::string(1, final);
  // Judged before Numbers, which would refuse the '?'. Showing and hiding the cursor is the only
  // mode change allowed.
  if (final == 'h' || final == 'l') {
    return params == "?25" ? "" : "mode " + sequence;
  }
  if (final == 'm') {
    std::string fault = Sgr(params);
    return fault.empty() ? "" : fault + " in " + sequence;
  }
  const std::optional<std::vector<int>> n = Numbers(params);
  if (!n) return "parameters of " + sequence;
  bool erases = false;
  switch (final) {
    case 'H':
      if (n->size() > 2) return sequence;
      return {};
    case 'C':
      if (n->size() > 1) return sequence;
      return {};
    case 'J':
      if (params != "2") return sequence;
      erases = true;
      break;
    case 'K':
      if (!params.empty()) return sequence;
      erases = true;
      break;
    case 'X':
      if (!options_.erasesCharacters) return "ECH, which this terminal lacks: " + sequence;
      // The count must be written out and be at least 1.
      if (n->size() != 1 || (*n)[0] < 1) return sequence;
      erases = true;
      break;
    default:
      return sequence;
  }
  // Reached by all three erases, J, K and X; the cursor moves have returned by now. The colour may
  // have been set in an earlier frame.
  if (erases && colouredBackground_ && !options_.erasesInBackground) {
    return "an erase in a colour, which this terminal erases in its own: " + sequence;
  }
  return {};
}

// Only the values of this colour mode, and only those the renderer means to send.
std::string Checker::Sgr(std::string_view params) {
  const std::optional<std::vector<int>> numbers = Numbers(params);
  if (!numbers || numbers->empty()) return "SGR parameters";
  const std::vector<int>& n = *numbers;
  const ColourMode mode = options_.colours;
  const bool ansi = mode == ColourMode::Bold || mode == ColourMode::Bright;
  for (std::size_t i = 0; i < n.size(); ++i) {
    const int v = n[i];
    const std::string value = "SGR value " + std::to_string(v);
    if (v == 0) {
      // Only 0 clears the flag: 49, the default background, is refused at the end of the chain.
      colouredBackground_ = false;
    } else if (v == 5) {
      // blinking, on every terminal
    } else if (v == 1) {
      if (mode != ColourMode::Bold) return value + " (bold) outside the console's mode";
    } else if (ansi && Between(v, 30, 37)) {
      // an ANSI foreground
    } else if (ansi && Between(v, 40, 47)) {
      colouredBackground_ = true;
    } else if (mode == ColourMode::Bright && Between(v, 90, 97)) {
      // a bright foreground
    } else if (mode == ColourMode::Indexed && (v == 38 || v == 48)) {
      // Colours 0-15 are the ones a theme changes.
      if (i + 2 >= n.size() || n[i + 1] != 5 || !Between(n[i + 2], 16, 255)) {
        // For example, 48;5;20 passes, while 48;5;7 and a cut-off 48;5 do not.
        return value + " without a fixed colour of the 256";
      }
      // 38 sets the foreground, which an erase does not use, so the flag stays as it is.
      if (v == 48) colouredBackground_ = true;
      // Steps over the operands, so that the 5 in 48;5;20 is not read as blinking; the loop's own
      // step then reaches the next value.
      i += 2;
    } else if (mode == ColourMode::Direct && (v == 38 || v == 48)) {
      if (i + 4 >= n.size() || n[i + 1] != 2 || !Between(n[i + 2], 0, 255) ||
          !Between(n[i + 3], 0, 255) || !Between(n[i + 4], 0, 255)) {
        return value + " without an RGB colour";
      }
      if (v == 48) colouredBackground_ = true;
      // Skips the 2 and the three components, as in 48;2;0;0;170.
      i += 4;
    } else {
      // Values that belong to another mode end here too, such as 90 in the Bold mode.
      return value;
    }
  }
  return {};
}

}  // namespace seqcheck
