/*
 * Runs a callable and hands back the program end it throws as a value; other exceptions pass
 * through.
 */
#include "support/program_end.h"

namespace support {

std::optional<screen::ProgramEnd> EndOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const screen::ProgramEnd& end) {
    return end;
  }
  return std::nullopt;
}

}  // namespace support
