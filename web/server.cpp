/*
 * Serves a study's page over HTTP and runs each subject's session on a pseudo-terminal, joined to
 * the page by a WebSocket. Accept starts a Serve coroutine for each socket; a request is answered
 * by Route or, on a "ws" path, handed to WebSocket, which attaches it to a Session. From then on
 * Read carries keys to the run, Pump puts its screen into the connection's queue, and Write alone
 * sends from that queue. A Session outlives its connections, until Pump sees the process end and
 * calls End. One thread runs the io_context, so shared state needs no locks, but it can change
 * across any co_await.
 */
#include "web/server.h"

// Boost 1.74's awaitable uses std::exchange without including <utility>.
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screenkit/text.h"
#include "screenkit/textio/fileops.h"
#include "study/studyrun.h"
#include "web/control.h"
#include "web/links.h"
#include "web/ptyrun.h"

namespace webserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An awaited operation's error into `ec` rather than thrown.
auto Ok(beast::error_code& ec) {
  return asio::redirect_error(use_awaitable, ec);
}

// ------------------------------------------------------------ texts

// What the page says where no session starts; the refusals of a given
// subject ID say what the red box would.
constexpr std::string_view OpenElsewhereText =
    "This session is open in another window or tab. Please go on there.";
constexpr std::string_view TryLaterText =
    "All places are taken at the moment. Please try again in a few minutes.";
constexpr std::string_view NotStartedText = "The session could not be started.";

// An empty result means that the exit status is not a refusal of the subject ID. End relies on
// this to choose between a refusal and the ordinary end message, and passes -1 for a run killed by
// a signal, which lands in the default case.
std::string RefusalText(int code) {
  switch (code) {
    case quorvel::SubjectTooLongCode:
      return "Subject ID is longer than 19 characters";
    case quorvel::SubjectNotInFileNameCode:
      return "Cannot Be Used in a File Name";
    case quorvel::SubjectHasDataFileCode:
      return "Already Has a Data File";
    case quorvel::SubjectCannotBeCreatedCode:
      return "Cannot Be Created";
    case quorvel::SubjectCannotBeLockedCode:
      return "Cannot Be Locked";
    default:
      return {};
  }
}

