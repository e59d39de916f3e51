// quorvel-web from outside: WebSocket clients as the pages, the server on a
// free loopback port, the runs it starts judged by their data files, logs,
// screens and --collect.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/tmux_session.h"
#include "support/temp_dir.h"
#include "web/web_harness.h"

namespace {

using webtest::WebClient;
using webtest::WebServer;

const std::vector<std::string> Stimuli = {"house", "cat", "tree"};
constexpr std::string_view Square3 = "1 2 3\r\n2 3 1\r\n3 1 2\r\n1 3 2\r\n2 1 3\r\n3 2 1\r\n";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

std::string Trial(int k, int n) {
  return "     Presentation " + std::to_string(k) + " of " + std::to_string(n);
}

// What quorvel --collect says of the study on standard error: its summary.
std::string Collected(const std::string& folder) {
  const std::string command =
      "cd '" + folder + "' && '" + QUORVEL_PATH + "' --collect study.toml 2>&1 >/dev/null";
  FILE* collect = ::popen(command.c_str(), "r");
  if (collect == nullptr) return "cannot run --collect";
  std::string out;
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, collect)) > 0;) out.append(block, got);
  ::pclose(collect);
  return LastLine(out);
}

class WebE2e : public testing::Test {
 protected:
  void Study(const std::string& extra = {}, const std::vector<std::string>& stimuli = Stimuli,
             std::string_view square = Square3) {
    webtest::WriteStudy(dir.path(), stimuli, std::string(square), extra);
  }
  std::unique_ptr<WebServer> Serve() {
    auto server = std::make_unique<WebServer>(dir.path(), "study.toml");
    EXPECT_TRUE(server->Ok());
    return server;
  }
  std::string Link(const std::string& id) const { return webtest::LinkOf(dir.path(), "study.toml", id); }
  std::string Log(const std::string& id) const {
    return ReadFile(dir.Path("data/" + id + ".txt.session.csv"));
  }

  // The trials from `from` on, each answered, of a session of `n`.
  static void Answer(WebClient& client, const std::vector<std::string>& answers, int from = 1,
                     int n = 3) {
    for (int k = from; k < from + static_cast<int>(answers.size()); ++k) {
      ASSERT_TRUE(client.WaitForText(Trial(k, n))) << client.ScreenText();
      client.Type(answers[static_cast<std::size_t>(k - from)] + "\r");
    }
  }
  static void Begin(WebClient& client) {
    ASSERT_EQ(client.HandshakeStatus(), 101);
    ASSERT_TRUE(client.WaitForText("Hit Any Key to Continue")) << client.ScreenText();
    client.Type(" ");
  }
  static void Finish(WebClient& client) {
    ASSERT_TRUE(client.WaitForText("Hit Any Key to Exit")) << client.ScreenText();
    client.Type("q");
    const auto ended = client.Control("ended");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->how, "normal end");
  }

  support::TempDir dir;
};

