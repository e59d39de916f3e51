/*
 * Runs the server as a child process and talks to it over loopback. WebServer learns the port from
 * the child's first line of output, and the plain HTTP helpers use blocking sockets on the
 * caller's thread. Each WebClient shares a State with handlers on one runner thread: ReadNext
 * feeds binary messages to the screen and text ones to the controls, then wakes the test threads
 * that wait on the condition variable. What a client sends is posted to that thread and leaves
 * through a queue, one message at a time.
 */
#include "web/web_harness.h"

#include <utility>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

extern char** environ;

namespace webtest {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// One thread for every client's reads and writes.
class Runner {
 public:
  Runner() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~Runner() {
    // stop() makes run() return even with reads still pending, so the join can end; the thread
    // must be gone before io_ is destroyed.
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  asio::io_context& Io() { return io_; }

 private:
  // The order matters: members are built as declared, so the context and the guard that keeps
  // run() from returning while idle exist before the thread starts.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

Runner& TheRunner() {
  static Runner runner;
  return runner;
}

// Runs a program to its end and returns its standard output.
std::string Output(const std::vector<std::string>& argv, const std::string& folder) {
  // Single quotes carry spaces through the shell, so neither the folder nor a word may hold a
  // single quote.
  std::string command = "cd '" + folder + "' &&";
  for (const std::string& word : argv) command += " '" + word + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;) out.append(block, got);
  ::pclose(pipe);
  return out;
}

}  // namespace

// ------------------------------------------------------------ the server

WebServer::WebServer(const std::string& folder, const std::string& study,
                     std::vector<std::string> extra) {
  int out[2];
  if (::pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Port 0 lets the system pick a free port, which the server then prints.
  std::vector<std::string> words = {QUORVEL_WEB_PATH, study, "--listen", "127.0.0.1:0"};
  words.insert(words.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must be complete before this loop and stay
  // unchanged until the spawn.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawn(&pid_, QUORVEL_WEB_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // Back to -1, so that neither Stop nor the destructor signals a process that was not started.
  if (spawned != 0) {
    pid_ = -1;
    ::close(out[0]);
    return;
  }
  // "listening on 127.0.0.1:PORT"
  std::string line;
  // Byte by byte to the line's end. A child that exits without a line ends the loop too, since the
  // parent has closed its own write end.
  char ch = 0;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  ::close(out[0]);
  const std::size_t colon = line.rfind(':');
  // Any other first line leaves port_ at 0, and Ok() is then false.
  if (line.starts_with("listening on ") && colon != std::string::npos) {
    port_ = static_cast<unsigned short>(std::stoi(line.substr(colon + 1)));
  }
}

std::optional<int> WebServer::Stop(int signal, milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  ::kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped and its pid may be used again by the system, so a later Stop or the
      // destructor must not signal it.
      pid_ = -1;
      // As a shell reports it: a server killed by signal 9 gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::usleep(10'000);
  }
  // pid_ is kept after a timeout, which lets the destructor still kill the process.
  return std::nullopt;
}

WebServer::~WebServer() {
  if (pid_ <= 0) return;
  if (!Stop(SIGTERM, milliseconds(8000))) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string LinkOf(const std::string& folder, const std::string& study, const std::string& id) {
  std::string out = Output({QUORVEL_WEB_PATH, "--links", study, id}, folder);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

int HttpStatus(unsigned short port, const std::string& request) {
  const std::string answer = HttpAnswer(port, request);
  // "HTTP/1.1 403 Forbidden"
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  // Nine characters come before the code; the size check above ensures that three more follow.
  return std::stoi(answer.substr(9, 3));
}

std::string HttpAnswer(unsigned short port, const std::string& request) {
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return {};
  // The result of the write is not looked at: an answer sent before the whole request was taken is
  // still read below.
  asio::write(socket, asio::buffer(request), ec);
  std::string answer;
  std::array<char, 4096> block{};
  for (;;) {
    const std::size_t got = socket.read_some(asio::buffer(block), ec);
    answer.append(block.data(), got);
    if (ec || answer.find("\r\n\r\n") != std::string::npos) break;
  }
  // The 2 keeps the line end of the last header field, so a search for "\r\nName: value\r\n" finds
  // that field too.
  return answer.substr(0, answer.find("\r\n\r\n") + 2);
}

int OpenSocket(unsigned short port, const std::string& request) {
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return -1;
  asio::write(socket, asio::buffer(request), ec);
  std::string answer;
  // One byte at a time, so that nothing after the blank line is taken from the socket the caller
  // receives.
  std::array<char, 1> byte{};
  while (!ec && answer.find("\r\n\r\n") == std::string::npos) {
    if (socket.read_some(asio::buffer(byte), ec) == 1) answer += byte[0];
  }
  if (ec || !answer.starts_with("HTTP/1.1 101 ")) return -1;
  // Gives up ownership: the socket's destructor no longer closes the descriptor.
  return socket.release();
}

void WriteStudy(const std::string& folder, const std::vector<std::string>& stimuli,
                const std::string& square, const std::string& extra) {
  std::ofstream(folder + "/stimuli.txt", std::ios::binary) << [&] {
    std::string text;
    for (const std::string& s : stimuli) text += s + "\r\n";
    return text;
  }();
  std::ofstream(folder + "/square.txt", std::ios::binary) << square;
  // The extra text comes last because a table such as [web] in it would take in every key written
  // after it.
  std::ofstream(folder + "/study.toml", std::ios::binary)
      << "stimuli = \"stimuli.txt\"\nsquare = \"square.txt\"\nresponse = \"integer\"\n"
         "lowest = 0\nhighest = 9\ndata = \"data/{subject}.txt\"\n"
      << extra;
}

// ------------------------------------------------------------ the client

struct WebClient::State {
  explicit State(asio::io_context& io) : ws(io) {}
  // This and the members down to writing have no lock. Once the constructor has begun the first
  // read, they are used in handlers on the runner's thread; other threads just ask the stream for
  // its executor.
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  std::deque<std::pair<bool, std::string>> queue;  // binary?, bytes
  bool writing = false;

  // Guards the screen, the controls and closed, which the runner's thread writes and the test
  // threads read.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  vtscreen::Screen screen{80, 25};
  std::vector<ControlSeen> controls;
  bool closed = false;
  // Set before the first read and not changed after, so it is read without the lock.
  std::string cookieName;
};

namespace {

void ReadNext(const std::shared_ptr<WebClient::State>& state);

}  // namespace

WebClient::WebClient(unsigned short port, const std::string& link, const std::string& cookie,
                     const std::string& origin)
    : state_(std::make_shared<State>(TheRunner().Io())) {
  // /s/ID/SIGNATURE: the socket's path, and the cookie's name as the page makes it.
  const std::string target = "/ws/" + link.substr(3);
  state_->cookieName = "qw" + link.substr(link.rfind('/') + 1, 16);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  beast::error_code ec;
  beast::get_lowest_layer(state_->ws)
      .socket()
      .connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return;
  // Capturing locals by reference works because the decorator runs inside the handshake call
  // below.
  state_->ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
    request.set(http::field::origin, origin.empty() ? "http://" + host : origin);
    if (!cookie.empty()) request.set(http::field::cookie, cookie);
  }));
  // Keeps the server's answer when it refuses the upgrade, so that status_ can show a 403.
  websocket::response_type response;
  state_->ws.handshake(response, host, target, ec);
  status_ = static_cast<int>(response.result_int());
  if (ec) return;
  ReadNext(state_);
}

namespace {

// Called with the state's mutex held. Text that is not a JSON object is passed over, and absent
// fields become empty strings.
void Note(const std::shared_ptr<WebClient::State>& state, const std::string& text) {
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  ControlSeen seen;
  seen.type = message.value("type", "");
  seen.how = message.value("how", "");
  seen.text = message.value("text", "");
  seen.token = message.value("token", "");
  seen.completeUrl = message.value("complete_url", "");
  state->controls.push_back(seen);
}

void ReadNext(const std::shared_ptr<WebClient::State>& state) {
  state->buffer.clear();
  // The handler holds a share of the state, which therefore outlives its WebClient until the
  // pending read has ended.
  state->ws.async_read(state->buffer, [state](const beast::error_code& ec, std::size_t) {
    const std::lock_guard lock(state->mutex);
    if (ec) {
      state->closed = true;
      state->changed.notify_all();
      return;
    }
    const std::string bytes = beast::buffers_to_string(state->buffer.data());
    if (state->ws.got_binary()) {
      state->screen.Feed(bytes);
    } else {
      Note(state, bytes);
    }
    state->changed.notify_all();
    // Posted, so the next read begins after this handler has returned and released the mutex.
    asio::post(state->ws.get_executor(), [state] { ReadNext(state); });
  });
}

void WriteNext(const std::shared_ptr<WebClient::State>& state) {
  if (state->queue.empty()) {
    state->writing = false;
    return;
  }
  state->writing = true;
  state->ws.binary(state->queue.front().first);
  // The buffer refers to the string inside the queue, so the front element must stay until the
  // handler pops it. Adding at the back of a deque does not move it.
  state->ws.async_write(asio::buffer(state->queue.front().second),
                        [state](const beast::error_code& ec, std::size_t) {
                          state->queue.pop_front();
                          if (ec) {
                            state->queue.clear();
                            state->writing = false;
                            return;
                          }
                          WriteNext(state);
                        });
}

void Queue(const std::shared_ptr<WebClient::State>& state, bool binary, std::string bytes) {
  asio::post(state->ws.get_executor(), [state, binary, bytes = std::move(bytes)]() mutable {
    state->queue.emplace_back(binary, std::move(bytes));
    // The stream allows one write at a time; if one is under way, its handler goes on to this
    // message.
    if (!state->writing) WriteNext(state);
  });
}

}  // namespace

WebClient::~WebClient() {
  // Without this the pending read would keep the state and the connection alive. Drop sets status_
  // to 0, so a client already dropped is not dropped again.
  if (status_ == 101) Drop();
}

void WebClient::Type(const std::string& bytes) {
  Queue(state_, true, bytes);
}

void WebClient::SendText(const std::string& text) {
  Queue(state_, false, text);
}

void WebClient::Drop() {
  std::promise<void> done;
  auto finished = done.get_future();
  // The reference to done holds because the caller waits below until it is set. Called on the
  // runner's thread, that wait would block the very handler it waits for.
  asio::post(state_->ws.get_executor(), [state = state_, &done] {
    beast::error_code ec;
    beast::get_lowest_layer(state->ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(state->ws).socket().close(ec);
    done.set_value();
  });
  finished.wait();
  status_ = 0;
}

bool WebClient::WaitFor(const std::function<bool(const vtscreen::Screen&)>& done,
                        milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // The predicate runs with the mutex held, so it must look at the screen it is given and not call
  // Rows or ScreenText, which lock it again.
  return state_->changed.wait_for(lock, timeout, [&] { return done(state_->screen); });
}

std::vector<std::string> WebClient::Rows() const {
  const std::lock_guard lock(state_->mutex);
  std::vector<std::string> rows;
  // Rows and columns count from 1, and the bounds must match the 80 by 25 screen in State.
  for (int y = 1; y <= 25; ++y) {
    std::string row = state_->screen.Text(1, y, 80);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  return rows;
}

std::string WebClient::ScreenText() const {
  std::string out;
  for (const std::string& row : Rows()) out += row + "\n";
  return out;
}

bool WebClient::WaitForText(const std::string& text, milliseconds timeout) const {
  return WaitFor(
      [&](const vtscreen::Screen& screen) {
        // Each row is searched by itself, so a text that wraps onto the next row is not found.
        for (int y = 1; y <= 25; ++y) {
          if (screen.Text(1, y, 80).find(text) != std::string::npos) return true;
        }
        return false;
      },
      timeout);
}

std::optional<ControlSeen> WebClient::Control(const std::string& type, milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  std::optional<ControlSeen> found;
  state_->changed.wait_for(lock, timeout, [&] {
    // The search starts at the oldest message, so one that came before the call counts, and a
    // repeated call finds the same one.
    for (const ControlSeen& seen : state_->controls) {
      if (seen.type == type) {
        found = seen;
        return true;
      }
    }
    // No more messages come after the close, so the wait ends early with nothing found.
    return state_->closed;
  });
  if (!found) {
    for (const ControlSeen& seen : state_->controls) {
      if (seen.type == type) found = seen;
    }
  }
  return found;
}

bool WebClient::Closed() const {
  std::unique_lock lock(state_->mutex);
  // Waits for the close instead of just looking, so false comes after the full Timeout.
  return state_->changed.wait_for(lock, Timeout, [&] { return state_->closed; });
}

std::string WebClient::Cookie() const {
  // Waits for the server's session message; without one the cookie is empty.
  const auto session = Control("session");
  return session ? state_->cookieName + "=" + session->token : std::string();
}

}  // namespace webtest
