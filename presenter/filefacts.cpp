/*
 * Hashes and counts a file's bytes while its reader takes them in blocks. FileWatch hooks an
 * observer onto the file, and Finish reads whatever is left before giving size and digest.
 */
#include "presenter/filefacts.h"

#include <array>

#include "screenkit/textio/errors.h"

namespace quorvel {

Sha256::Sha256() {
  sha256_init(&context_);
}

void Sha256::Update(std::string_view bytes) {
  sha256_update(&context_, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

std::string Sha256::HexDigest() {
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  // Nettle resets the context here, so a second call gives the digest of no bytes.
  sha256_digest(&context_, digest.size(), digest.data());
  constexpr std::string_view Hex = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : digest) {
    hex += Hex[byte >> 4];
    hex += Hex[byte & 15];
  }
  return hex;
}

std::string Sha256Hex(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.HexDigest();
}

FileWatch::FileWatch(textio::TextFile& file) : file_(file) {
  // The observer holds this object's address, so the destructor must unhook it while the file
  // still exists.
  file_.observer = [this](std::string_view block) {
    hash_.Update(block);
    size_ += block.size();
  };
}

FileWatch::~FileWatch() {
  file_.observer = nullptr;
}

FileFacts FileWatch::Finish() {
  bool whole = false;
  {
    textio::UncheckedIo unchecked;
    whole = textio::ReadOnToEnd(file_);
    // TakeCode stands first so that it runs even after a failed read.
    whole = unchecked.TakeCode() == 0 && whole;
  }
  if (!whole) return {};
  return FileFacts{true, size_, hash_.HexDigest()};
}

}  // namespace quorvel
