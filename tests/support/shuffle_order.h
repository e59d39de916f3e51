// The order velkora writes its lines in for a seed, worked out here on its
// own from the generator's rule: a list of the line numbers left, from which
// each draw's position is erased.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace support {

inline std::vector<int> DrawOrder(std::uint32_t seed, int count) {
  std::vector<int> left(static_cast<std::size_t>(count));
  std::iota(left.begin(), left.end(), 1);
  std::vector<int> order;
  while (!left.empty()) {
    seed = seed * 134775813u + 1u;
    const auto position = static_cast<std::size_t>((std::uint64_t{seed} * left.size()) >> 32);
    order.push_back(left[position]);
    left.erase(left.begin() + static_cast<std::ptrdiff_t>(position));
  }
  return order;
}

// The output for `lines` read in that order: CR LF after every line but the
// last, an empty line drawn first included.
inline std::string Shuffled(const std::vector<std::string>& lines, std::uint32_t seed) {
  const std::vector<int> order = DrawOrder(seed, static_cast<int>(lines.size()));
  std::string out;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[static_cast<std::size_t>(order[i] - 1)];
  }
  return out;
}

}  // namespace support
