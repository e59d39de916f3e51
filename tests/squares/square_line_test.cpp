#include "squares/square_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screenkit/text.h"
#include "support/temp_dir.h"

namespace squareline {
namespace {

// The tokens of the second line of `text`, as the square's readers take them
// (bad tokens as no value, under unchecked I/O as the check reads).
std::vector<Token> TokensOfSecondLine(const support::TempDir& dir, const std::string& text) {
  textio::UncheckedIo unchecked;
  textio::TextFile file;
  textio::OpenForReading(file, text::FromUtf8(dir.Write("square.txt", text)));
  textio::ReadLineBounded(file, 0);
  std::vector<Token> tokens;
  EXPECT_EQ(ReadTokens(
                file,
                [&](Token token) {
                  tokens.push_back(token);
                  return true;
                },
                unchecked),
            0);
  textio::CloseFile(file);
  return tokens;
}

// A line's numbers are the same wherever the line stands in the file: at the
// front of a block of reading, or cut by the end of one anywhere in a token.
TEST(ReadTokens, ReadsEachTokenAsTheIntegerSyntaxSaysWhereverTheBlocksEnd) {
  const Token bad;
  struct Case {
    const char* line;
    std::vector<Token> tokens;
  };
  const std::vector<Case> cases = {
      {"1 2 3\r\n", {1, 2, 3}},
      {"\t 5\t6  7 \r\n8 9\r\n", {5, 6, 7}},
      {"-2147483648 2147483647\r\n", {-2147483648, 2147483647}},
      {"2147483648 -2147483649 3\r\n", {bad, bad, 3}},
      {"0000000000012 -0000000001\r\n", {12, -1}},
      // 2^64 + 5: no in-range number, however the digits are added up.
      {"18446744073709551621 7\r\n", {bad, 7}},
      {"+7 -0 $1F $FFFFFFFF\r\n", {7, 0, 31, -1}},
      {"12x - + 3\r\n", {bad, bad, bad, 3}},
      {"1\xc3\xa9 2\n", {bad, 2}},
      {"12\x1a" "34\r\n", {12}},
      {"4 5", {4, 5}},
  };
  const support::TempDir dir;
  for (const Case& c : cases) {
    for (std::size_t before : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                               std::size_t{5}, std::size_t{8}, std::size_t{13}}) {
      SCOPED_TRACE(std::string(c.line) + " at " + std::to_string(before) +
                   " bytes before the end of the first block");
      // The first line fills the first block but `before` bytes.
      const std::string first(textio::ReadBlockSize - before - 2, 'x');
      EXPECT_EQ(TokensOfSecondLine(dir, first + "\r\n" + c.line), c.tokens);
    }
  }
}

}  // namespace
}  // namespace squareline