// Works one character at a time on the input, so the ampersand of a replacement is not escaped
// again. Bytes of multi-byte UTF-8 characters match no case and pass through unchanged. Both quote
// characters are replaced too, so the result also fits inside an attribute.
std::string HtmlEscaped(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

// The secret that lets a page take its session up again: 24 random bytes written as 48 hex digits.
// A byte 0xA7 gives "a7", its high half (10) first, then its low half (7).
std::string RandomToken() {
  std::array<unsigned char, 24> bytes{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, or -1 when a signal interrupts it; the loop keeps
  // what it has and asks for the rest, so no byte of the token stays at its initial zero.
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (const unsigned char b : bytes) {
    out += "0123456789abcdef"[b >> 4];
    out += "0123456789abcdef"[b & 15];
  }
  return out;
}

std::int64_t MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

// ------------------------------------------------------------ sessions

using Socket = websocket::stream<beast::tcp_stream>;
struct Session;

// One WebSocket: its frames go out one at a time, in order, from a queue.
struct Connection {
  // The timer is used as a wake-up, not as a clock: set to the end of time it does not expire by
  // itself, and a wait on it ends when Send, Detach or Finish cancels it.
  explicit Connection(tcp::socket socket) : ws(std::move(socket)), wake(ws.get_executor()) {
    wake.expires_at(Clock::time_point::max());
  }
  struct Outgoing {
    enum Kind { Binary, Text, Ping, Close } kind;
    std::string bytes;
  };
  // Only queues the frame; Write sends it. Nothing is queued once the connection is closed, so
  // callers need not check first. Cancelling the timer does nothing when Write is busy sending,
  // which is harmless because Write looks at the queue again before it waits.
  void Send(Outgoing::Kind kind, std::string bytes) {
    if (closed) return;
    queued += bytes.size();
    queue.push_back({kind, std::move(bytes)});
    wake.cancel();
  }

  Socket ws;
  asio::steady_timer wake;
  std::deque<Outgoing> queue;
  // Must follow the queue exactly: Send adds, Write subtracts or sets it to 0 with the queue. Pump
  // holds the run's output back by this figure.
  std::size_t queued = 0;  // bytes in the queue
  bool closed = false;
  Clock::time_point lastPong = Clock::now();
  // When each unanswered ping was queued, by its number. Ping adds entries and the pong callback
  // in Read removes them.
  std::map<std::uint32_t, Clock::time_point> pings;
  std::uint32_t nextPing = 0;
  // Session and Connection point at each other with shared pointers. Detach and End clear both
  // directions, so that neither is kept alive by the other.
  std::shared_ptr<Session> session;
};

// A subject's run: alive from its start to its process's end, through any
// number of connections, one at a time.
struct Session {
  std::string id;
  // Sent to the page when it attaches, and expected back in a cookie when it reconnects.
  std::string token;
  ptyrun::Run run;
  std::unique_ptr<asio::posix::stream_descriptor> terminal;
  std::shared_ptr<Connection> connection;  // none while the connection is gone
  Clock::time_point goneSince;
  // Goes up when a connection is lost and again when one is attached. A first loss makes it 1, the
  // return 2, a second loss 3; the first loss's timer then finds 3 instead of its own 1 and leaves
  // the run alone.
  std::uint64_t gone = 0;  // counts the spells without a connection, for the timer of each
  // The last screen output or page message, for the idle limit in Watch. Pongs do not count, or an
  // open page with nobody at it would never be idle.
  Clock::time_point lastBytes = Clock::now();
  // Set by End once the process is reaped and just before its descriptors are closed. Code that
  // signals the process group or uses the raw descriptors must look here first, since both numbers
  // may by then belong to something else.
  bool ended = false;
  bool hidden = false;
  bool small = false;
  // Kept for the whole run, over all its connections, so that the reported figures cover the
  // session and not just the latest connection.
  std::vector<std::int64_t> roundTripsUs;
};

// The most bytes waiting to go to one page before the run's output is held
// back (the run then waits on its terminal, as on a slow one).
constexpr std::size_t MaxQueuedBytes = 1 << 20;

// Owns the listening socket, the sessions and the enrolment tables. Its coroutines hold a plain
// `this`, so the object has to outlive the io_context's run, as it does in the free function Serve
// below.
class Server {
 public:
  Server(asio::io_context& io, const Options& options)
      : io_(io), options_(options), acceptor_(io), signals_(io, SIGTERM, SIGINT) {}

  // Each step runs only if the one before it succeeded, so `ec` still holds the first error when
  // the message is made. Must succeed before Start, which accepts on this socket.
  bool Listen(std::string& failure) {
    beast::error_code ec;
    const auto address = asio::ip::make_address(options_.address, ec);
    if (ec) {
      failure = options_.address + ": not an address";
      return false;
    }
    const tcp::endpoint endpoint(address, options_.port);
    acceptor_.open(endpoint.protocol(), ec);
    // Lets a restarted server bind its port again while old connections of the previous process
    // linger in TIME_WAIT.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      failure = options_.address + ":" + std::to_string(options_.port) + ": " + ec.message();
      return false;
    }
    // Asked from the socket rather than taken from the options: with port 0 the system picks the
    // port, and only the socket knows which. The flush gets the line out at once even where stdout
    // is a pipe and thus fully buffered.
    const tcp::endpoint bound = acceptor_.local_endpoint();
    std::printf("listening on %s:%u\n", bound.address().to_string().c_str(), bound.port());
    std::fflush(stdout);
    return true;
  }

  // The logs are read before the first connection is accepted, so /join already knows the IDs of
  // earlier sessions. The signal is waited for once; a second one during the shutdown does not
  // start it again.
  void Start() {
    if (options_.web.open) LoadEnrolment();
    asio::co_spawn(io_, Accept(), asio::detached);
    signals_.async_wait([this](const beast::error_code& ec, int) {
      if (!ec) Shutdown();
    });
  }

 private:
  // ---------------------------------------------------------- HTTP

  awaitable<void> Accept() {
    while (!stopping_) {
      beast::error_code ec;
      tcp::socket socket = co_await acceptor_.async_accept(Ok(ec));
      if (ec) {
        // Shutdown closes the acceptor, which completes the pending accept with an error; the flag
        // tells that from a failed accept, after which the loop goes on.
        if (stopping_) co_return;
        continue;
      }
      asio::co_spawn(io_, Serve(std::move(socket)), asio::detached);
    }
  }

  // The address a request comes from: the peer's, or behind the trusted
  // proxy the last one it forwarded.
  std::string ClientAddress(const tcp::socket& socket,
                            const http::request<http::empty_body>& request) const {
    beast::error_code ec;
    const std::string peer = socket.remote_endpoint(ec).address().to_string();
    // The header is believed only when the peer is the configured proxy, because any client can
    // send one of its own.
    if (options_.trustedProxy.empty() || peer != options_.trustedProxy) return peer;
    const auto forwarded = request.find("X-Forwarded-For");
    if (forwarded == request.end()) return peer;
    std::string_view list(forwarded->value().data(), forwarded->value().size());
    // A proxy appends the address it saw, so the last entry is its own word and the earlier ones
    // are whatever the request brought along. "a, b" gives "b"; an empty last entry falls back to
    // the peer.
    const std::size_t comma = list.rfind(',');
    if (comma != std::string_view::npos) list.remove_prefix(comma + 1);
    while (!list.empty() && list.front() == ' ') list.remove_prefix(1);
    while (!list.empty() && list.back() == ' ') list.remove_suffix(1);
    return list.empty() ? peer : std::string(list);
  }

  // Whether the address may open another connection now (a token bucket).
  bool Admit(const std::string& address) {
    const Clock::time_point now = Clock::now();
    Bucket& bucket = buckets_[address];
    // Negative marks a bucket just made by the map, which starts full. A used bucket cannot fall
    // below 0, since a token is taken only when at least 1 is there.
    if (bucket.tokens < 0) {
      bucket.tokens = ConnectionBurst;
      bucket.at = now;
    }
    // Refills by the time passed since the last call, in fractions of a token, up to the burst
    // size. At 2 tokens a second, for example, 250 ms would add 0.5.
    bucket.tokens = std::min(ConnectionBurst, bucket.tokens + ConnectionsPerSecond *
                                                                  MsBetween(bucket.at, now) / 1000.0);
    bucket.at = now;
    if (buckets_.size() > 10000) buckets_.clear();  // a flood of addresses forgets them all
    if (bucket.tokens < 1) return false;
    bucket.tokens -= 1;
    return true;
  }

  // Builds the answer for Route, Join and Plain alike, so the headers set here go out with each of
  // them. The policy confines the page to scripts and connections of its own origin and forbids
  // framing.
  static http::response<http::string_body> Response(http::status status, std::string body,
                                                    std::string_view type, unsigned version) {
    http::response<http::string_body> response{status, version};
    response.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.set("X-Frame-Options", "DENY");
    response.set("Content-Security-Policy",
                 "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self'; "
                 "frame-ancestors 'none'");
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it has to come after the body is in place.
    response.prepare_payload();
    return response;
  }

  static http::response<http::string_body> Plain(http::status status, unsigned version) {
    return Response(status, std::string(http::obsolete_reason(status)) + "\n",
                    "text/plain; charset=utf-8", version);
  }

  // Answers the requests of one socket in turn until the client or an error ends it, or until the
  // socket becomes a WebSocket. `buffer` lives outside the loop because a read may take in the
  // start of the next request, which the next round then needs.
  awaitable<void> Serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::empty_body> parser;
      parser.header_limit(MaxHeaderBytes);
      // No route takes a body, so a request that announces one fails in the read and gets a 400.
      parser.body_limit(0);
      // Set anew for each request. It covers the wait for the next request on a kept-alive
      // connection as well as the reading and the answer, so a silent client loses its socket
      // after 30 seconds.
      stream.expires_after(std::chrono::seconds(30));
      beast::error_code ec;
      co_await http::async_read(stream, buffer, parser, Ok(ec));
      if (ec == http::error::header_limit) {
        auto response = Plain(http::status::request_header_fields_too_large, 11);
        response.keep_alive(false);
        co_await http::async_write(stream, response, Ok(ec));
        co_return;
      }
      if (ec) {
        // These errors mean that the client has gone or fallen silent, so there is nobody to
        // answer. What remains is mostly a malformed request.
        if (ec != http::error::end_of_stream && ec != beast::error::timeout &&
            ec != asio::error::connection_reset && ec != asio::error::eof) {
          auto response = Plain(http::status::bad_request, 11);
          response.keep_alive(false);
          co_await http::async_write(stream, response, Ok(ec));
        }
        co_return;
      }
      http::request<http::empty_body> request = parser.release();
      // Asked for each request, so the later ones on a kept-alive connection take tokens too.
      if (!Admit(ClientAddress(stream.socket(), request))) {
        auto response = Plain(http::status::too_many_requests, request.version());
        response.keep_alive(false);
        co_await http::async_write(stream, response, Ok(ec));
        co_return;
      }
      const auto target = links::ParseTarget(
          std::string_view(request.target().data(), request.target().size()));
      // From here the socket belongs to WebSocket; `stream` has been moved from, so this loop must
      // not touch it again.
      if (target && target->segments.size() == 3 && target->segments[0] == "ws") {
        co_await WebSocket(std::move(stream), std::move(request), *target);
        co_return;
      }
      auto response = Route(request, target);
      response.keep_alive(request.keep_alive());
      co_await http::async_write(stream, response, Ok(ec));
      if (ec || !response.keep_alive()) co_return;
    }
  }

  // The method is checked first, then the fixed files, then /join, and last the signed link. The
  // files under /page need no signature; the study's page itself is given out only for an ID whose
  // signature fits the server's key.
  http::response<http::string_body> Route(const http::request<http::empty_body>& request,
                                          const std::optional<links::Target>& target) {
    const unsigned version = request.version();
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      return Plain(http::status::method_not_allowed, version);
    }
    if (!target) return Plain(http::status::not_found, version);
    const std::vector<std::string>& path = target->segments;
    if (path.size() == 2 && path[0] == "page") {
      const Page& page = options_.page;
      if (path[1] == "app.js") return Response(http::status::ok, page.script, "text/javascript", version);
      if (path[1] == "style.css") return Response(http::status::ok, page.style, "text/css", version);
      if (path[1] == "xterm.js") {
        return Response(http::status::ok, page.terminalScript, "text/javascript", version);
      }
      if (path[1] == "xterm.css") {
        return Response(http::status::ok, page.terminalStyle, "text/css", version);
      }
      return Plain(http::status::not_found, version);
    }
    if (path.size() == 1 && path[0] == "join" && options_.web.open) return Join(*target, version);
    if (const auto link = links::SignedPath(*target, "s")) {
      if (!links::Verify(options_.key, link->id, link->signature)) {
        return Plain(http::status::forbidden, version);
      }
      std::string html = options_.page.html;
      const std::string title = HtmlEscaped(options_.title);
      for (std::size_t at; (at = html.find("{{TITLE}}")) != std::string::npos;) {
        html.replace(at, 9, title);
      }
      return Response(http::status::ok, std::move(html), "text/html; charset=utf-8", version);
    }
    return Plain(http::status::not_found, version);
  }

  // ---------------------------------------------------------- open enrolment

  static std::optional<int> WNumber(std::string_view subject) {
    if (subject.size() != 6 || subject[0] != 'W') return std::nullopt;
    int n = 0;
    for (const char ch : subject.substr(1)) {
      if (ch < '0' || ch > '9') return std::nullopt;
      n = n * 10 + (ch - '0');
    }
    return n;
  }

  // The value of a log head's line "# KEY: VALUE", or empty.
  static std::string HeadValue(const std::string& text, std::string_view key) {
    const std::string start = "# " + std::string(key) + ": ";
    std::size_t at = text.starts_with(start) ? 0 : text.find("\n" + start);
    if (at == std::string::npos) return {};
    at = text.find(": ", at) + 2;
    const std::size_t end = text.find_first_of("\r\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }

  // The W numbers the data folder holds, and the platform IDs its logs name.
  int ScanEnrolment(bool takeIds) {
    const std::string folder = quorvel::DataFolder(options_.checked);
    std::vector<std::string> names;
    if (fileops::ListFolder(folder, names) != 0) return 0;
    int highest = 0;
    for (const std::string& name : names) {
      if (const auto subject = quorvel::SubjectOfName(options_.checked, name)) {
        if (const auto n = WNumber(text::ToUtf8(*subject))) highest = std::max(highest, *n);
      }
      if (!takeIds || !name.ends_with(".session.csv")) continue;
      const int fd = fileops::Open(folder + "/" + name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
      if (fd < 0) continue;
      // The values wanted stand in the log's head, so the first 8 KiB are read and not the rows.
      // Reading goes on after a short read, until the buffer is full or the file ends.
      std::string head(8192, '\0');
      std::size_t got = 0;
      for (ssize_t n; got < head.size() && (n = fileops::Read(fd, head.data() + got, head.size() - got)) > 0;) {
        got += static_cast<std::size_t>(n);
      }
      fileops::CloseQuietly(fd);
      head.resize(got);
      const std::string external = HeadValue(head, "external id");
      const std::string subject = HeadValue(head, "subject");
      // A log without an external ID belongs to a subject who did not come through /join, and has
      // nothing to enter in the tables.
      if (external.empty() || subject.empty()) continue;
      subjectOfExternal_[external] = subject;
      externalOfSubject_[subject] = external;
    }
    return highest;
  }

  void LoadEnrolment() { highestW_ = ScanEnrolment(true); }

  // /join?ID_PARAMETER=ID: a subject of the platform gets a subject ID of the
  // study's own (W00001, ...), chosen under the study's lock as stations
  // choose their lines, and is sent on to its link.
  http::response<http::string_body> Join(const links::Target& target, unsigned version) {
    const auto external = links::QueryValue(target, options_.web.idParameter);
    const auto page = [&](http::status status, std::string_view text) {
      return Response(status, std::string(text) + "\n", "text/plain; charset=utf-8", version);
    };
    // Control characters are refused because the ID has to survive as one line of the log's head:
    // HeadValue stops at a line break, so such an ID would not be recognised after a restart.
    if (!external || external->empty() || external->size() > 200 ||
        std::any_of(external->begin(), external->end(),
                    [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; })) {
      return page(http::status::bad_request, "The link to this study lacks the participant's ID.");
    }
    // No co_await lies between this check and the entry made below, so two requests with the same
    // ID cannot both pass it.
    if (subjectOfExternal_.count(*external) != 0) {
      return page(http::status::conflict,
                  "This ID has a session of this study already: a study takes each person once.");
    }
    const int lock = fileops::Open(quorvel::StudyLockFile(options_.checked),
                                   O_WRONLY | O_CREAT | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (lock < 0 || fileops::Lock(lock, LOCK_EX) != 0) {
      if (lock >= 0) fileops::CloseQuietly(lock);
      return page(http::status::service_unavailable, NotStartedText);
    }
    // The folder tells of numbers taken by others, `highestW_` of those given out here whose run
    // has not made a file yet. Both are needed: with W00041 on disk and 42 given out a moment ago,
    // the next is 43.
    highestW_ = std::max(highestW_, ScanEnrolment(false)) + 1;
    fileops::CloseQuietly(lock);
    std::array<char, 8> id{};
    std::snprintf(id.data(), id.size(), "W%05d", highestW_ % 100000);
    // Both directions are entered: this one refuses the same person a second time, the other lets
    // Attach pass the platform's ID to the run.
    subjectOfExternal_[*external] = id.data();
    externalOfSubject_[id.data()] = *external;
    auto response = page(http::status::see_other, "");
    response.set(http::field::location, links::LinkPath(options_.key, id.data()));
    return response;
  }

  // The page's own origin: the scheme the page came by and the Host it asked.
  static bool SameOrigin(const http::request<http::empty_body>& request) {
    const auto origin = request.find(http::field::origin);
    const auto host = request.find(http::field::host);
    if (origin == request.end() || host == request.end()) return false;
    const std::string_view o(origin->value().data(), origin->value().size());
    const std::string_view h(host->value().data(), host->value().size());
    for (const std::string_view scheme : {"http://", "https://"}) {
      // The lengths must add up as well, so nothing can stand between scheme and host: for a Host
      // of 13 characters the https origin has exactly 21.
      if (o.size() == scheme.size() + h.size() && o.starts_with(scheme) && o.ends_with(h)) {
        return true;
      }
    }
    return false;
  }

  // Finds "b" in "a=1; b=2" as "2". The '=' must follow the name directly, so a cookie whose
  // longer name merely begins with this one does not match. Without a match the result is empty,
  // which Attach treats as no token.
  static std::string CookieValue(const http::request<http::empty_body>& request,
                                 std::string_view name) {
    const auto cookies = request.find(http::field::cookie);
    if (cookies == request.end()) return {};
    std::string_view list(cookies->value().data(), cookies->value().size());
    while (!list.empty()) {
      const std::size_t semicolon = list.find(';');
      std::string_view pair = list.substr(0, semicolon);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      if (pair.starts_with(name) && pair.size() > name.size() && pair[name.size()] == '=') {
        return std::string(pair.substr(name.size() + 1));
      }
      if (semicolon == std::string_view::npos) break;
      list.remove_prefix(semicolon + 1);
    }
    return {};
  }

  // ---------------------------------------------------------- the WebSocket

  awaitable<void> WebSocket(beast::tcp_stream stream, http::request<http::empty_body> request,
                            const links::Target& target) {
    beast::error_code ec;
    const unsigned version = request.version();
    const auto refuse = [&](http::status status) {
      auto response = Plain(status, version);
      response.keep_alive(false);
      return response;
    };
    const auto link = links::SignedPath(target, "ws");
    std::optional<http::response<http::string_body>> refusal;
    if (!websocket::is_upgrade(request)) {
      refusal = refuse(http::status::bad_request);
    } else if (!link || !links::Verify(options_.key, link->id, link->signature)) {
      refusal = refuse(http::status::forbidden);
    } else if (!SameOrigin(request)) {
      refusal = refuse(http::status::forbidden);
    }
    if (refusal) {
      co_await http::async_write(stream, *refusal, Ok(ec));
      co_return;
    }
    // The HTTP deadline would otherwise go on running under the WebSocket, which has timeouts of
    // its own.
    stream.expires_never();
    auto connection = std::make_shared<Connection>(stream.release_socket());
    Socket& ws = connection->ws;
    ws.read_message_max(MaxMessageBytes);
    // Only the handshake and the closing have a limit, of 30 seconds. The library's idle timeout
    // and pings are off, because Ping watches the connection and measures the round trip with the
    // same frames.
    ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(30),
                                                  websocket::stream_base::none(), false});
    co_await ws.async_accept(request, Ok(ec));
    if (ec) co_return;
    // Started before Attach, because a refusal is only a queued message and needs Write to get
    // out.
    asio::co_spawn(io_, Write(connection), asio::detached);

    // Named after the link's signature, so that sessions of different links in one browser keep
    // separate cookies.
    const std::string cookie = "qw" + link->signature.substr(0, 16);
    std::shared_ptr<Session> session = Attach(link->id, CookieValue(request, cookie), connection);
    if (!session) {
      co_await Finish(connection);
      co_return;
    }
    asio::co_spawn(io_, Ping(connection), asio::detached);
    // Comes back when the socket fails or closes, or when the session has ended; Detach then
    // decides whether a run is left to be held.
    co_await Read(connection);
    Detach(connection);
  }

  // The session of a subject for this connection: a new run, or the one
  // held for its cookie. Nothing, with the page told why, where none may be.
  std::shared_ptr<Session> Attach(const std::string& id, const std::string& token,
                                  const std::shared_ptr<Connection>& connection) {
    const auto found = sessions_.find(id);
    if (found != sessions_.end()) {
      const std::shared_ptr<Session>& session = found->second;
      // While the old connection is still attached, even the right token is refused. A page that
      // lost its network can therefore return only after the loss has been noticed, by a read or
      // write error or by Ping's deadline.
      if (session->connection || token.empty() || token != session->token) {
        connection->Send(Connection::Outgoing::Text,
                         control::Refused("open elsewhere", OpenElsewhereText));
        return nullptr;
      }
      session->connection = connection;
      connection->session = session;
      // Makes the timer that GiveUp started for this loss out of date.
      ++session->gone;
      Tell(*session, "disconnected " +
                         std::to_string(MsBetween(session->goneSince, Clock::now())) + "\n");
      // Queued before the repaint is asked for, so the page has its token before the first new
      // screen bytes.
      connection->Send(Connection::Outgoing::Text, control::Session(session->token));
      // The page is new: the run shows its whole screen again, as after a resize.
      Repaint(*session);
      return session;
    }
    // Runs held for a missing page count too, since they stay in the map until their process ends.
    if (stopping_ || static_cast<int>(sessions_.size()) >= options_.web.maxSessions) {
      connection->Send(Connection::Outgoing::Text, control::Refused("busy", TryLaterText));
      return nullptr;
    }
    std::string failure;
    auto session = std::make_shared<Session>();
    session->id = id;
    session->token = RandomToken();
    const auto external = externalOfSubject_.find(id);
    session->run = ptyrun::Start(options_.quorvel, options_.study, id,
                                 external == externalOfSubject_.end() ? "" : external->second,
                                 failure);
    if (session->run.pid < 0) {
      std::fprintf(stderr, "quorvel-web: subject %s: %s\n", id.c_str(), failure.c_str());
      connection->Send(Connection::Outgoing::Text, control::Refused("not started", NotStartedText));
      return nullptr;
    }
    // The descriptor object now owns the terminal and closes it in End. `run.terminal` keeps the
    // bare number, which Type and Size use directly.
    session->terminal = std::make_unique<asio::posix::stream_descriptor>(io_, session->run.terminal);
    session->connection = connection;
    connection->session = session;
    sessions_[id] = session;
    connection->Send(Connection::Outgoing::Text, control::Session(session->token));
    // Both coroutines hold the session, so it lives on without a page. Pump must run from the
    // start, as it alone reads the terminal and reaps the process.
    asio::co_spawn(io_, Pump(session), asio::detached);
    asio::co_spawn(io_, Watch(session), asio::detached);
    return session;
  }

  // Called when Read has returned. `closed` lets Write finish what is queued and then stop, and
  // the cancelled timer wakes it to notice.
  void Detach(const std::shared_ptr<Connection>& connection) {
    connection->closed = true;
    connection->wake.cancel();
    const std::shared_ptr<Session> session = connection->session;
    connection->session.reset();
    // After End the connection has no session any more, so no timer is started for a run that is
    // over.
    if (!session || session->connection != connection) return;
    session->connection.reset();
    if (session->ended) return;
    session->goneSince = Clock::now();
    const std::uint64_t spell = ++session->gone;
    // Held for the reconnection time; then the run ends as a signal end.
    asio::co_spawn(io_, GiveUp(session, spell), asio::detached);
  }

  awaitable<void> GiveUp(std::shared_ptr<Session> session, std::uint64_t spell) {
    asio::steady_timer timer(io_);
    timer.expires_after(std::chrono::seconds(options_.web.reconnectSeconds));
    beast::error_code ec;
    co_await timer.async_wait(Ok(ec));
    // The run is hung up only if it still lives and has been without a page since this very loss;
    // a return in between, even a brief one, changes `gone`.
    if (session->ended || session->connection || session->gone != spell) co_return;
    Tell(*session, "disconnected " +
                       std::to_string(MsBetween(session->goneSince, Clock::now())) + "\n");
    ::kill(-session->run.pid, SIGHUP);
  }

  // Frames from the page: its keys to the run, its control messages acted on.
  awaitable<void> Read(std::shared_ptr<Connection> connection) {
    Socket& ws = connection->ws;
    ws.control_callback([connection](websocket::frame_type kind, beast::string_view payload) {
      if (kind != websocket::frame_type::pong) return;
      // Any pong shows that the connection lives, even one whose payload is not a ping number;
      // only the timing below needs a match.
      connection->lastPong = Clock::now();
      if (payload.size() != 8) return;
      std::uint32_t number = 0;
      // Reads the eight hex digits that Ping wrote: "0000001f" gives 1 * 16 + 15 = 31.
      for (const char ch : payload.substr(0, 8)) {
        const int digit = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
        if (digit < 0) return;
        number = number * 16 + static_cast<std::uint32_t>(digit);
      }
      const auto sent = connection->pings.find(number);
      if (sent == connection->pings.end()) return;
      const auto us =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent->second).count();
      // Drops the older pings as well: an answer to a later ping means theirs will not be waited
      // for, and they are left out of the figures.
      connection->pings.erase(connection->pings.begin(), std::next(sent));
      if (!connection->session) return;
      connection->session->roundTripsUs.push_back(us);
      TellRoundTrips(*connection->session);
    });
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code ec;
      buffer.clear();
      co_await ws.async_read(buffer, Ok(ec));
      if (ec) co_return;
      // Looked up again for each message, because End may have cleared it while the read was
      // waiting.
      const std::shared_ptr<Session>& session = connection->session;
      if (!session) co_return;
      session->lastBytes = Clock::now();
      const std::string bytes = beast::buffers_to_string(buffer.data());
      // Binary frames are keys, text frames are control messages. A control message that is
      // neither a resize nor a visibility change has no effect.
      if (ws.got_binary()) {
        if (!session->ended) Type(*session, bytes);
        continue;
      }
      const control::Message message = control::Parse(bytes);
      if (const auto* resize = std::get_if<control::Resize>(&message)) {
        session->small = resize->columns < ptyrun::Columns || resize->rows < ptyrun::Rows;
        Size(*session);
      } else if (const auto* visibility = std::get_if<control::Visibility>(&message)) {
        session->hidden = !visibility->visible;
        Size(*session);
      }
    }
  }

  // The page's keys go to the run's terminal; a run that reads none for a
  // while does not stall the server: what it cannot take now is dropped, as
  // a keyboard's buffer drops keys.
  static void Type(Session& session, std::string_view bytes) {
    // The terminal may take only part of the bytes, so the rest is offered again until it takes no
    // more.
    while (!bytes.empty()) {
      const ssize_t n = fileops::Write(session.run.terminal, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // A hidden page, or one too small for the screen, gets a terminal too small
  // for the run (so that the run's rule for a hidden screen holds); back in
  // view, 80 x 25 again.
  static void Size(Session& session) {
    if (session.ended) return;
    if (session.hidden || session.small) {
      ptyrun::Resize(session.run.terminal, 40, 12);
    } else {
      ptyrun::Resize(session.run.terminal, ptyrun::Columns, ptyrun::Rows);
    }
  }

  // Signals the process group directly, because setting a terminal to the size it already has
  // sends no SIGWINCH.
  static void Repaint(Session& session) {
    if (!session.ended) ::kill(-session.run.pid, SIGWINCH);
  }

  // A fact for the run's session log; a full pipe drops it (the next round
  // trip supersedes it).
  static void Tell(Session& session, const std::string& line) {
    if (session.ended || session.run.network < 0) return;
    // A line that does not fit is dropped: the run's figures are its last.
    const ssize_t ignored = fileops::Write(session.run.network, line.data(), line.size());
    (void)ignored;
  }

  // Sends "rtt MEDIAN P90 MAX" in microseconds over all samples so far, worked out on a sorted
  // copy. Each line covers the earlier ones, so a lost line does no harm.
  static void TellRoundTrips(Session& session) {
    std::vector<std::int64_t> sorted = session.roundTripsUs;
    if (sorted.empty()) return;
    std::sort(sorted.begin(), sorted.end());
    const auto at = [&](double fraction) {
      // Rounds to the nearest rank. Five samples 10, 20, 30, 40, 50 give index 2.5, cut to 2, for
      // the median and 4.1, cut to 4, for the 90% mark: "rtt 30 50 50".
      const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
      return sorted[std::min(index, sorted.size() - 1)];
    };
    Tell(session, "rtt " + std::to_string(at(0.5)) + " " + std::to_string(at(0.9)) + " " +
                      std::to_string(sorted.back()) + "\n");
  }

  // The only sender on the socket, since the library allows one write at a time. It goes on after
  // `closed` is set until the queue is empty, so last messages still get their turn.
  awaitable<void> Write(std::shared_ptr<Connection> connection) {
    Socket& ws = connection->ws;
    beast::error_code ec;
    while (!connection->closed || !connection->queue.empty()) {
      if (connection->queue.empty()) {
        connection->wake.expires_at(Clock::time_point::max());
        co_await connection->wake.async_wait(Ok(ec));
        continue;
      }
      // Moved out of the queue because the bytes must stay in place during the asynchronous write
      // while Send may add to the queue. The frame being sent no longer counts in `queued`.
      Connection::Outgoing item = std::move(connection->queue.front());
      connection->queue.pop_front();
      connection->queued -= item.bytes.size();
      switch (item.kind) {
        case Connection::Outgoing::Binary:
        case Connection::Outgoing::Text:
          ws.binary(item.kind == Connection::Outgoing::Binary);
          co_await ws.async_write(asio::buffer(item.bytes), Ok(ec));
          break;
        case Connection::Outgoing::Ping:
          co_await ws.async_ping(websocket::ping_data(item.bytes.c_str()), Ok(ec));
          break;
        case Connection::Outgoing::Close:
          co_await ws.async_close(websocket::close_code::normal, Ok(ec));
          connection->closed = true;
          connection->queue.clear();
          connection->queued = 0;
          co_return;
      }
      if (ec) {
        connection->closed = true;
        connection->queue.clear();
        connection->queued = 0;
        // Closing the socket makes the pending read fail too, and so brings the connection to
        // Detach.
        beast::get_lowest_layer(ws).close();
        co_return;
      }
    }
  }

  // A connection that says no more ends once its last words are out.
  awaitable<void> Finish(std::shared_ptr<Connection> connection) {
    connection->Send(Connection::Outgoing::Close, {});
    beast::flat_buffer buffer;
    beast::error_code ec;
    // The page's close frame ends the read.
    while (!ec) co_await connection->ws.async_read(buffer, Ok(ec));
    connection->closed = true;
    connection->wake.cancel();
    co_return;
  }

  // The round trip, once a second; pongs that stop mean a dead connection.
  awaitable<void> Ping(std::shared_ptr<Connection> connection) {
    asio::steady_timer timer(io_);
    // The connection may have been made some time before this starts; the deadline counts from
    // here.
    connection->lastPong = Clock::now();
    while (!connection->closed) {
      timer.expires_after(milliseconds(PingIntervalMs));
      beast::error_code ec;
      co_await timer.async_wait(Ok(ec));
      if (connection->closed) co_return;
      if (MsBetween(connection->lastPong, Clock::now()) > PongDeadlineMs) {
        // Not a clean close, as a dead peer would not answer one. Read fails and Detach starts the
        // time for reconnecting.
        beast::get_lowest_layer(connection->ws).close();
        co_return;
      }
      std::array<char, 9> number{};
      std::snprintf(number.data(), number.size(), "%08x", connection->nextPing);
      // The time is taken when the ping is queued, so the round trip includes the wait behind
      // screen output. Beyond 64 unanswered pings the one with the lowest number is forgotten,
      // which bounds the map.
      connection->pings[connection->nextPing++] = Clock::now();
      if (connection->pings.size() > 64) connection->pings.erase(connection->pings.begin());
      connection->Send(Connection::Outgoing::Ping, std::string(number.data(), 8));
    }
  }

  // The run's screen to the page, until the run ends.
  awaitable<void> Pump(std::shared_ptr<Session> session) {
    std::array<char, 16 * 1024> chunk{};
    asio::steady_timer timer(io_);
    for (;;) {
      beast::error_code ec;
      const std::size_t got =
          co_await session->terminal->async_read_some(asio::buffer(chunk), Ok(ec));
      if (ec) break;  // EIO: the run has closed its terminal
      session->lastBytes = Clock::now();
      // Output is still read with no page there; otherwise the terminal would fill and the run
      // would stand still.
      if (!session->connection) continue;  // shown again whole on reattaching
      session->connection->Send(Connection::Outgoing::Binary, std::string(chunk.data(), got));
      // Not reading is what slows the run: the terminal fills and its writes wait. The connection
      // is looked up again after each pause, as it may be lost or replaced meanwhile.
      while (session->connection && session->connection->queued > MaxQueuedBytes) {
        timer.expires_after(milliseconds(10));
        co_await timer.async_wait(Ok(ec));
      }
    }
    int status = 0;
    for (;;) {
      // The terminal can close a little before the process is gone. Polling without blocking keeps
      // the other sessions served. Nothing is awaited between the reaping and End, so no other
      // coroutine can signal a process ID that is already free.
      const pid_t done = ::waitpid(session->run.pid, &status, WNOHANG);
      if (done == session->run.pid || (done < 0 && errno != EINTR)) break;
      timer.expires_after(milliseconds(5));
      beast::error_code ec;
      co_await timer.async_wait(Ok(ec));
    }
    End(session, status);
    co_return;
  }

  // Called once, by Pump. `ended` is set before anything is closed, and the session leaves the
  // map, so a later visit to the link starts a new run instead of finding this one.
  void End(const std::shared_ptr<Session>& session, int status) {
    session->ended = true;
    session->terminal->close();
    if (session->run.network >= 0) fileops::CloseQuietly(session->run.network);
    session->run.network = -1;
    sessions_.erase(session->id);
    const std::string how = ptyrun::HowItEnded(status);
    if (session->connection) {
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      const std::string refusal = RefusalText(code);
      // An exit status that stands for a refused subject ID is shown as a refusal, anything else
      // as an end. The completion address goes out only with "normal end"; after a break or a
      // signal the page gets an empty one.
      std::string message =
          !refusal.empty()
              ? control::Refused("subject", refusal)
              : control::Ended(how, how == "normal end" ? options_.web.completeUrl : std::string());
      session->connection->Send(Connection::Outgoing::Text, std::move(message));
      // Queued behind the message, so the page reads why before the connection closes.
      session->connection->Send(Connection::Outgoing::Close, {});
      session->connection->session.reset();
      session->connection.reset();
    }
    // During a shutdown the last session to end stops the server.
    if (stopping_ && sessions_.empty()) StopSoon();
  }

  // The pages' last messages get a moment to go out.
  void StopSoon() {
    // The handler holds the timer, which would otherwise be destroyed, and its wait cancelled, on
    // leaving this function.
    auto timer = std::make_shared<asio::steady_timer>(io_, milliseconds(200));
    timer->async_wait([this, timer](const beast::error_code&) { io_.stop(); });
  }

  // Whether the session's log holds a row of a trial (practice or not): the
  // subject has come through the instructions to the trials.
  bool ReachedTrials(const Session& session) const {
    const std::string path =
        quorvel::DataFileName(options_.checked, text::FromUtf8(session.id)) +
        ".session.csv";
    const int fd = fileops::Open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    // A log that cannot be opened counts as no trial reached, so Watch then ends the run.
    if (fd < 0) return false;
    std::string text(64 * 1024, '\0');
    std::size_t got = 0;
    for (ssize_t n; got < text.size() && (n = fileops::Read(fd, text.data() + got, text.size() - got)) > 0;) {
      got += static_cast<std::size_t>(n);
    }
    fileops::CloseQuietly(fd);
    text.resize(got);
    // Rows begin with their number; the head's lines with '#', the header with a letter.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      if (at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9') return true;
    }
    return false;
  }

  // Idle: no byte either way for idle_s; or no trial answered within
  // start_s, which would hold a square's line as running: the run ends as a
  // signal end.
  awaitable<void> Watch(std::shared_ptr<Session> session) {
    asio::steady_timer timer(io_);
    const Clock::time_point started = Clock::now();
    bool reachedTrials = false;
    while (!session->ended) {
      timer.expires_after(std::chrono::seconds(1));
      beast::error_code ec;
      co_await timer.async_wait(Ok(ec));
      if (session->ended) co_return;
      const Clock::time_point now = Clock::now();
      // 1000LL makes the product a 64-bit one, so a large number of seconds does not overflow an
      // int.
      if (MsBetween(session->lastBytes, now) > options_.web.idleSeconds * 1000LL) {
        ::kill(-session->run.pid, SIGHUP);
        co_return;
      }
      // The log is read at most once, when the start time is over: either it shows a trial and is
      // not asked about again, or the run is ended.
      if (!reachedTrials && MsBetween(started, now) > options_.web.startSeconds * 1000LL) {
        reachedTrials = ReachedTrials(*session);
        if (!reachedTrials) {
          ::kill(-session->run.pid, SIGHUP);
          co_return;
        }
      }
    }
  }

  // ---------------------------------------------------------- the end

  void Shutdown() {
    // Set before the acceptor is closed, so that Accept leaves its loop and Attach starts no
    // further run.
    stopping_ = true;
    beast::error_code ec;
    acceptor_.close(ec);
    if (sessions_.empty()) {
      io_.stop();
      return;
    }
    for (auto& [id, session] : sessions_) {
      // The figures go out before the signal, while the run can still write them to its log.
      TellRoundTrips(*session);
      ::kill(-session->run.pid, SIGTERM);
    }
    // A run that does not end in time is killed; its records stand synced.
    auto timer = std::make_shared<asio::steady_timer>(io_, milliseconds(ShutdownGraceMs));
    timer->async_wait([this, timer](const beast::error_code&) {
      for (auto& [id, session] : sessions_) ::kill(-session->run.pid, SIGKILL);
    });
  }

  struct Bucket {
    double tokens = -1;
    Clock::time_point at;
  };

  asio::io_context& io_;
  // Only a reference: the caller's options must outlive the server.
  const Options& options_;
  tcp::acceptor acceptor_;
  asio::signal_set signals_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::map<std::string, Bucket> buckets_;
  // Open enrolment: the platform's IDs and the subject IDs given to them.
  std::map<std::string, std::string> subjectOfExternal_;
  std::map<std::string, std::string> externalOfSubject_;
  int highestW_ = 0;
  bool stopping_ = false;
};

}  // namespace

// Runs until the server is stopped. Returns 2 when the address cannot be listened on, and 0 after
// a shutdown by SIGTERM or SIGINT.
int Serve(const Options& options) {
  // A page that goes away mid-write is an error of that write, not the server's end.
  ::signal(SIGPIPE, SIG_IGN);
  asio::io_context io;
  Server server(io, options);
  std::string failure;
  if (!server.Listen(failure)) {
    std::fprintf(stderr, "quorvel-web: %s\n", failure.c_str());
    return 2;
  }
  server.Start();
  io.run();
  return 0;
}

}  // namespace webserver
