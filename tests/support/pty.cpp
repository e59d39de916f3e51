/*
 * Opens a pseudo-terminal pair and plays the user's side on the master while the code under test
 * holds the slave.
 */
#include "support/pty.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>

namespace support {

Pty::Pty() {
  if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
  termios modes{};
  tcgetattr(slave_, &modes);
  cfmakeraw(&modes);
  // Set after cfmakeraw, which asks for at least one byte: with both at 0 a read on the slave
  // returns at once, even with nothing typed.
  modes.c_cc[VMIN] = 0;
  modes.c_cc[VTIME] = 0;
  tcsetattr(slave_, TCSANOW, &modes);
}

Pty::~Pty() {
  CloseMaster();
  if (slave_ >= 0) close(slave_);
}

bool Pty::Type(std::string_view bytes) const {
  return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::string Pty::Output(int ms) const {
  std::string out;
  pollfd fd{master_, POLLIN, 0};
  std::array<char, 4096> buffer{};
  while (poll(&fd, 1, ms) > 0) {
    const ssize_t n = read(master_, buffer.data(), buffer.size());
    if (n <= 0) break;
    out.append(buffer.data(), static_cast<std::size_t>(n));
    // `ms` bounds only the wait for the first bytes; after that, 20 ms of silence ends the
    // collecting.
    ms = 20;
  }
  return out;
}

void Pty::Drain() const {
  std::array<char, 4096> buffer{};
  pollfd fd{master_, POLLIN, 0};
  while (poll(&fd, 1, 0) > 0 && read(master_, buffer.data(), buffer.size()) > 0) {
  }
}

bool Pty::SlaveReadable() const {
  pollfd fd{slave_, POLLIN, 0};
  return poll(&fd, 1, 5000) > 0;
}

void Pty::CloseMaster() {
  if (master_ >= 0) close(master_);
  // Makes a second call harmless, such as the destructor's after a test has closed the master.
  master_ = -1;
}

}  // namespace support
