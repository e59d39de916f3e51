/*
 * Signs subject IDs into link paths, takes request targets apart again, and keeps the secret for
 * both in a key file. LinkPath encodes and signs an ID; on the way back ParseTarget splits and
 * decodes, SignedPath picks out the ID and signature by shape alone, and Verify must still be
 * called before the ID is believed. LoadOrMakeKey and RotateKey share the helpers that make, write
 * and check a key, and both hand it out as hexadecimal text. Nothing is kept in memory between
 * calls; a failure comes back as an empty string or nothing.
 */
#include "web/links.h"

#include <fcntl.h>
#include <nettle/hmac.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "screenkit/textio/fileops.h"

namespace links {
namespace {

constexpr std::string_view HexDigits = "0123456789abcdef";

// Both cases are read, though Hex writes lower case only; -1 marks a character that is no digit,
// so callers test for a negative value.
int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// High half first: the byte 0xAF gives 10 and 15, so "af".
std::string Hex(const unsigned char* bytes, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += HexDigits[bytes[i] >> 4];
    out += HexDigits[bytes[i] & 15];
  }
  return out;
}

// An empty folder gives the bare file name, relative to the working directory; "data" and "data/"
// give the same path.
std::string KeyPath(const std::string& folder) {
  return (folder.empty() || folder.back() == '/' ? folder : folder + "/") + std::string(KeyFileName);
}

// The 32 random bytes become 64 digits and a line end, 65 characters, which is the form KeyOfText
// accepts.
std::string NewKeyText(std::string& failure) {
  std::array<unsigned char, KeyBytes> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from `got` until the array is full.
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = std::string("no random bytes: ") + std::strerror(errno);
      return {};
    }
    got += static_cast<std::size_t>(n);
  }
  return Hex(bytes.data(), bytes.size()) + "\n";
}

// Writes the whole text and syncs; whether it stands.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = fileops::Write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part of the text; the rest goes round again.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return fileops::Sync(fd) == 0;
}

// Whether the folder's entries are on the disk: a key that a power cut could
// take back would make every link given out fail. A file system that cannot
// sync a folder keeps it as well as it can.
bool Synced(const std::string& folder) {
  // errno is looked at only after SyncFolder has failed, and before another call can change it.
  return fileops::SyncFolder(folder) == 0 || fileops::FolderSyncUnsupported(errno);
}

// A key file's text, checked: 64 hexadecimal digits and a line end.
std::string KeyOfText(std::string_view text) {
  if (text.size() != KeyBytes * 2 + 1 || text.back() != '\n') return {};
  text.remove_suffix(1);
  for (const char ch : text) {
    if (HexValue(ch) < 0) return {};
  }
  // The digits are returned as they stand, not decoded or put in lower case: Sign uses these
  // characters as the key, so the same number in other letters would sign differently.
  return std::string(text);
}

std::string ReadKey(const std::string& path, std::string& failure) {
  // With O_NOFOLLOW a symbolic link in the key file's place is refused instead of followed.
  const int fd = fileops::Open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    failure = path + ": " + std::strerror(errno);
    return {};
  }
  // One byte more than the 65 of a valid file: a longer file fills all 66 and fails the size check
  // in KeyOfText, without the rest being read.
  std::array<char, KeyBytes * 2 + 2> text{};
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = fileops::Read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    if (got == text.size()) break;
  }
  fileops::CloseQuietly(fd);
  const std::string key = KeyOfText(std::string_view(text.data(), got));
  if (key.empty()) failure = path + ": is not a key file of quorvel-web";
  return key;
}

}  // namespace

// With `slashes` false only an encoded slash is refused; a plain one passes, since ParseTarget has
// already split the path at those.
std::optional<std::string> PercentDecode(std::string_view text, bool slashes) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (ch == '%') {
      // Two digits must follow the sign: "%41" has size 3 and passes at i = 0, while "%4" has size
      // 2 and is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      ch = static_cast<char>(high * 16 + low);
      if (!slashes && ch == '/') return std::nullopt;
      i += 2;
    }
    // Stands after the decoding, so it catches a raw NUL as well as "%00".
    if (ch == '\0') return std::nullopt;
    out += ch;
  }
  return out;
}

std::string PercentEncode(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    // A plain char may be negative for bytes above 127, which would spoil both the comparisons and
    // the index into the digits. "é" in UTF-8 becomes "%C3%A9".
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out += ch;
    } else {
      out += '%';
      out += "0123456789ABCDEF"[byte >> 4];
      out += "0123456789ABCDEF"[byte & 15];
    }
  }
  return out;
}

// The key is the text of 64 digits itself, not the 32 bytes it spells. The digest's 32 bytes give
// the 64 digits that SignatureLength expects.
std::string Sign(std::string_view key, std::string_view id) {
  hmac_sha256_ctx context{};
  hmac_sha256_set_key(&context, key.size(), reinterpret_cast<const std::uint8_t*>(key.data()));
  hmac_sha256_update(&context, id.size(), reinterpret_cast<const std::uint8_t*>(id.data()));
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  hmac_sha256_digest(&context, digest.size(), digest.data());
  return Hex(digest.data(), digest.size());
}

