// The floor of the reaction-time figures: the least a program can do to time
// a key after showing a trial. It writes a frame, stamps the moment the write
// returned, sleeps in one poll on the terminal, stamps the moment the poll
// returned, and takes the key and the Enter after it. At the end it writes
// the time from frame to key of every trial, in milliseconds, one a line.
//
//   key_floor TRIALS FILE
//
// Plain C calls only, as a C program would make them.
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// About the bytes of one of Quorvel's trial screens.
constexpr int FrameBytes = 1500;
constexpr int MostTrials = 1000;

double Ms(const timespec& from, const timespec& to) {
  return static_cast<double>(to.tv_sec - from.tv_sec) * 1e3 +
         static_cast<double>(to.tv_nsec - from.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int trials = std::atoi(argv[1]);
  if (trials < 1 || trials > MostTrials) return 2;
  termios raw{};
  tcgetattr(STDIN_FILENO, &raw);
  cfmakeraw(&raw);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  static char frame[FrameBytes];
  static double times[MostTrials];
  std::memset(frame, 'x', sizeof frame);
  for (int k = 0; k < trials; ++k) {
    std::memcpy(frame, "\x1b[H", 3);
    const ssize_t written = write(STDOUT_FILENO, frame, sizeof frame);
    if (written != static_cast<ssize_t>(sizeof frame)) return 1;
    timespec shown{};
    clock_gettime(CLOCK_MONOTONIC, &shown);
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, -1) != 1) return 1;
    timespec key{};
    clock_gettime(CLOCK_MONOTONIC, &key);
    times[k] = Ms(shown, key);
    // The key, then everything up to the Enter that ends the trial.
    for (char c = 0; c != '\r';) {
      if (read(STDIN_FILENO, &c, 1) != 1) return 1;
    }
  }
  std::FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) return 1;
  for (int k = 0; k < trials; ++k)
    std::fprintf(out, "%.6f\n", times[k]);
  return std::fclose(out) == 0 ? 0 : 1;
}
