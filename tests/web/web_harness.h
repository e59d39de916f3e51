// Drives quorvel-web from outside, as browsers would: the server started on
// a free loopback port and ended by its pid, and WebSocket clients that keep
// the run's screen in an emulator (libvterm) and type on it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/vterm_screen.h"

namespace webtest {

using std::chrono::milliseconds;
inline constexpr milliseconds Timeout{15000};

// quorvel-web STUDY --listen 127.0.0.1:0 in `folder`, until this ends (SIGTERM,
// then SIGKILL).
class WebServer {
 public:
  WebServer(const std::string& folder, const std::string& study,
            std::vector<std::string> extra = {});
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  bool Ok() const { return port_ > 0; }
  unsigned short Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  // Sends the signal and waits for the server's exit code (nothing on timeout).
  std::optional<int> Stop(int signal, milliseconds timeout = Timeout);

 private:
  pid_t pid_ = -1;
  unsigned short port_ = 0;
};

// The link's path of a subject, from quorvel-web --links.
std::string LinkOf(const std::string& folder, const std::string& study, const std::string& id);

// One HTTP request as bytes; the status of the answer (0: none).
int HttpStatus(unsigned short port, const std::string& request);
// The answer's head, up to the blank line.
std::string HttpAnswer(unsigned short port, const std::string& request);
// A connection that has sent `request` and read the answer's head, left
// open for the caller to close; -1 when it cannot be made.
int OpenSocket(unsigned short port, const std::string& request);

// What a control message of the server said.
struct ControlSeen {
  std::string type;  // "session", "ended", "refused"
  std::string how;   // ended
  std::string text;  // refused
  std::string token;
  std::string completeUrl;
};

class WebClient {
 public:
  // Opens the socket of `link` (/s/ID/SIGNATURE) with the page's Origin, and
  // the session cookie when given.
  WebClient(unsigned short port, const std::string& link, const std::string& cookie = {},
            const std::string& origin = {});
  ~WebClient();
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;

  // The status of the handshake: 101 when the socket opened.
  int HandshakeStatus() const { return status_; }
  // Keys as a terminal sends them, one binary frame.
  void Type(const std::string& bytes);
  void SendText(const std::string& text);
  // The connection cut without a close frame, as a network that fails.
  void Drop();
  bool WaitFor(const std::function<bool(const vtscreen::Screen&)>& done,
               milliseconds timeout = Timeout) const;
  bool WaitForText(const std::string& text, milliseconds timeout = Timeout) const;
  std::string ScreenText() const;
  std::vector<std::string> Rows() const;
  // The first control message of `type`, waited for.
  std::optional<ControlSeen> Control(const std::string& type, milliseconds timeout = Timeout) const;
  bool Closed() const;
  // The cookie the server gave, as the page stores it: "qw...=TOKEN".
  std::string Cookie() const;

  struct State;  // the socket and what came through it, on the clients' thread

 private:
  std::shared_ptr<State> state_;
  int status_ = 0;
};

// A study folder: stimuli, a square of their count, the study file.
void WriteStudy(const std::string& folder, const std::vector<std::string>& stimuli,
                const std::string& square, const std::string& extra = {});

}  // namespace webtest
