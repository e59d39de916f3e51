// quorvel --retire STUDY SUBJECT: a session that cannot go on (a station
// killed, a subject who left) moved out of the study's way, so that the
// subject can run again under the same ID and the session's line is given
// again. Nothing is erased: the data file and its log go into retired/
// beside them, each name stamped with the time, where --collect still
// lists them.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace quorvel {

struct RetireOutcome {
  int code = 0;         // 0 retired; 1 refused (running, complete, no such session); 2 cannot
  std::string report;   // for standard output: what went where, one line each
  std::string trouble;  // for standard error, without the program's name
};

// How long --retire waits for the study's lock that a station holds.
inline constexpr int RetireLockWaitMilliseconds = 10'000;

// Retires the session of `subject` (as typed, or in the form a study takes
// it). A complete session only with `force`. `now` stamps the names.
RetireOutcome RetireSession(const std::string& studyPath, std::u32string_view subject,
                            bool force, std::time_t now);

// The stamp of a retired name: local time as 20270104T183001, no colon, so
// that shares which refuse colons in names take it.
std::string RetiredStamp(std::time_t when);

}  // namespace quorvel
