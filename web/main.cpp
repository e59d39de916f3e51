/*
 * Reads the command line and then prints signed links, replaces the study's secret, or gathers
 * what the web server needs and runs it. Each of the three goes through Prepare first, so a study
 * that cannot run stops them before its key is touched, and each finds the key's folder by
 * DataFolderOf. For serving, main fills one webserver::Options step by step, with the key last,
 * and hands it to Serve, whose result is the exit status. Failures are reported where they are
 * noticed and travel up as exit codes.
 */
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "screenkit/commandline.h"
#include "screenkit/textio/fileops.h"
#include "study/study.h"
#include "study/studyrun.h"
#include "web/links.h"
#include "web/server.h"

namespace {

// The default address and port named here are not set by main: without --listen it leaves the
// values that webserver::Options starts with, so the text has to be kept in step with those.
constexpr commandline::Program Program{
    "quorvel-web",
    "Usage: quorvel-web STUDY [--listen ADDRESS:PORT] [--behind-proxy]\n"
    "                   [--trusted-proxy ADDRESS]\n"
    "       quorvel-web --links STUDY ID...\n"
    "       quorvel-web --rotate-key STUDY\n"
    "       quorvel-web [-h | --help | -V | --version]\n"
    "\n"
    "Runs the sessions of a study (quorvel-study(5)) in web browsers: each\n"
    "subject's link opens a page whose terminal runs that subject's session of\n"
    "quorvel, with the same screens, records, log and lock as a station.\n"
    "\n"
    "      --listen ADDRESS:PORT\n"
    "                 where to take connections (127.0.0.1:8080); port 0\n"
    "                 takes a free one, which the first line of standard\n"
    "                 output names\n"
    "      --behind-proxy\n"
    "                 allow an address other than loopback: a reverse proxy\n"
    "                 in front of the server gives the page TLS\n"
    "      --trusted-proxy ADDRESS\n"
    "                 believe this proxy's X-Forwarded-For for the limit of\n"
    "                 new connections per address\n"
    "      --links    print the link of each subject ID, /s/ID/SIGNATURE,\n"
    "                 signed with the study's secret (made on first use in\n"
    "                 the data folder, .quorvel-web.key)\n"
    "      --rotate-key\n"
    "                 make a new secret: the links made before stop working\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "Exit status: 0 after SIGTERM or SIGINT, with every run ended; 1 a study\n"
    "with errors; 2 a usage error, a file that cannot be read, or an address\n"
    "that cannot be taken.\n"};

// The last field is true for the options that take a value. main compares these names as text, so
// a new option needs an entry here, a branch in main's loop and a place in the usage text.
constexpr std::array<commandline::Option, 5> Options = {{{"listen", 0, true},
                                                         {"behind-proxy", 0, false},
                                                         {"trusted-proxy", 0, true},
                                                         {"links", 0, false},
                                                         {"rotate-key", 0, false}}};

// The folder of this program: quorvel stands beside it.
std::string OwnFolder() {
  // On Linux this link leads to the running executable, whatever the working directory or the name
  // it was called by.
  const std::string path = fileops::RealPath("/proc/self/exe");
  return path.empty() ? "." : fileops::FolderOf(path);
}

// True only when the end of the file was reached; an empty file is a success. After a read error
// `out` may hold the part read so far.
bool ReadWhole(const std::string& path, std::string& out) {
  const int fd = fileops::Open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  out.clear();
  std::array<char, 64 * 1024> chunk{};
  for (;;) {
    const ssize_t n = fileops::Read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fileops::CloseQuietly(fd);
      // Zero is the end of the file, a negative number an error.
      return n == 0;
    }
    out.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

// The page's folder: beside the installed program's share folder, or the
// source tree's for a build that is not installed.
std::string PageFolder(const std::string& own) {
  // For a program in /usr/bin this is /usr/share/quorvel-web. Only index.html is looked for; if
  // another of the files is missing there, ReadPage fails rather than turning to the source tree.
  const std::string installed = fileops::FolderOf(own) + "/share/quorvel-web";
  if (fileops::Accessible(installed + "/index.html", R_OK) == 0) return installed;
  return QUORVEL_WEB_SOURCE_PAGE;
}

bool ReadPage(const std::string& folder, webserver::Page& page, std::string& failure) {
  // Pairs each file with the field of `page` that receives it. The names are relative to the
  // page's folder, and the first that cannot be read ends the loop and is named in `failure`.
  const std::array<std::pair<const char*, std::string*>, 5> files = {{
      {"index.html", &page.html},
      {"app.js", &page.script},
      {"style.css", &page.style},
      {"xterm/xterm.js", &page.terminalScript},
      {"xterm/xterm.css", &page.terminalStyle},
  }};
  for (const auto& [name, text] : files) {
    if (!ReadWhole(folder + "/" + name, *text)) {
      failure = folder + "/" + name + ": cannot be read";
      return false;
    }
  }
  return true;
}

// The study, checked as --study checks it; the exit code when it cannot run.
std::optional<int> Prepare(const std::string& path, std::optional<quorvel::PreparedStudy>& out) {
  quorvel::StudyStart start = quorvel::PrepareStudyRun(path);
  if (start.code != 0) {
    std::fputs(start.errors.c_str(), stderr);
    commandline::Complain(Program, start.trouble);
    return start.code;
  }
  // `out` is filled only on the way that returns nothing, so callers may dereference it once they
  // have seen that no code came back.
  out = std::move(start.prepared);
  return std::nullopt;
}

// The one place that says where the key lives: --links, --rotate-key and the server must agree on
// the folder, or links would be signed with one secret and checked with another.
std::string DataFolderOf(const quorvel::PreparedStudy& prepared) {
  return quorvel::DataFolder(prepared.study);
}

// The first operand is the study, the others are subject IDs. A refused ID is reported and makes
// the exit code 1, but the remaining ones still get their links.
int Links(const std::vector<std::string>& operands) {
  if (operands.size() < 2) return commandline::UsageError(Program, "--links needs a study and IDs");
  std::optional<quorvel::PreparedStudy> prepared;
  if (const auto code = Prepare(operands[0], prepared)) return *code;
  std::string failure;
  // Makes the key if there is none yet, so links can be printed before the server has ever run.
  const std::string key = links::LoadOrMakeKey(DataFolderOf(*prepared), failure);
  if (key.empty()) {
    commandline::Complain(Program, failure);
    return 2;
  }
  // The links are gathered and written in one go after the loop, while complaints about single IDs
  // come out during it.
  std::string out;
  int code = 0;
  for (std::size_t i = 1; i < operands.size(); ++i) {
    const std::string& id = operands[i];
    const auto given = quorvel::GivenSubjectId(id);
    if (!given) {
      commandline::Complain(Program, "subject " + id + ": is longer than 19 characters");
      code = 1;
    } else if (!subjectid::TakeId(*given)) {
      commandline::Complain(Program, "subject " + id + ": Cannot Be Used in a File Name");
      code = 1;
    } else {
      out += links::LinkPath(key, id) + "\n";
    }
  }
  // A failed write outranks a refused ID: the code is then 2, even if it was 1 before.
  if (!commandline::WriteStandardOutput(Program, out)) return 2;
  return code;
}

// Prints nothing on success; the new key itself is only tested for being empty. The study must
// pass Prepare, because its data folder is known only from there.
int RotateKey(const std::vector<std::string>& operands) {
  if (operands.size() != 1) return commandline::UsageError(Program, "--rotate-key needs a study");
  std::optional<quorvel::PreparedStudy> prepared;
  if (const auto code = Prepare(operands[0], prepared)) return *code;
  std::string failure;
  if (links::RotateKey(DataFolderOf(*prepared), failure).empty()) {
    commandline::Complain(Program, failure);
    return 2;
  }
  return 0;
}

// Compares the text and looks up no name, so "localhost" does not count as loopback and needs
// --behind-proxy.
bool IsLoopback(const std::string& address) {
  return address == "::1" || address.starts_with("127.");
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = commandline::Parse(argc, argv, Program, Options);
  // An int in place of the arguments is an exit code: there is nothing left to run.
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const commandline::Arguments& given = std::get<commandline::Arguments>(parsed);
  webserver::Options options;
  bool behindProxy = false;
  bool links = false;
  bool rotate = false;
  for (const auto& [name, value] : given.options) {
    if (name == "listen") {
      // The last colon parts address and port, since an IPv6 address has colons of its own:
      // "[::1]:8080" splits into "[::1]" and "8080".
      const std::size_t colon = value.rfind(':');
      // The order matters: std::stoul runs only on one to five digits, so it can neither throw nor
      // overflow. "65536" gets that far and is refused by the range.
      if (colon == std::string::npos || colon == 0 || colon + 1 == value.size() ||
          value.find_first_not_of("0123456789", colon + 1) != std::string::npos ||
          value.size() - colon - 1 > 5 || std::stoul(value.substr(colon + 1)) > 65535) {
        return commandline::UsageError(Program, "--listen needs ADDRESS:PORT");
      }
      std::string address = value.substr(0, colon);
      // The brackets only mark off an IPv6 address from its port, so "[::1]" is kept as "::1", the
      // form IsLoopback compares with.
      if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
      }
      options.address = address;
      // The check above keeps the number at 65535 or less, so the cast loses nothing.
      options.port = static_cast<unsigned short>(std::stoul(value.substr(colon + 1)));
    }
    if (name == "behind-proxy") behindProxy = true;
    if (name == "trusted-proxy") options.trustedProxy = value;
    if (name == "links") links = true;
    if (name == "rotate-key") rotate = true;
  }
  if (links && rotate) return commandline::UsageError(Program, "--links and --rotate-key do not go together");
  // Both leave before the server's own checks, so they need neither the page nor the quorvel
  // program.
  if (links) return Links(given.operands);
  if (rotate) return RotateKey(given.operands);
  if (given.operands.size() != 1) return commandline::UsageError(Program, "needs one study file");
  // Without TLS, the signed links and the sessions would cross the network in the clear, so an
  // address open to others has to be asked for expressly.
  if (!IsLoopback(options.address) && !behindProxy) {
    commandline::Complain(Program, options.address +
                                       ": not a loopback address; the server takes no TLS of its "
                                       "own: put a proxy in front of it and give --behind-proxy");
    return 2;
  }
  // Applies to a loopback address too, where the check before this one lets the run through.
  if (!options.trustedProxy.empty() && !behindProxy) {
    return commandline::UsageError(Program, "--trusted-proxy goes with --behind-proxy");
  }
  std::optional<quorvel::PreparedStudy> prepared;
  if (const auto code = Prepare(given.operands[0], prepared)) return *code;
  options.study = given.operands[0];
  options.web = prepared->study.web;
  // The study as it was checked goes along with its path, from the same reading that gave the web
  // settings.
  options.checked = prepared->study;
  options.title = options.web.title.empty() ? fileops::BaseName(options.study) : options.web.title;
  const std::string own = OwnFolder();
  options.quorvel = own + "/quorvel";
  // Tested at the start, so that a missing program shows here and not when the first subject opens
  // a link.
  if (fileops::Accessible(options.quorvel, X_OK) != 0) {
    commandline::Complain(Program, options.quorvel + ": not found beside quorvel-web");
    return 2;
  }
  std::string failure;
  if (!ReadPage(PageFolder(own), options.page, failure)) {
    commandline::Complain(Program, failure);
    return 2;
  }
  // Comes after the other checks, so a start that fails on the study, the program or the page does
  // not leave a new key behind.
  options.key = links::LoadOrMakeKey(DataFolderOf(*prepared), failure);
  if (options.key.empty()) {
    commandline::Complain(Program, failure);
    return 2;
  }
  return webserver::Serve(options);
}
