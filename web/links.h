// Who may start a session: the signed links (/s/<ID>/<signature>), the
// secret they are signed with, and the small decoding of what a request's
// target holds. The signature is HMAC-SHA256 of the ID's UTF-8 bytes, in
// lower-case hexadecimal; the secret lives in the data folder beside the
// sessions, never among the files the server serves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace links {

// The secret's file in the study's data folder.
inline constexpr std::string_view KeyFileName = ".quorvel-web.key";
// The secret: 32 random bytes, kept as 64 hexadecimal digits and a line end.
inline constexpr std::size_t KeyBytes = 32;
inline constexpr std::size_t SignatureLength = 64;

// %XX decoded; nothing for a broken escape, a NUL, or (with `slashes` false)
// an encoded '/' that would make one path segment two. '+' stays '+'.
std::optional<std::string> PercentDecode(std::string_view text, bool slashes);
// Every byte but the unreserved ones as %XX, for an ID in a path.
std::string PercentEncode(std::string_view text);

// The HMAC-SHA256 of `id` under `key`, as 64 lower-case hexadecimal digits.
std::string Sign(std::string_view key, std::string_view id);
// Whether `signature` is Sign(key, id), compared in constant time.
bool Verify(std::string_view key, std::string_view id, std::string_view signature);
// The link's path for a subject: /s/<ID, percent-encoded>/<signature>.
std::string LinkPath(std::string_view key, std::string_view id);

// A request's target taken apart: its path's segments, decoded, and its
// query's parameters. Nothing for a target that is not a plain absolute
// path: no segment may be empty, ".", "..", or hold an encoded slash.
struct Target {
  std::vector<std::string> segments;
  std::vector<std::pair<std::string, std::string>> query;
};
std::optional<Target> ParseTarget(std::string_view target);
// The first value of a query parameter, or nothing.
std::optional<std::string> QueryValue(const Target& target, std::string_view name);

// The ID and signature of a target /PREFIX/<ID>/<signature> (prefix "s" for
// the page, "ws" for the session's socket); nothing for any other shape.
struct SignedId {
  std::string id;
  std::string signature;
};
std::optional<SignedId> SignedPath(const Target& target, std::string_view prefix);

// The secret of a data folder: read from its key file, which is made (mode
// 0640) where it is missing. Empty with the reason in `failure`.
std::string LoadOrMakeKey(const std::string& folder, std::string& failure);
// A new secret in place of the old, written beside it and renamed over it:
// links signed with the old one stop working. Empty on failure.
std::string RotateKey(const std::string& folder, std::string& failure);

}  // namespace links