// A subject's session through the web writes the data file a station writes
// for the same answers, byte for byte, and shows the station's screens; its
// log names the web and ends with the round trip before its end line.
TEST_F(WebE2e, SessionWritesTheStationsDataFileAndShowsItsScreens) {
  Study();
  const std::vector<std::string> answers = {"3", "7", "0"};

  // The station: the same study in a folder of its own, on tmux's terminal.
  support::TempDir station;
  webtest::WriteStudy(station.path(), Stimuli, std::string(Square3));
  std::filesystem::create_directory(station.Path("data"));
  std::vector<std::vector<std::string>> stationScreens;
  {
    e2e::SessionOptions options;
    options.directory = station.path();
    options.environment = {"TERM=xterm-256color"};
    e2e::TmuxSession s({QUORVEL_PATH, "--study", "study.toml", "--subject=S1"}, options);
    ASSERT_TRUE(s.WaitForText("Hit Any Key to Continue"));
    s.SendKeys({"Space"});
    for (int k = 1; k <= 3; ++k) {
      ASSERT_TRUE(s.WaitForText(Trial(k, 3))) << s.ScreenText();
      ::usleep(200'000);
      if (k < 3) stationScreens.push_back(s.Screen());
      s.SendLiteral(answers[static_cast<std::size_t>(k - 1)]);
      s.SendKeys({"Enter"});
    }
    ASSERT_TRUE(s.WaitForText("Hit Any Key to Exit"));
    ::usleep(200'000);
    stationScreens.push_back(s.Screen());
    s.SendKeys({"q"});
    ASSERT_EQ(s.WaitForExit(), std::optional<int>(0));
  }

  const auto server = Serve();
  const std::string link = Link("S1");
  ASSERT_EQ(link.substr(0, 6), "/s/S1/");
  {
    WebClient client(server->Port(), link);
    Begin(client);
    const std::vector<std::string> points = {Trial(1, 3), Trial(2, 3), "Hit Any Key to Exit"};
    for (std::size_t point = 0; point < points.size(); ++point) {
      if (point == 2) {
        ASSERT_TRUE(client.WaitForText(Trial(3, 3)));
        client.Type(answers[2] + "\r");
      }
      std::vector<std::string> expected = stationScreens[point];
      expected.resize(25);
      EXPECT_TRUE(client.WaitForText(points[point]));
      // The frame may still be on its way when its text shows.
      bool same = false;
      for (int tries = 0; tries < 50 && !same; ++tries) {
        same = client.Rows() == expected;
        if (!same) ::usleep(20'000);
      }
      EXPECT_TRUE(same) << "at " << points[point] << ":\n" << client.ScreenText();
      if (point < 2) client.Type(answers[point] + "\r");
    }
    Finish(client);
  }
  EXPECT_EQ(ReadFile(dir.Path("data/S1.txt")), ReadFile(station.Path("data/S1.txt")));
  const std::string log = Log("S1");
  EXPECT_NE(log.find("# terminal: 80 x 25, TERM=xterm-256color, a web browser\r\n"), std::string::npos)
      << log;
  const std::size_t network = log.find("# network: round trip median ");
  const std::size_t end = log.find("# end: normal end at ");
  EXPECT_NE(network, std::string::npos) << log;
  EXPECT_LT(network, end);
  EXPECT_EQ(Collected(dir.path()), Collected(station.path()));
}

// What no session may start from: a wrong signature, a request that is no
// WebSocket on the socket's path, another origin, a path outside the page's
// files, a head too long. None starts a run.
TEST_F(WebE2e, RefusesRequestsThatStartNoRun) {
  Study();
  const auto server = Serve();
  const std::string link = Link("S1");
  const std::string wrong = "/s/S1/" + std::string(64, '0');
  const std::string socket = "/ws/" + link.substr(3);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server->Port()) + "\r\n";
  const std::string upgrade =
      "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(server->Port()) + "\r\n";
  struct Case {
    std::string what;
    std::string request;
    int status;
  };
  const std::vector<Case> cases = {
      {"the page", "GET " + link + " HTTP/1.1\r\n" + host + "\r\n", 200},
      {"a wrong signature", "GET " + wrong + " HTTP/1.1\r\n" + host + "\r\n", 403},
      {"a socket of a wrong signature",
       "GET /ws/S1/" + std::string(64, '0') + " HTTP/1.1\r\n" + host + upgrade + origin + "\r\n", 403},
      {"the socket's path without an upgrade", "GET " + socket + " HTTP/1.1\r\n" + host + "\r\n", 400},
      {"another origin",
       "GET " + socket + " HTTP/1.1\r\n" + host + upgrade + "Origin: http://example.org\r\n\r\n", 403},
      {"no origin", "GET " + socket + " HTTP/1.1\r\n" + host + upgrade + "\r\n", 403},
      {"a dot-dot", "GET /page/../page/app.js HTTP/1.1\r\n" + host + "\r\n", 404},
      {"an encoded dot-dot", "GET /page/%2e%2e/data HTTP/1.1\r\n" + host + "\r\n", 404},
      {"an encoded slash", "GET /page%2Fapp.js HTTP/1.1\r\n" + host + "\r\n", 404},
      {"the key file", "GET /.quorvel-web.key HTTP/1.1\r\n" + host + "\r\n", 404},
      {"a data file", "GET /data/S1.txt HTTP/1.1\r\n" + host + "\r\n", 404},
      {"a page file", "GET /page/app.js HTTP/1.1\r\n" + host + "\r\n", 200},
      {"a post", "POST " + link + " HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405},
      {"a head too long",
       "GET " + link + " HTTP/1.1\r\n" + host + "X-Filler: " + std::string(9000, 'a') + "\r\n\r\n", 431},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webtest::HttpStatus(server->Port(), c.request), c.status) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path("data/S1.txt")));
  EXPECT_EQ(ReadFile("/proc/" + std::to_string(server->Pid()) + "/task/" +
                     std::to_string(server->Pid()) + "/children"),
            "");
}

// One live session per subject; beyond max_sessions the next subject is
// asked to come back later.
TEST_F(WebE2e, SecondTabAndOneSessionTooManyAreRefused) {
  Study("[web]\nmax_sessions = 1\n");
  const auto server = Serve();
  WebClient first(server->Port(), Link("S1"));
  Begin(first);
  ASSERT_TRUE(first.WaitForText(Trial(1, 3)));

  WebClient second(server->Port(), Link("S1"));
  const auto elsewhere = second.Control("refused");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->text, "This session is open in another window or tab. Please go on there.");
  // Even the cookie does not take over a session whose page is still there.
  WebClient third(server->Port(), Link("S1"), first.Cookie());
  EXPECT_TRUE(third.Control("refused"));

  WebClient other(server->Port(), Link("S2"));
  const auto busy = other.Control("refused");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->text, "All places are taken at the moment. Please try again in a few minutes.");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("data/S2.txt")));

  Answer(first, {"1", "2", "3"});
  Finish(first);
  // A subject who has a data file gets the station's text.
  ASSERT_TRUE(first.Closed());
  ::usleep(100'000);
  WebClient again(server->Port(), Link("S1"));
  ASSERT_EQ(again.HandshakeStatus(), 101);
  ASSERT_TRUE(again.WaitForText("Hit Any Key to Continue"));
  again.Type(" ");
  const auto has = again.Control("refused");
  ASSERT_TRUE(has);
  EXPECT_EQ(has->text, "Already Has a Data File");
}

