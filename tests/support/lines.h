// A text cut into its lines at `end`, without the ends; a last line without
// one is a line too, and nothing after the last end is none.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support {

inline std::vector<std::string> SplitLines(std::string_view text, std::string_view end = "\n") {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t at = text.find(end, start);
    if (at == std::string_view::npos) at = text.size();
    lines.emplace_back(text.substr(start, at - start));
    start = at + end.size();
  }
  return lines;
}

}  // namespace support
