#include "presenter/filefacts.h"

#include <array>

#include "screenkit/errors.h"

namespace quorvel {

FileWatch::FileWatch(textio::TextFile& file) : file_(file) {
  sha256_init(&context_);
  file_.observer = [this](std::string_view block) {
    sha256_update(&context_, block.size(), reinterpret_cast<const std::uint8_t*>(block.data()));
    size_ += block.size();
  };
}

FileWatch::~FileWatch() {
  file_.observer = nullptr;
}

FileFacts FileWatch::Finish() {
  bool whole = false;
  {
    const textio::UncheckedIo unchecked;
    whole = textio::ReadOnToEnd(file_);
    whole = textio::LastError() == 0 && whole;
  }
  if (!whole) return {};
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&context_, digest.size(), digest.data());
  FileFacts facts{true, size_, {}};
  constexpr std::string_view Hex = "0123456789abcdef";
  for (const std::uint8_t byte : digest) {
    facts.sha256 += Hex[byte >> 4];
    facts.sha256 += Hex[byte & 15];
  }
  return facts;
}

}  // namespace quorvel
