// The control messages of a session's WebSocket, in its text frames (the
// terminal's bytes go in binary frames):
//   page to server  {"type":"resize","cols":C,"rows":R}   the room the page has
//                   {"type":"visibility","visible":B}     the page hidden or shown again
//   server to page  {"type":"session","token":T}          the session's cookie
//                   {"type":"ended","how":H,...}          the run has ended
//                   {"type":"refused","reason":R,"text":X} no session was started
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace control {

// The most bytes of a control message the server reads.
inline constexpr std::size_t MaxMessageBytes = 1024;

struct Resize {
  int columns = 0;
  int rows = 0;
};
struct Visibility {
  bool visible = true;
};
// Nothing (std::monostate) for a message that is none of these.
using Message = std::variant<std::monostate, Resize, Visibility>;
Message Parse(std::string_view text);

std::string Session(std::string_view token);
// `how` as the session log's end says it ("normal end", "signal 1"); the
// completion address only for a complete session.
std::string Ended(std::string_view how, std::string_view completeUrl);
std::string Refused(std::string_view reason, std::string_view text);

}  // namespace control