// A connection that drops is held: the page that comes back with its
// cookie within reconnect_s sees the screen again and goes on; the log tells
// the time without it. One that never comes back ends as a signal end.
TEST_F(WebE2e, DroppedConnectionReattachesWithItsCookieOrEndsTheRun) {
  Study("[web]\nreconnect_s = 2\n");
  const auto server = Serve();
  std::string cookie;
  {
    WebClient client(server->Port(), Link("S1"));
    Begin(client);
    Answer(client, {"5"});
    ASSERT_TRUE(client.WaitForText(Trial(2, 3)));
    cookie = client.Cookie();
    ASSERT_FALSE(cookie.empty());
    client.Drop();
  }
  ::usleep(300'000);
  {
    WebClient stranger(server->Port(), Link("S1"));
    EXPECT_TRUE(stranger.Control("refused"));
  }
  {
    WebClient back(server->Port(), Link("S1"), cookie);
    ASSERT_EQ(back.HandshakeStatus(), 101);
    ASSERT_TRUE(back.WaitForText(Trial(2, 3))) << back.ScreenText();
    ASSERT_TRUE(back.WaitForText("Present Stimuli"));
    Answer(back, {"6", "7"}, 2);
    Finish(back);
  }
  const std::string log = Log("S1");
  EXPECT_NE(log.find("\r\n# disconnected: trial 2, "), std::string::npos) << log;
  EXPECT_TRUE(LastLine(log).starts_with("# end: normal end at ")) << log;

  {
    WebClient gone(server->Port(), Link("S2"));
    Begin(gone);
    Answer(gone, {"1"});
    ASSERT_TRUE(gone.WaitForText(Trial(2, 3)));
    gone.Drop();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!LastLine(Log("S2")).starts_with("# end:") && std::chrono::steady_clock::now() < deadline) {
    ::usleep(100'000);
  }
  const std::string dropped = Log("S2");
  EXPECT_TRUE(LastLine(dropped).starts_with("# end: signal 1 at ")) << dropped;
  EXPECT_NE(dropped.find("# disconnected: trial 2, "), std::string::npos) << dropped;
  const std::string records = ReadFile(dir.Path("data/S2.txt"));
  EXPECT_TRUE(records.ends_with("\r\n") && records.find("\r\n") + 2 == records.size())
      << "one whole record: " << records;
  const std::string summary = Collected(dir.path());
  EXPECT_TRUE(summary.starts_with("2 sessions: 1 complete, 1 broken, 0 running;")) << summary;
}

// A hidden page gets a terminal too small for the run, which then holds its
// screen as for a hidden one; back in view the run redraws it whole. A
// session in which nothing moves for idle_s ends as a signal end.
TEST_F(WebE2e, HiddenPageShrinksTheTerminalAndIdleSessionsEnd) {
  Study("[web]\nidle_s = 3\n");
  const auto server = Serve();
  {
    WebClient client(server->Port(), Link("S1"));
    Begin(client);
    ASSERT_TRUE(client.WaitForText(Trial(1, 3)));
    client.SendText(R"({"type":"visibility","visible":false})");
    ASSERT_TRUE(client.WaitForText("The screen needs 80 x 24")) << client.ScreenText();
    client.SendText(R"({"type":"visibility","visible":true})");
    ASSERT_TRUE(client.WaitForText(Trial(1, 3))) << client.ScreenText();
    ASSERT_TRUE(client.WaitForText("Present Stimuli"));
    client.SendText(R"({"type":"resize","cols":0,"rows":0})");
    ASSERT_TRUE(client.WaitForText("The screen needs 80 x 24")) << client.ScreenText();
    client.SendText(R"({"type":"resize","cols":80,"rows":25})");
    ASSERT_TRUE(client.WaitForText(Trial(1, 3))) << client.ScreenText();
    Answer(client, {"2"});
    ASSERT_TRUE(client.WaitForText(Trial(2, 3)));
    // Nothing either way from here: the session ends after idle_s.
    const auto ended = client.Control("ended", std::chrono::seconds(10));
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->how, "signal 1");
  }
  const std::string log = Log("S1");
  EXPECT_TRUE(LastLine(log).starts_with("# end: signal 1 at ")) << log;
  EXPECT_NE(log.find("\r\n1,1,"), std::string::npos) << log;
}

// A subject who does not come through to the trials within start_s holds a
// line as running no longer: the run ends as a signal end.
TEST_F(WebE2e, SessionThatDoesNotReachItsTrialsInTimeEnds) {
  Study("[web]\nstart_s = 2\n");
  const auto server = Serve();
  WebClient slow(server->Port(), Link("S1"));
  Begin(slow);
  ASSERT_TRUE(slow.WaitForText(Trial(1, 3)));
  const auto ended = slow.Control("ended", std::chrono::seconds(10));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->how, "signal 1");

  WebClient quick(server->Port(), Link("S2"));
  Begin(quick);
  Answer(quick, {"1"});
  ASSERT_TRUE(quick.WaitForText(Trial(2, 3)));
  ::usleep(3'000'000);
  Answer(quick, {"2", "3"}, 2);
  Finish(quick);
}

