// What a web front tells a run about the network between it and the
// subject's browser, through a descriptor the run inherits (a pipe): the
// WebSocket's round trip, and the spells when the connection was gone. The
// run writes them into its session log, so the log stays the program's own.
//
// The front writes one line per fact, in ASCII:
//   rtt MEDIAN_US P90_US MAX_US     the round-trip figures so far (the last one holds)
//   disconnected MS                 the connection was gone for MS milliseconds
// Reading is non-blocking and needs no memory: the ending signal's hook reads
// what is waiting before the log's end line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace network {

// The most bytes a call of the Format functions writes.
inline constexpr std::size_t MaxLinesBytes = 1024;
// The most spells without a connection kept between two reads; more are summed
// into the last.
inline constexpr std::size_t MaxPendingDisconnections = 8;

// Takes the descriptor (set non-blocking); a negative one detaches.
void Attach(int fd);
bool Attached();

// Reads what waits on the descriptor and writes, for each spell without a
// connection since the last call, "# disconnected: trial K, N ms" with the
// line end; returns the bytes written into `out` (MaxLinesBytes at least).
std::size_t FormatDisconnections(int trial, std::string_view lineEnd, char* out);
// The same, then "# network: round trip median X ms, 90th percentile Y ms,
// max Z ms" when a round trip was measured: the lines before a log's end.
// Safe in a signal handler.
std::size_t FormatEndLines(int trial, std::string_view lineEnd, char* out);

// Forgets every figure (for tests, and for a new run in one process).
void Reset();

}  // namespace network
