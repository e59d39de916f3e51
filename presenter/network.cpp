#include "presenter/network.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "screenkit/textio/fileops.h"

namespace network {
namespace {

struct Figures {
  std::atomic<int> fd{-1};
  // Set while the run reads: the signal hook then takes the figures as they
  // stand rather than read over it.
  std::atomic<bool> busy{false};
  std::array<char, 128> partial{};  // a line not yet ended
  std::size_t partialLength = 0;
  bool haveRoundTrip = false;
  std::array<std::int64_t, 3> roundTripUs{};  // median, 90th percentile, max
  std::array<std::int64_t, MaxPendingDisconnections> disconnectedMs{};
  std::size_t pending = 0;
};

Figures figures;

// Reads a decimal number at `at`, moving past it and the blanks before it;
// -1 for none.
std::int64_t Number(const char*& at, const char* end) {
  while (at < end && *at == ' ') ++at;
  if (at == end || *at < '0' || *at > '9') return -1;
  std::int64_t value = 0;
  while (at < end && *at >= '0' && *at <= '9') {
    if (value > 1'000'000'000'000) return -1;
    value = value * 10 + (*at++ - '0');
  }
  return value;
}

bool StartsWith(const char* at, const char* end, std::string_view word) {
  return static_cast<std::size_t>(end - at) >= word.size() &&
         std::equal(word.begin(), word.end(), at);
}

// A line that is not one of the two is dropped.
void TakeLine(const char* at, const char* end) {
  if (StartsWith(at, end, "rtt ")) {
    at += 4;
    std::array<std::int64_t, 3> values{};
    for (std::int64_t& value : values) {
      value = Number(at, end);
      if (value < 0) return;
    }
    if (at != end) return;
    figures.roundTripUs = values;
    figures.haveRoundTrip = true;
  } else if (StartsWith(at, end, "disconnected ")) {
    at += 13;
    const std::int64_t ms = Number(at, end);
    if (ms < 0 || at != end) return;
    if (figures.pending < MaxPendingDisconnections) {
      figures.disconnectedMs[figures.pending++] = ms;
    } else {
      figures.disconnectedMs[MaxPendingDisconnections - 1] += ms;
    }
  }
}

void Drain() {
  const int fd = figures.fd.load();
  if (fd < 0) return;
  std::array<char, 512> chunk{};
  for (;;) {
    const ssize_t got = fileops::Read(fd, chunk.data(), chunk.size());
    if (got <= 0) return;  // nothing waiting, the front gone, or an error: the figures stand
    for (ssize_t i = 0; i < got; ++i) {
      const char ch = chunk[static_cast<std::size_t>(i)];
      if (ch == '\n') {
        TakeLine(figures.partial.data(), figures.partial.data() + figures.partialLength);
        figures.partialLength = 0;
      } else if (figures.partialLength < figures.partial.size()) {
        figures.partial[figures.partialLength++] = ch;
      } else {
        // An overlong line is no fact of ours: a byte it cannot hold spoils
        // it, so that TakeLine drops it.
        figures.partial[0] = '!';
      }
    }
  }
}

char* Put(char* out, std::string_view text) {
  return std::copy(text.begin(), text.end(), out);
}

char* PutNumber(char* out, std::int64_t value) {
  std::array<char, 24> digits{};
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < digits.size());
  while (n > 0) *out++ = digits[--n];
  return out;
}

// Microseconds as milliseconds with one decimal, rounded half up.
char* PutMs(char* out, std::int64_t us) {
  const std::int64_t tenths = (us + 50) / 100;
  out = PutNumber(out, tenths / 10);
  *out++ = '.';
  *out++ = static_cast<char>('0' + tenths % 10);
  return out;
}

char* PutDisconnections(int trial, std::string_view lineEnd, char* out) {
  for (std::size_t i = 0; i < figures.pending; ++i) {
    out = Put(out, "# disconnected: trial ");
    out = PutNumber(out, trial < 0 ? 0 : trial);
    out = Put(out, ", ");
    out = PutNumber(out, figures.disconnectedMs[i]);
    out = Put(out, " ms");
    out = Put(out, lineEnd);
  }
  figures.pending = 0;
  return out;
}

// Runs `read` unless a read is under way already (the signal hook came in
// during one); the figures are used either way.
template <typename Body>
std::size_t Guarded(char* out, Body body) {
  const bool wasBusy = figures.busy.exchange(true);
  if (!wasBusy) Drain();
  const std::size_t written = static_cast<std::size_t>(body() - out);
  if (!wasBusy) figures.busy = false;
  return written;
}

}  // namespace

void Attach(int fd) {
  Reset();
  if (fd >= 0) {
    const int flags = fileops::Control(fd, F_GETFL);
    if (flags < 0 || fileops::Control(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        fileops::Control(fd, F_SETFD, FD_CLOEXEC) != 0) {
      return;
    }
  }
  figures.fd = fd;
}

bool Attached() {
  return figures.fd.load() >= 0;
}

std::size_t FormatDisconnections(int trial, std::string_view lineEnd, char* out) {
  return Guarded(out, [&] { return PutDisconnections(trial, lineEnd, out); });
}

std::size_t FormatEndLines(int trial, std::string_view lineEnd, char* out) {
  return Guarded(out, [&] {
    char* at = PutDisconnections(trial, lineEnd, out);
    if (!figures.haveRoundTrip) return at;
    at = Put(at, "# network: round trip median ");
    at = PutMs(at, figures.roundTripUs[0]);
    at = Put(at, " ms, 90th percentile ");
    at = PutMs(at, figures.roundTripUs[1]);
    at = Put(at, " ms, max ");
    at = PutMs(at, figures.roundTripUs[2]);
    at = Put(at, " ms");
    return Put(at, lineEnd);
  });
}

void Reset() {
  figures.fd = -1;
  figures.partialLength = 0;
  figures.haveRoundTrip = false;
  figures.pending = 0;
}

}  // namespace network
