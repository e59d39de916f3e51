// A pseudo-terminal for driving the terminal backend in-process: the backend
// gets the slave side, raw and non-blocking for reads; the test types on the
// master side and reads what the backend wrote.
#pragma once

#include <string>
#include <string_view>

namespace support {

class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool Ok() const { return master_ >= 0 && slave_ >= 0; }
  int Slave() const { return slave_; }

  // Types `bytes` as the terminal's keyboard; false when not all went out.
  bool Type(std::string_view bytes) const;
  // Everything the backend wrote that arrives within `ms`.
  std::string Output(int ms = 200) const;
  // Throws away what the backend wrote, without waiting, so it never fills up.
  void Drain() const;
  // Waits until the backend's side has something to read.
  bool SlaveReadable() const;
  // The terminal goes away, as when its window is closed.
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
};

}  // namespace support