// Open enrolment: the platform's ID comes in a query parameter; the server
// gives the subject an ID of its own and sends them on to its link. The log
// keeps the platform's ID and --collect shows it; an ID that has a session
// is refused, also by a server started later.
TEST_F(WebE2e, OpenEnrolmentAssignsSubjectIdsAndKeepsThePlatformsId) {
  Study("[web]\nopen = true\nid_parameter = \"PROLIFIC_PID\"\n");
  const std::string host = "\r\nHost: 127.0.0.1\r\n\r\n";
  const auto join = [&](unsigned short port, const std::string& query) {
    return webtest::HttpAnswer(port, "GET /join?" + query + " HTTP/1.1" + host);
  };
  {
    const auto server = Serve();
    const std::string first = join(server->Port(), "PROLIFIC_PID=5f%2Fa1&x=1");
    ASSERT_TRUE(first.starts_with("HTTP/1.1 303 ")) << first;
    EXPECT_NE(first.find("\r\nLocation: " + Link("W00001") + "\r\n"), std::string::npos) << first;
    EXPECT_TRUE(join(server->Port(), "PROLIFIC_PID=5f%2Fa1").starts_with("HTTP/1.1 409 "));
    EXPECT_TRUE(join(server->Port(), "other=1").starts_with("HTTP/1.1 400 "));
    EXPECT_NE(join(server->Port(), "PROLIFIC_PID=b2").find("\r\nLocation: " + Link("W00002") + "\r\n"),
              std::string::npos);

    WebClient client(server->Port(), Link("W00001"));
    Begin(client);
    Answer(client, {"1", "2", "3"});
    Finish(client);
  }
  EXPECT_NE(Log("W00001").find("# subject: W00001\r\n# external id: 5f/a1\r\n"), std::string::npos)
      << Log("W00001");
  const auto server = Serve();
  EXPECT_TRUE(join(server->Port(), "PROLIFIC_PID=5f%2Fa1").starts_with("HTTP/1.1 409 "));
  EXPECT_NE(join(server->Port(), "PROLIFIC_PID=c3").find("Location: " + Link("W00002")),
            std::string::npos)
      << "the number given before, never used, is free again";
  const std::string command = "cd '" + dir.path() + "' && '" + QUORVEL_PATH + "' --collect study.toml 2>/dev/null";
  FILE* collect = ::popen(command.c_str(), "r");
  ASSERT_NE(collect, nullptr);
  std::string table;
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, collect)) > 0;) table.append(block, got);
  ::pclose(collect);
  EXPECT_NE(table.find(",phase,external_id\r\n"), std::string::npos) << table;
  EXPECT_NE(table.find(",trial,\"5f/a1\"\r\n"), std::string::npos) << table;
}

