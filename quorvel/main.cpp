/*
 * Turns the command line into one of five runs: check, collect, retire, a study session, or the
 * presentation that asks for its settings on screen. main gathers the options, refuses
 * combinations that do not belong together and then calls the function of the chosen mode, whose
 * result is the exit code. Check, Collect and Retire work without the terminal screen; Study does
 * its checks first and enters it last. The subject and its external ID reach the session through
 * two variables at namespace scope, which must be set before RunInTerminal is called.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "presenter/filecheck.h"
#include "presenter/network.h"
#include "presenter/presentation.h"
#include "screenkit/commandline.h"
#include "screenkit/program.h"
#include "screenkit/text.h"
#include "screenkit/textio/fileops.h"
#include "study/collect.h"
#include "study/retire.h"
#include "study/study.h"
#include "study/studyrun.h"

namespace {

constexpr commandline::Program Program{
    "quorvel",
    "Usage: quorvel [-h | --help | -V | --version]\n"
    "       quorvel --study STUDY [--subject=ID [--external-id=TEXT]]\n"
    "               [--network-fd=N]\n"
    "       quorvel --check STUDY\n"
    "       quorvel --check STIMULI SQUARE\n"
    "       quorvel --collect STUDY [--practice] [-o FILE]\n"
    "       quorvel --retire STUDY SUBJECT [--force]\n"
    "\n"
    "Presents stimuli one screen at a time, in the order of one line of a\n"
    "digram-balanced Latin square, and appends one fixed-width record per\n"
    "response to a data file. The files, the square line, the kind and range\n"
    "of the responses and the subject are asked for on screen, or all but the\n"
    "subject given by a study.\n"
    "\n"
    "      --study STUDY\n"
    "                 run one session of a study (quorvel-study(5)): the study\n"
    "                 names the files, the responses and the data file, only\n"
    "                 the subject ID is asked for, and the square line is the\n"
    "                 one with the fewest sessions so far; a study with errors\n"
    "                 does not start\n"
    "      --subject=ID\n"
    "                 with --study: the subject ID, taken as the prompt takes a\n"
    "                 typed one, without the prompt; an ID the study cannot\n"
    "                 take ends the run with a line on standard error and exit\n"
    "                 code 20 (longer than 19 characters), 21 (cannot be used in\n"
    "                 a file name), 22 (already has a data file), 23 (cannot be\n"
    "                 created) or 24 (cannot be locked)\n"
    "      --external-id=TEXT\n"
    "                 with --subject: a recruitment platform's ID of the\n"
    "                 subject, kept in the session log\n"
    "      --network-fd=N\n"
    "                 with --study: read the web front's round-trip figures\n"
    "                 from the inherited descriptor N, for the session log\n"
    "      --check    check a study file (quorvel-study(5)) and its stimulus\n"
    "                 and square files, or a stimulus file and a square file,\n"
    "                 as a run reads them, without a terminal: one line for\n"
    "                 each error and warning, with the file and line, then a\n"
    "                 summary\n"
    "      --collect  write every session of a study as one CSV table, one row\n"
    "                 per trial, checked against its data file and log; errors,\n"
    "                 warnings and a summary go to standard error\n"
    "      --practice with --collect: the practice trials' rows too, phase\n"
    "                 practice; without it the table holds the real trials'\n"
    "      --retire   move a subject's session that cannot go on (a station that\n"
    "                 was killed) into retired/ beside the data files, its names\n"
    "                 stamped with the time, so that the subject can run again;\n"
    "                 refused while a run holds it, and for a complete session\n"
    "                 without --force\n"
    "      --force    with --retire: retire a complete session too\n"
    "  -o, --output FILE\n"
    "                 with --collect: write the table to FILE, a new file,\n"
    "                 instead of standard output\n"
    "  -h, --help     show this text\n"
    "  -V, --version  show the version\n"
    "\n"
    "Needs a terminal of at least 80 x 24. Enter ends every answer; Ctrl-C\n"
    "stops a run at once (exit code 255), keeping every record written.\n"
    "\n"
    "Exit status of --check and --collect: 0 no errors (warnings allowed),\n"
    "1 errors, 2 a usage error or a file that cannot be read; --study exits\n"
    "with 1 and 2 the same way before a run starts; --retire with 0 when it\n"
    "retired the session, 1 when it refused, 2 when it could not.\n"};

// The second field is the short letter, 0 where there is none, and the third says whether the
// option takes a value. The names must match the comparisons in main's loop: one added here
// without a branch there would be accepted and do nothing.
constexpr std::array<commandline::Option, 10> Options = {{{"check", 0, false},
                                                         {"collect", 0, false},
                                                         {"output", 'o', true},
                                                         {"practice", 0, false},
                                                         {"study", 0, true},
                                                         {"subject", 0, true},
                                                         {"network-fd", 0, true},
                                                         {"external-id", 0, true},
                                                         {"retire", 0, false},
                                                         {"force", 0, false}}};

// The number of operands picks the check: one is a study file, two are a stimulus file and then a
// square file. Any other number is a usage error.
int Check(const std::vector<std::string>& files) {
  if (files.empty() || files.size() > 2) {
    return commandline::UsageError(
        Program, "--check needs a study file, or a stimulus file and a square file");
  }
  const quorvel::CheckOutcome outcome =
      files.size() == 1 ? quorvel::CheckStudy(files[0]) : quorvel::CheckFiles(files[0], files[1]);
  // The findings before the reason a file could not be read: a study's own
  // come first.
  if (!commandline::WriteStandardOutput(Program, outcome.report)) return 2;
  if (!outcome.trouble.empty()) commandline::Complain(Program, outcome.trouble);
  return outcome.code;
}

// Streams the table to standard output or into a new file, and returns 2 when that fails. An
// outcome code of 1 does not stop the table: the file is still finished, and the 1 is returned
// afterwards.
int Collect(const std::vector<std::string>& operands, const std::string& output, bool practice) {
  if (operands.size() != 1) return commandline::UsageError(Program, "--collect needs a study file");
  // Shared by three places, since the name can be taken before the start, when the file is begun,
  // or while the table is being made.
  const auto exists = [&] {
    commandline::Complain(Program, output + ": exists; --collect writes only a new file");
    return 2;
  };
  // Refused before any work: the table never replaces a file, nor takes a
  // name that the next --collect would read as a session.
  quorvel::NewFile file;
  if (!output.empty()) {
    if (fileops::Exists(output)) return exists();
    if (const std::string why = quorvel::OutputInTheWay(operands[0], output); !why.empty()) {
      commandline::Complain(Program, why);
      return 2;
    }
    // Begin and Finish report success as an empty string. The exact word "exists" is compared here
    // and after Finish, so it has to stay the same in NewFile.
    if (const std::string failure = file.Begin(output); !failure.empty()) {
      if (failure == "exists") return exists();
      commandline::Complain(Program, output + ": cannot be written: " + failure);
      return 2;
    }
  }
  // The table goes out as it is made: a study of any size is collected in
  // the memory of one session.
  bool told = false;
  // The callback tells the collector whether the bytes were taken. With -o they go to the new
  // file, otherwise to stdout, where a short count from fwrite is a failure.
  const quorvel::CollectOutcome outcome = quorvel::CollectStudyInto(
      operands[0], practice, [&](std::string_view bytes) {
        if (!output.empty()) return file.Write(bytes);
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size()) return true;
        // told becomes true when WriteStandardOutput returns false for this failure, and then
        // outcome.trouble is not printed as well.
        told = commandline::WriteStandardOutput(Program, "") == false;
        return false;
      });
  // Findings go to standard error because standard output may be carrying the table, and a line
  // among the CSV rows would spoil it.
  std::fputs(outcome.findings.c_str(), stderr);
  if (!outcome.trouble.empty() && !told) commandline::Complain(Program, outcome.trouble);
  // Leaves before Finish, so a collection that ended in trouble does not complete the named output
  // file.
  if (outcome.code == 2) return 2;
  // The empty write asks once more whether standard output is in order. If it is not, even an
  // outcome of 0 turns into 2.
  if (output.empty()) return commandline::WriteStandardOutput(Program, "") ? outcome.code : 2;
  if (const std::string failure = file.Finish(); !failure.empty()) {
    if (failure == "exists") return exists();
    // A failure that starts with NotSyncedFailure is printed as it stands; the others get "cannot
    // be written" in front.
    commandline::Complain(Program, failure.starts_with(quorvel::NotSyncedFailure)
                                       ? output + ": " + failure
                                       : output + ": cannot be written: " + failure);
    return 2;
  }
  return outcome.code;
}

// Operands come in a fixed order, the study file and then the subject ID, which is converted from
// UTF-8. The current time is passed in from here.
int Retire(const std::vector<std::string>& operands, bool force) {
  if (operands.size() != 2) {
    return commandline::UsageError(Program, "--retire needs a study file and a subject ID");
  }
  const quorvel::RetireOutcome outcome =
      quorvel::RetireSession(operands[0], text::FromUtf8(operands[1]), force, std::time(nullptr));
  if (!commandline::WriteStandardOutput(Program, outcome.report)) return 2;
  if (!outcome.trouble.empty()) commandline::Complain(Program, outcome.trouble);
  return outcome.code;
}

// The subject given for the run on the terminal, and the platform's ID of it.
std::optional<std::u32string> givenSubject;
std::u32string givenExternalId;

// Everything that can be refused is refused before RunInTerminal: stray operands, the subject, the
// descriptor, then the study itself. Messages up to that point go to the ordinary standard error.
int Study(const std::string& path, const std::vector<std::string>& operands,
          const std::optional<std::string>& subject, const std::string& networkFd) {
  if (!operands.empty()) {
    return commandline::UsageError(Program, "takes no argument '" + operands.front() + "'");
  }
  // An optional keeps "not given" apart from "given but empty": --subject= still goes through
  // GivenSubjectId, while no option at all leads to the on-screen prompt.
  if (subject) {
    givenSubject = quorvel::GivenSubjectId(*subject);
    if (!givenSubject) {
      commandline::Complain(Program, "subject " + *subject + ": is longer than 19 characters");
      return quorvel::SubjectTooLongCode;
    }
  }
  if (!networkFd.empty()) {
    // atoi stops at the first character that is not a digit, so "7x" would pass as 7 without the
    // search below. Descriptors 0 to 2 are the standard streams, and F_GETFD fails on one that is
    // not open.
    const int fd = std::atoi(networkFd.c_str());
    if (networkFd.find_first_not_of("0123456789") != std::string::npos || fd < 3 ||
        fileops::Control(fd, F_GETFD) < 0) {
      return commandline::UsageError(Program, "--network-fd needs an open descriptor above 2");
    }
    network::Attach(fd);
  }
  // Checked before the terminal is touched: a study with errors never starts.
  const quorvel::StudyStart start = quorvel::PrepareStudyRun(path);
  // start.prepared is dereferenced further down, so a nonzero code has to return here.
  if (start.code != 0) {
    std::fputs(start.errors.c_str(), stderr);
    commandline::Complain(Program, start.trouble);
    return start.code;
  }
  // Refers into the local start. The lambdas below capture this reference and must not be kept
  // beyond this function.
  const quorvel::PreparedStudy& prepared = *start.prepared;
  if (givenSubject) {
    return program::RunInTerminal(
        Program.name,
        [&prepared] { quorvel::RunStudyForSubject(prepared, *givenSubject, givenExternalId); });
  }
  return program::RunInTerminal(Program.name, [&prepared] { quorvel::RunStudy(prepared); });
}

}  // namespace

int main(int argc, char** argv) {
  const auto parsed = commandline::Parse(argc, argv, Program, Options);
  // Parse yields either an exit code, which ends the program here, or the arguments to work
  // through.
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const commandline::Arguments& given = std::get<commandline::Arguments>(parsed);
  bool check = false;
  bool collect = false;
  bool retire = false;
  bool force = false;
  bool practice = false;
  std::optional<std::string> study;
  std::optional<std::string> subject;
  std::string networkFd;
  std::string output;
  // A second --study, --subject or -o is refused. Of several --external-id or --network-fd the
  // last one counts, and a repeated flag changes nothing.
  for (const auto& [name, value] : given.options) {
    if (name == "check") check = true;
    if (name == "collect") collect = true;
    if (name == "retire") retire = true;
    if (name == "force") force = true;
    if (name == "practice") practice = true;
    if (name == "study") {
      if (study) return commandline::UsageError(Program, "--study is given twice");
      if (value.empty()) return commandline::UsageError(Program, "--study needs a study file");
      study = value;
    }
    if (name == "subject") {
      if (subject) return commandline::UsageError(Program, "--subject is given twice");
      subject = value;
    }
    if (name == "network-fd") networkFd = value;
    if (name == "external-id") {
      // A line of the log's head: no line end or other control in it.
      givenExternalId = text::FromUtf8(value);
      // Refuses 0x00 to 0x1F and 0x7F to 0x9F; a space, 0x20, passes. The size counts characters
      // after decoding, not UTF-8 bytes, so 200 two-byte letters fit although they take 400 bytes.
      const bool plain = std::none_of(givenExternalId.begin(), givenExternalId.end(),
                                      [](char32_t ch) { return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F); });
      if (givenExternalId.empty() || givenExternalId.size() > 200 || !plain) {
        return commandline::UsageError(Program, "--external-id needs 1 to 200 characters, none a control");
      }
    }
    if (name == "output") {
      if (!output.empty()) return commandline::UsageError(Program, "-o is given twice");
      // An empty output stands for "no -o" from here on, in main and in Collect, so an empty name
      // cannot be let through.
      if (value.empty()) return commandline::UsageError(Program, "-o needs a file name");
      output = value;
    }
  }
  // After this test and the next two, at most one of check, collect, study and retire is set. The
  // order of the calls at the end relies on that.
  if (check && collect) {
    return commandline::UsageError(Program, "--check and --collect do not go together");
  }
  if (study && (check || collect)) {
    return commandline::UsageError(
        Program, std::string(check ? "--check" : "--collect") + " and --study do not go together");
  }
  if (retire && (check || collect || study)) {
    return commandline::UsageError(
        Program, std::string(check ? "--check" : collect ? "--collect" : "--study") +
                     " and --retire do not go together");
  }
  // From here each modifier is tied to its mode, so that one given without it is reported instead
  // of ignored.
  if (force && !retire) return commandline::UsageError(Program, "--force goes with --retire");
  if (!output.empty() && !collect) {
    return commandline::UsageError(Program, "-o goes with --collect");
  }
  if (practice && !collect) return commandline::UsageError(Program, "--practice goes with --collect");
  // --subject in turn needs --study, by the next test, so an external ID without a study is
  // refused too.
  if (!givenExternalId.empty() && !subject) {
    return commandline::UsageError(Program, "--external-id goes with --subject");
  }
  if ((subject || !networkFd.empty()) && !study) {
    return commandline::UsageError(Program, "--subject and --network-fd go with --study");
  }
  if (study) return Study(*study, given.operands, subject, networkFd);
  if (retire) return Retire(given.operands, force);
  if (check) return Check(given.operands);
  if (collect) return Collect(given.operands, output, practice);
  // No mode was chosen: a bare file name, as in "quorvel words.txt", is an error, because this run
  // asks for its files on screen.
  if (!given.operands.empty()) {
    return commandline::UsageError(Program, "takes no argument '" + given.operands.front() + "'");
  }
  return program::RunInTerminal(Program.name, quorvel::RunPresentation);
}
