/*
 * Builds the expected text of data file records, padding by characters so that accented text lines
 * up.
 */
#include "support/records.h"

namespace support {
namespace {

// Characters, not bytes: every byte but a UTF-8 continuation byte begins one.
std::size_t Characters(std::string_view utf8) {
  std::size_t count = 0;
  for (char byte : utf8)
    count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  return count;
}

}  // namespace

std::string Padded(std::string_view utf8, std::size_t width) {
  const std::size_t length = Characters(utf8);
  // The comparison keeps the unsigned subtraction from wrapping: a two-character text in width 6
  // gets 4 blanks, one of 7 characters none.
  return std::string(width > length ? width - length : 0, ' ') + std::string(utf8);
}

std::string Record(std::string_view subject, int trial, std::string_view stimulus,
                   std::string_view response, std::size_t responseWidth) {
  // With no field over its width, trial starts at offset 21, stimulus at 26 and response at 47.
  return Padded(subject, 19) + "  " + Padded(std::to_string(trial), 3) + "  " +
         Padded(stimulus, 19) + "  " + Padded(response, responseWidth) + "\r\n";
}

}  // namespace support
