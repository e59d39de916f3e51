// Any bytes as what a page sends quorvel-web: a request's target (path and
// query, percent-encoded) and a control message of the session's socket.
// What must hold: a target taken apart has only plain segments (not empty,
// not "." or "..", no '/' and no NUL in any), so no path can leave the
// page's files; an ID encoded for a link decodes to itself; a link's
// signature verifies only for its own ID; a control message is one of the
// two kinds with sizes in range, or nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "web/control.h"
#include "web/links.h"

namespace {

using fuzzsupport::Require;

void CheckTarget(std::string_view bytes) {
  const auto target = links::ParseTarget(bytes);
  if (!target) return;
  Require(!bytes.empty() && bytes.front() == '/', "a target that is no absolute path was taken");
  for (const std::string& segment : target->segments) {
    Require(!segment.empty() && segment != "." && segment != "..", "a dot or empty segment");
    Require(segment.find('/') == std::string::npos, "an encoded slash made a segment two");
    Require(segment.find('\0') == std::string::npos, "a NUL in a segment");
  }
  if (const auto link = links::SignedPath(*target, "s")) {
    Require(link->signature.size() == links::SignatureLength, "a signature of the wrong length");
    const std::string key(64, 'k');
    Require(links::Verify(key, link->id, links::Sign(key, link->id)), "a signature that fails");
    Require(!links::Verify(key, link->id + "x", links::Sign(key, link->id)),
            "a signature that verifies another ID");
  }
}

void CheckControl(std::string_view bytes) {
  const control::Message message = control::Parse(bytes);
  if (const auto* resize = std::get_if<control::Resize>(&message)) {
    Require(resize->columns >= 0 && resize->columns <= 1000 && resize->rows >= 0 &&
                resize->rows <= 1000,
            "a size out of range");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckTarget(bytes);
  CheckControl(bytes);
  // Whatever an ID holds, its link's path reads back to it.
  const std::string encoded = links::PercentEncode(bytes);
  const auto decoded = links::PercentDecode(encoded, true);
  Require(bytes.find('\0') != std::string_view::npos ? !decoded : decoded == std::string(bytes),
          "an encoded ID does not decode to itself");
  // An ID that could be no subject's (a slash, a dot segment) gets no path.
  if (bytes.find('\0') == std::string_view::npos && !bytes.empty()) {
    const auto target = links::ParseTarget("/s/" + encoded + "/" + std::string(64, 'a'));
    const bool plain = bytes != "." && bytes != ".." && bytes.find('/') == std::string_view::npos;
    Require(plain ? target && target->segments.size() == 3 && target->segments[1] == bytes
                  : !target,
            "a link's ID does not come back from its path");
  }
  return 0;
}
