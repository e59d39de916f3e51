#include "squares/square_line.h"

namespace squareline {
namespace {

// The run-time error of a token that is not an integer.
constexpr int BadTokenError = 106;

}  // namespace

int ReadTokens(textio::TextFile& file, const std::function<bool(Token)>& take) {
  textio::SkipBlanks(file);
  while (!textio::AtEndOfLine(file)) {
    const std::int32_t value = textio::ReadIntegerToken(file);
    // Under checked I/O a failure has ended the program, so this is 0.
    const int code = textio::LastError();
    if (code != 0 && code != BadTokenError) return code;
    if (!take(code == 0 ? Token(value) : Token())) break;
    textio::SkipBlanks(file);
  }
  return 0;
}

}  // namespace squareline