bool Verify(std::string_view key, std::string_view id, std::string_view signature) {
  const std::string expected = Sign(key, id);
  if (signature.size() != expected.size()) return false;
  // Differences are gathered over the whole length instead of stopping at the first, so the time
  // does not tell how many leading digits were right. The comparison is by character: a signature
  // in upper case fails.
  unsigned difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(expected[i] ^ signature[i]);
  }
  return difference == 0;
}

// The signature covers the ID before encoding, so it matches the decoded segment that ParseTarget
// gives back. The ID "a b" gives "/s/a%20b/" and its signature.
std::string LinkPath(std::string_view key, std::string_view id) {
  return "/s/" + PercentEncode(id) + "/" + Sign(key, id);
}

// Splits first and decodes afterwards, so an encoded '&', '=' or '?' stays part of its name, value
// or segment.
std::optional<Target> ParseTarget(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  Target out;
  const std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  if (question != std::string_view::npos) {
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      const std::size_t equals = pair.find('=');
      // A pair without '=' is a name with an empty value, and a pair without a name is dropped:
      // "a=1&&b" gives a = "1" and b = "".
      const auto name = PercentDecode(pair.substr(0, equals), true);
      const auto value = PercentDecode(
          equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1), true);
      if (!name || !value) return std::nullopt;
      if (!name->empty()) out.query.emplace_back(*name, *value);
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  path.remove_prefix(1);
  if (path.empty()) return out;  // "/"
  for (;;) {
    const std::size_t slash = path.find('/');
    const auto segment = PercentDecode(path.substr(0, slash), false);
    // Tested after decoding, so "%2e%2e" is refused like "..". A trailing slash leaves an empty
    // last segment, so "/s/7/" is refused too.
    if (!segment || segment->empty() || *segment == "." || *segment == "..") return std::nullopt;
    out.segments.push_back(*segment);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::optional<std::string> QueryValue(const Target& target, std::string_view name) {
  for (const auto& [key, value] : target.query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Checks the shape only, not whether the signature is right; that takes Verify and the key.
std::optional<SignedId> SignedPath(const Target& target, std::string_view prefix) {
  if (target.segments.size() != 3 || target.segments[0] != prefix) return std::nullopt;
  if (target.segments[2].size() != SignatureLength) return std::nullopt;
  return SignedId{target.segments[1], target.segments[2]};
}

std::string LoadOrMakeKey(const std::string& folder, std::string& failure) {
  const std::string path = KeyPath(folder);
  struct stat info {};
  // What already stands at the path is read, not replaced: a damaged key file is reported as a
  // failure rather than exchanged for a new secret that would end the links given out.
  if (fileops::LinkStat(path, info) == 0) return ReadKey(path, failure);
  // The data folder is made by the first run where it is missing; the key
  // may come first.
  if (fileops::Stat(folder, info) != 0 && fileops::MakeFolder(folder, 0777) != 0 &&
      errno != EEXIST) {
    failure = folder + ": cannot be created: " + std::strerror(errno);
    return {};
  }
  const std::string text = NewKeyText(failure);
  if (text.empty()) return {};
  // O_EXCL makes the creation fail if the file has appeared since the look above, so an existing
  // key is not overwritten.
  const int fd = fileops::Open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) {
    // Made by another at the same moment: that one is the key.
    if (errno == EEXIST) return ReadKey(path, failure);
    failure = path + ": cannot be created: " + std::strerror(errno);
    return {};
  }
  // The mode is the key's, whatever the umask: readable by the group of
  // technicians, never by others.
  const bool written = fileops::ChangeMode(fd, 0640) == 0 && WriteAll(fd, text);
  // Closed even when the writing failed, and its result counts too, since an error may show only
  // here.
  const bool closed = fileops::Close(fd) == 0;
  if (!written || !closed || !Synced(folder)) {
    // A key file left half written would be found by the next call and refused by ReadKey, so it
    // is taken away.
    fileops::RemoveQuietly(path);
    failure = path + ": cannot be written";
    return {};
  }
  // Drops the line end, so the first run gets the same key that later ones read from the file.
  return KeyOfText(text);
}

// Does not look at the old key, so it also works where there is none or a damaged one.
std::string RotateKey(const std::string& folder, std::string& failure) {
  const std::string path = KeyPath(folder);
  const std::string text = NewKeyText(failure);
  if (text.empty()) return {};
  std::string temporary;
  const int fd = fileops::CreateUnique(path + ".", temporary);
  if (fd < 0) {
    failure = path + ": a new key cannot be made beside it: " + std::strerror(errno);
    return {};
  }
  const bool written = fileops::ChangeMode(fd, 0640) == 0 && WriteAll(fd, text);
  const bool closed = fileops::Close(fd) == 0;
  // The rename comes only after the new key is written, synced and closed: until then the old file
  // stays whole under its name, and a failure removes just the temporary one.
  if (!written || !closed || fileops::Rename(temporary, path) != 0) {
    fileops::RemoveQuietly(temporary);
    failure = path + ": the new key cannot be written";
    return {};
  }
  // The new key already has its name by now, so the file stays although the caller gets an empty
  // result.
  if (!Synced(folder)) {
    failure = path + ": the new key is written but its folder cannot be synced";
    return {};
  }
  return KeyOfText(text);
}

}  // namespace links
