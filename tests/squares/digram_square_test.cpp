#include "squares/digram_square.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "square_files.h"
#include "squares/rules.h"
#include "squares/square_check.h"
#include "support/temp_dir.h"

namespace digramsquare {
namespace {

using support::TempDir;
using testfiles::FiveStimuli;
using testfiles::FourStimuli;

squarecheck::CheckReport CheckFile(const std::string& path, std::optional<int> n) {
  const squarecheck::SquareFileCheck check = squarecheck::CheckSquareFile(path, n);
  EXPECT_FALSE(check.failure.has_value()) << path;
  return check.report;
}

// Writes the square, reads it back through the file reader and checks it, both
// against its size and against the count its first line gives (from two
// stimuli on: a line of one number gives none).
void ExpectBalancedOnFile(const TempDir& dir, const Square& square, int n) {
  const std::string text = FormatSquare(square);
  const std::string path = dir.Write("square.txt", text);
  std::vector<std::optional<int>> counts = {n};
  if (n > 1) counts.emplace_back();
  for (const std::optional<int> given : counts) {
    const squarecheck::CheckReport report = CheckFile(path, given);
    EXPECT_TRUE(report.Balanced()) << "N given: " << given.has_value() << "\n" << text;
    EXPECT_EQ(report.stimuli, n);
    EXPECT_EQ(report.lines, n % 2 == 0 ? n : 2 * n);
  }
}

// Whole numbers from 1, without leading zeros, separated by single blanks.
bool IsRowOfNumbers(std::string_view line) {
  bool numberStarts = true;
  for (const char c : line) {
    if (c == ' ') {
      if (numberStarts) return false;
      numberStarts = true;
    } else if (c < '0' || c > '9' || (numberStarts && c == '0')) {
      return false;
    } else {
      numberStarts = false;
    }
  }
  return !numberStarts;
}

TEST(BuildSquare, WritesSmallSquaresExactlyAsQuorvelReadsThem) {
  EXPECT_EQ(FormatSquare(BuildSquare(1)), "1\r\n1\r\n");
  EXPECT_EQ(FormatSquare(BuildSquare(3)),
            "1 2 3\r\n2 3 1\r\n3 1 2\r\n"
            "3 2 1\r\n1 3 2\r\n2 1 3\r\n");
  EXPECT_EQ(FormatSquare(BuildSquare(4)), FourStimuli);
  EXPECT_EQ(FormatSquare(BuildSquare(5)), FiveStimuli);
}

TEST(BuildSquare, EveryCountFrom1To85IsBalancedOnceWrittenAndReadBack) {
  const TempDir dir;
  for (int n = squares::MinStimuli; n <= squares::MaxStimuli; ++n) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const Square square = BuildSquare(n);
    // Single blanks, none after the last number, CR LF after every line.
    const std::string text = FormatSquare(square);
    ASSERT_TRUE(text.ends_with("\r\n"));
    int lines = 0;
    for (std::size_t start = 0; start < text.size(); ++lines) {
      const std::size_t end = text.find("\r\n", start);
      EXPECT_TRUE(IsRowOfNumbers(text.substr(start, end - start)))
          << text.substr(start, end - start);
      start = end + 2;
    }
    EXPECT_EQ(lines, squares::LinesFor(n));
    ExpectBalancedOnFile(dir, square, n);
  }
}

TEST(Relabel, KeepsEveryCountBalancedWhateverTheSeed) {
  const TempDir dir;
  for (int n = squares::MinStimuli; n <= squares::MaxStimuli; ++n) {
    for (const std::uint64_t seed : {0ull, 1ull, 20240607ull, 0xFFFFFFFFFFFFFFFFull}) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", seed = " + std::to_string(seed));
      ExpectBalancedOnFile(dir, Relabel(BuildSquare(n), seed), n);
    }
  }
}

TEST(Relabel, TheSameSeedGivesTheSameSquareAndOthersDiffer) {
  const Square plain = BuildSquare(12);
  EXPECT_EQ(Relabel(plain, 42), Relabel(plain, 42));
  EXPECT_NE(Relabel(plain, 42), Relabel(plain, 43));
  EXPECT_NE(Relabel(plain, 42), plain);
}

TEST(Relabel, TheGeneratorIsSplitmix64) {
  // The published first outputs for the state 1234567: a wrong constant or
  // shift would change the square every documented seed stands for.
  std::uint64_t state = 1234567;
  const std::array<std::uint64_t, 5> expected = {6457827717110365317ull, 3203168211198807973ull,
                                                 9817491932198370423ull, 4593380528125082431ull,
                                                 16408922859458223821ull};
  for (const std::uint64_t value : expected)
    EXPECT_EQ(NextRandom(state), value);
}

}  // namespace
}  // namespace digramsquare
