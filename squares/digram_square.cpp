#include "squares/digram_square.h"

#include <cassert>
#include <utility>

#include "squares/rules.h"

namespace digramsquare {
namespace {

// 0-based first order 0, 1, n-1, 2, n-2, ...: its steps 1, -2, 3, -4, ... are
// every nonzero difference once when n is even, so shifting it by 0 to n-1
// makes every ordered pair follow once.
Row FirstRow(int n) {
  Row row(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
    row[static_cast<std::size_t>(k)] = k % 2 == 1 ? (k + 1) / 2 : (n - k / 2) % n;
  return row;
}

}  // namespace

std::uint64_t NextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

Square BuildSquare(int n) {
  assert(n >= squares::MinStimuli && n <= squares::MaxStimuli);
  const Row first = FirstRow(n);
  Square square;
  square.reserve(static_cast<std::size_t>(squares::LinesFor(n)));
  for (int shift = 0; shift < n; ++shift) {
    Row row;
    row.reserve(first.size());
    for (const int k : first)
      row.push_back((k + shift) % n + 1);
    square.push_back(std::move(row));
  }
  // For an odd n the forward steps are the odd differences, each twice, and no
  // even one; read backwards they become the even differences, each twice.
  if (n % 2 == 1) {
    for (int i = 0; i < n; ++i) {
      const Row& forward = square[static_cast<std::size_t>(i)];
      square.emplace_back(forward.rbegin(), forward.rend());
    }
  }
  return square;
}

std::vector<int> RandomArrangement(int n, std::uint64_t seed) {
  std::vector<int> labels(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
    labels[static_cast<std::size_t>(k)] = k + 1;
  std::uint64_t state = seed;
  for (std::size_t i = labels.size(); i > 1; --i) {
    // The remainder favours small places by less than 1e-17 at these sizes, too
    // little to be worth a less simple rule for the same seed's square.
    const std::size_t j = static_cast<std::size_t>(NextRandom(state) % i);
    std::swap(labels[i - 1], labels[j]);
  }
  return labels;
}

Square Relabel(const Square& square, std::uint64_t seed) {
  if (square.empty()) return square;
  const std::vector<int> labels = RandomArrangement(static_cast<int>(square.front().size()), seed);
  Square out = square;
  for (Row& row : out) {
    for (int& k : row)
      k = labels[static_cast<std::size_t>(k - 1)];
  }
  return out;
}

std::string FormatSquare(const Square& square) {
  std::string out;
  for (const Row& row : square) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) out += ' ';
      out += std::to_string(row[i]);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace digramsquare
