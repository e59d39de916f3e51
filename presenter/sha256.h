// SHA-256 (FIPS 180-4), for naming exactly which version of a file a run read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace sha256 {

inline constexpr std::size_t DigestBytes = 32;
using Digest = std::array<std::uint8_t, DigestBytes>;

// Bytes in, in as many pieces as convenient; the digest once at the end.
class Hasher {
 public:
  Hasher();
  void Update(std::string_view bytes);
  Digest Finish();

 private:
  static constexpr std::size_t BlockBytes = 64;
  void Compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, BlockBytes> block_{};
  std::size_t filled_ = 0;
  std::uint64_t totalBytes_ = 0;
};

// The 64 lower-case hexadecimal digits of a digest.
std::string Hex(const Digest& digest);
std::string HexOf(std::string_view bytes);

}  // namespace sha256