// A connection that goes silent (no pong to the server's pings, as when a
// network fails without a word) is found dead, held, and then given up.
TEST_F(WebE2e, SilentConnectionIsFoundByItsMissedPongs) {
  Study("[web]\nreconnect_s = 1\n");
  const auto server = Serve();
  const std::string children =
      "/proc/" + std::to_string(server->Pid()) + "/task/" + std::to_string(server->Pid()) + "/children";
  // The handshake by hand, then nothing more: no frame is ever read or answered.
  const std::string request = "GET /ws/" + Link("S1").substr(3) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(server->Port()) +
                              "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                              "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Origin: http://127.0.0.1:" + std::to_string(server->Port()) + "\r\n\r\n";
  const int socket = webtest::OpenSocket(server->Port(), request);
  ASSERT_GE(socket, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ReadFile(children).empty() && std::chrono::steady_clock::now() < deadline) ::usleep(50'000);
  ASSERT_FALSE(ReadFile(children).empty()) << "the run has started";
  const auto start = std::chrono::steady_clock::now();
  while (!ReadFile(children).empty() && std::chrono::steady_clock::now() < start + std::chrono::seconds(15)) {
    ::usleep(100'000);
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(socket);
  EXPECT_TRUE(ReadFile(children).empty()) << "the run was given up";
  // Missed pongs for PongDeadlineMs, then reconnect_s.
  EXPECT_GE(waited, std::chrono::seconds(5));
}

// Who may reach the server: loopback only unless a proxy is in front; one
// address opens only so many connections, the forwarded one believed from
// the trusted proxy alone; a new key ends the old links.
TEST_F(WebE2e, AddressesProxiesAndKeysLimitWhoReachesTheServer) {
  Study();
  {
    const std::string command = "cd '" + dir.path() + "' && '" + QUORVEL_WEB_PATH +
                                "' study.toml --listen 0.0.0.0:0 2>&1; echo \"exit $?\"";
    FILE* run = ::popen(command.c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string out;
    char block[512];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, run)) > 0;) out.append(block, got);
    ::pclose(run);
    EXPECT_NE(out.find("quorvel-web: 0.0.0.0: not a loopback address"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("exit 2\n")) << out;
  }
  WebServer server(dir.path(), "study.toml", {"--behind-proxy", "--trusted-proxy", "127.0.0.1"});
  ASSERT_TRUE(server.Ok());
  const auto from = [&](const std::string& address) {
    return webtest::HttpStatus(server.Port(), "GET /page/style.css HTTP/1.1\r\nHost: x\r\n"
                                              "X-Forwarded-For: 192.0.2.9, " + address + "\r\n\r\n");
  };
  int admitted = 0;
  while (admitted < 1000 && from("203.0.113.1") == 200) ++admitted;
  EXPECT_GE(admitted, 120);
  EXPECT_LT(admitted, 200) << "a burst, then a few a second";
  EXPECT_EQ(from("203.0.113.1"), 429);
  EXPECT_EQ(from("203.0.113.2"), 200) << "another address has its own limit";

  const std::string old = Link("S1");
  EXPECT_EQ(webtest::HttpStatus(server.Port(), "GET " + old + " HTTP/1.1\r\nHost: x\r\n"
                                               "X-Forwarded-For: 203.0.113.3\r\n\r\n"),
            200);
  const std::string rotate = "cd '" + dir.path() + "' && '" + QUORVEL_WEB_PATH + "' --rotate-key study.toml";
  ASSERT_EQ(std::system(rotate.c_str()), 0);
  EXPECT_NE(Link("S1"), old);
  // The server holds the key it started with; a server started now refuses the old link.
  WebServer restarted(dir.path(), "study.toml");
  ASSERT_TRUE(restarted.Ok());
  EXPECT_EQ(webtest::HttpStatus(restarted.Port(), "GET " + old + " HTTP/1.1\r\nHost: x\r\n\r\n"), 403);
  EXPECT_EQ(webtest::HttpStatus(restarted.Port(), "GET " + Link("S1") + " HTTP/1.1\r\nHost: x\r\n\r\n"),
            200);
  // Without a trusted proxy a forwarded address is no address: each request
  // counts for the peer that sent it.
  int refused = 0;
  for (int k = 0; k < 200; ++k) {
    const int status = webtest::HttpStatus(
        restarted.Port(), "GET /page/style.css HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 198.51.100." +
                              std::to_string(k) + "\r\n\r\n");
    if (status == 429) ++refused;
  }
  EXPECT_GT(refused, 0);
}

// The server told to end while subjects are in their trials: every run ends
// as a signal end, with each record it wrote whole and its log's end line.
TEST_F(WebE2e, SigtermEndsEveryRunAsASignalEndWithRecordsWhole) {
  Study();
  auto server = Serve();
  std::vector<std::unique_ptr<WebClient>> clients;
  for (const std::string id : {"S1", "S2", "S3"}) {
    clients.push_back(std::make_unique<WebClient>(server->Port(), Link(id)));
    Begin(*clients.back());
    Answer(*clients.back(), {"4"});
    ASSERT_TRUE(clients.back()->WaitForText(Trial(2, 3)));
  }
  EXPECT_EQ(server->Stop(SIGTERM), std::optional<int>(0));
  for (const std::string id : {"S1", "S2", "S3"}) {
    const std::string log = Log(id);
    EXPECT_TRUE(LastLine(log).starts_with("# end: signal 15 at ")) << id << ":\n" << log;
    EXPECT_NE(log.find("\r\n1,"), std::string::npos) << log;
  }
  const std::string summary = Collected(dir.path());
  EXPECT_EQ(summary.find("error"), std::string::npos) << summary;
  EXPECT_TRUE(summary.starts_with("3 sessions: 0 complete, 3 broken, 0 running;")) << summary;
}

// Fifty subjects at once, each a short session to its end: fifty complete
// sessions, the square's lines balanced between them.
TEST_F(WebE2e, FiftySimultaneousSessionsCompleteWithTheLinesBalanced) {
  Study({}, {"house", "cat"}, "1 2\r\n2 1\r\n");
  const auto server = Serve();
  constexpr int Subjects = 50;
  std::vector<std::string> links;
  for (int k = 1; k <= Subjects; ++k) links.push_back(Link("P" + std::to_string(k)));
  std::vector<std::unique_ptr<WebClient>> clients;
  for (const std::string& link : links) {
    clients.push_back(std::make_unique<WebClient>(server->Port(), link));
    ASSERT_EQ(clients.back()->HandshakeStatus(), 101);
  }
  for (auto& c : clients) Begin(*c);
  for (int k = 1; k <= 2; ++k) {
    for (auto& c : clients) {
      ASSERT_TRUE(c->WaitForText(Trial(k, 2))) << c->ScreenText();
      c->Type(std::to_string(k) + "\r");
    }
  }
  for (auto& c : clients) Finish(*c);
  EXPECT_EQ(Collected(dir.path()),
            "50 sessions: 50 complete, 0 broken, 0 running; lines: 1×25 2×25; balanced");
}

}  // namespace
