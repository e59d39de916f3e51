// The web front's server: one page, its script and style, and a WebSocket
// per session, each session a run of quorvel on a pseudo-terminal. One
// thread; every connection and every run is a coroutine on it.
#pragma once

#include <string>

#include "study/study.h"

namespace webserver {

// The page's files, read once at the start: nothing is read from the disk
// for a request.
struct Page {
  std::string html;  // with {{TITLE}} where the study's title goes
  std::string script;
  std::string style;
  std::string terminalScript;  // xterm.js
  std::string terminalStyle;
};

// The most new connections one address may open: a burst, then a steady rate.
inline constexpr double ConnectionBurst = 120;
inline constexpr double ConnectionsPerSecond = 4;
// The most bytes of a request's head, and of a message from the page.
inline constexpr std::size_t MaxHeaderBytes = 8 * 1024;
inline constexpr std::size_t MaxMessageBytes = 64 * 1024;
// A round trip is measured this often; a connection whose pongs stop for
// PongDeadlineMs is taken for dead.
inline constexpr int PingIntervalMs = 1000;
inline constexpr int PongDeadlineMs = 5000;
// How long the server waits for its runs to end after an ending signal.
inline constexpr int ShutdownGraceMs = 5000;

struct Options {
  std::string study;    // the study file, as given
  std::string quorvel;  // the program each session runs
  quorvel::StudyWeb web;
  quorvel::Study checked;  // the study as read, for the names of the sessions' files
  std::string title;  // for the page
  std::string key;    // the links' secret
  std::string address = "127.0.0.1";
  unsigned short port = 8080;
  // Only behind a proxy: the address whose X-Forwarded-For is believed.
  std::string trustedProxy;
  Page page;
};

// Serves until SIGTERM or SIGINT, then ends every run (each as a signal end)
// and returns the exit code. Prints "listening on ADDRESS:PORT" once the
// socket is bound, the port as bound (port 0 takes a free one).
int Serve(const Options& options);

}  // namespace webserver
