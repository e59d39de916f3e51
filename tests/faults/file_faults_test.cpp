// Whole runs against real files whose bytes are hostile: NUL bytes, a Ctrl-Z
// in the middle, bytes that are not UTF-8, lines far longer than anything
// kept. The programs must read them by the text-file rules, keep only what
// they keep, and write data records of their fixed width. And whole runs on
// a fake disk that loses power or fails a write at any point, and beside
// another run that holds the data file: no finished record may be lost or
// cut, and no file Velkora replaces may be left in pieces.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "faults/experiment.h"
#include "presenter/presentation.h"
#include "screenkit/dialogs.h"
#include "screenkit/text.h"
#include "screenkit/textio/textio.h"
#include "shuffler/shuffler.h"
#include "support/fake_disk.h"
#include "support/lines.h"
#include "support/records.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"

namespace {

using support::TempDir;

std::string Repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// A text record: subject S1, response r.
std::string Record(int trial, std::string_view stimulus) {
  return support::Record("S1", trial, stimulus, "r", support::TextWidth);
}

std::vector<std::string> Split(const std::string& text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos;) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

TEST(FileFaults, QuorvelReadsHostileStimulusAndSquareFilesByTheRules) {
  const std::string megabyteOfE = Repeated("\xC3\xA9", 500000);
  struct Case {
    const char* what;
    std::string stimuli, square;
    int row;
    // The stimulus of each trial as written to the data file, UTF-8.
    std::vector<std::string> presented;
  };
  const Case cases[] = {
      {"NUL bytes are characters of a stimulus",
       std::string("a\0b\r\n\0\r\n", 7),
       "2 1\r\n",
       1,
       {std::string("\0", 1), std::string("a\0b", 3)}},
      {"NUL bytes separate the numbers of a square line",
       "a\r\nb\r\n",
       std::string("2\0\0001\r\n", 6),
       1,
       {"b", "a"}},
      {"a Ctrl-Z in the middle of a line ends the stimulus file",
       "ab\x1A"
       "cd\r\nef\r\n",
       "1\r\n1\r\n",
       2,
       {"ab"}},
      {"a Ctrl-Z in the middle of a square line ends it",
       "a\r\nb\r\n",
       "2 1\x1A 2\r\n",
       1,
       {"b", "a"}},
      // Code page 437: FF no-break space, C3 a box corner, E2 gamma, 82 e
      // acute, F0 identical-to, 9F f hook, 98 y diaeresis.
      {"bytes that are not UTF-8 are read as code page 437",
       "\xFF\xC3(\r\n\xE2\x82\r\n\xF0\x9F\x98",
       "3 1 2\r\n",
       1,
       {"\u2261\u0192\u00FF", "\u00A0\u251C(", "\u0393\u00E9"}},
      {"very long lines keep their first 19 characters",
       std::string(100000, 'x') + "\r\n" + megabyteOfE + "\r\nend",
       "3 2 1\r\n",
       1,
       {"end", Repeated("\xC3\xA9", 19), std::string(19, 'x')}},
      {"a very long run of blanks before a square line's numbers",
       "a\r\nb\r\n",
       std::string(100000, ' ') + "2 1\r\n",
       1,
       {"b", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string stimuli = dir.Write("stimuli", c.stimuli);
    const std::string square = dir.Write("square", c.square);
    scripted::ScriptedBackend backend;
    backend.Type(" ").Type(stimuli + "\r").Type(square + "\r");
    backend.Type(std::to_string(c.row) + "\r").Type(dir.Path("data") + "\r");
    backend.Type("s\rkS1\r");
    for (std::size_t trial = 0; trial < c.presented.size(); ++trial)
      backend.Type("r\r");
    backend.Type("q");
    const scripted::RunResult result = scripted::Run(backend, quorvel::RunPresentation);
    EXPECT_EQ(result.code, 0) << result.report;
    std::string expected;
    for (std::size_t trial = 0; trial < c.presented.size(); ++trial)
      expected += Record(static_cast<int>(trial) + 1, c.presented[trial]);
    const std::string data = dir.Read("data");
    EXPECT_EQ(data, expected);
    for (const std::string& record : Split(data, "\r\n")) {
      if (!record.empty()) {
        EXPECT_EQ(text::FromUtf8(record).size(), 66u);
      }
    }
  }
}

TEST(FileFaults, QuorvelRefusesHostileSquareLinesBeforeWritingAnything) {
  struct Case {
    const char* what;
    std::string square;
    int code;
    std::string report;
  };
  const Case cases[] = {
      // 0xFF reads as a no-break space, which is above code 32: part of a token.
      {"a byte that is not UTF-8 inside a number",
       "1 \xFF"
       "2\r\n",
       106, "Runtime error 106 at 0001:0060.\r\n"},
      // The error box: the line holds more numbers than there are stimuli.
      {"a line of a hundred thousand numbers", Repeated("1 ", 100000) + "\r\n", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string stimuli = dir.Write("stimuli", "a\r\nb\r\n");
    const std::string square = dir.Write("square", c.square);
    scripted::ScriptedBackend backend;
    backend.Type(" ").Type(stimuli + "\r").Type(square + "\r").Type("1\r");
    const scripted::RunResult result = scripted::Run(backend, quorvel::RunPresentation);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.report, c.report);
    if (c.code == 0) {
      EXPECT_GE(backend.Clock(), 4000) << "the error box is shown";
    }
    EXPECT_FALSE(dir.Exists("data"));
  }
}

TEST(FileFaults, VelkoraCopiesHostileLinesByteForByte) {
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> lines;  // as written, in any order
  };
  const Case cases[] = {
      {"NUL bytes",
       std::string("\0a\0\r\n\0\r\n", 7),
       {std::string("\0a\0", 3), std::string(1, '\0')}},
      {"a Ctrl-Z in the middle of a line",
       "a\r\nb\x1A"
       "c\r\nd",
       {"a", "b"}},
      {"bytes that are not UTF-8",
       "\xFF\xFE\r\n\xC3(\r\n\xE2\x82",
       {"\xFF\xFE", "\xC3(", "\xE2\x82"}},
      {"a megabyte line keeps its first 255 characters",
       Repeated("\xC3\xA9", 500000) + "\r\n" + std::string(100000, 'x'),
       {Repeated("\xC3\xA9", 255), std::string(255, 'x')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string input = dir.Write("in", c.input);
    scripted::ScriptedBackend backend;
    backend.Type(" ").Type(input + "\r").Type(dir.Path("out") + "\r").Type(" ");
    const scripted::RunResult result = scripted::Run(backend, velkora::RunShuffler);
    EXPECT_EQ(result.code, 0) << result.report;
    std::vector<std::string> written = Split(dir.Read("out"), "\r\n");
    std::vector<std::string> expected = c.lines;
    std::sort(written.begin(), written.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written, expected);
  }
}

// ------------------------------------------------ power cuts and failing disks

using faults::IntegerRecords;
using faults::Trials;

// How many whole records `data` holds, or -1 when it is anything else.
int WholeRecords(std::string_view data) {
  for (int count = 0; count <= Trials; ++count) {
    if (data == IntegerRecords(count)) return count;
  }
  return -1;
}

// The trial rows of a session log, each whole: after the comment lines and the
// header, the lines that end in CR LF and begin with their trial number.
int TrialRows(std::string_view log) {
  int rows = 0;
  for (std::size_t start = 0, end; (end = log.find("\r\n", start)) != log.npos; start = end + 2) {
    if (log.substr(start, std::to_string(rows + 1).size() + 1) == std::to_string(rows + 1) + ",") {
      ++rows;
    }
  }
  return rows;
}

// A Quorvel run with integer responses 1 to 5 on a data file in `dir`.
void TypeIntegerRun(scripted::ScriptedBackend& backend, const TempDir& dir,
                    std::string_view data = "data.txt", std::string_view answers = "") {
  backend.Type(" ").Type(dir.Path("stimuli.txt") + "\r").Type(dir.Path("square.txt") + "\r");
  backend.Type("1\r").Type(dir.Path(data) + "\r").Type(answers).Type("i\r0\r9\rS1\r");
  for (int k = 1; k <= Trials; ++k)
    backend.Type(std::to_string(k) + "\r");
  backend.Type(" ");
}

void WriteExperiment(const TempDir& dir) {
  dir.Write("stimuli.txt", faults::FiveStimuli);
  dir.Write("square.txt", faults::FiveSquare);
}

// How many records the screen says are finished: those of the trials before
// the one shown, or all once the run has gone on to its end.
int RecordsOwed() {
  for (int y = 1; y <= screen::Rows; ++y) {
    if (scripted::Row(y).find("Hit Any Key to Exit") != std::string::npos) return Trials;
  }
  const std::string progress = scripted::Row(15);
  const std::size_t at = progress.find("Presentation ");
  return at == std::string::npos ? 0 : std::stoi(progress.substr(at + 13)) - 1;
}

// The power goes before each file operation of a whole run in turn, and
// after the last: the disk must then hold every record whose next screen was
// drawn, and only whole records.
TEST(FileFaults, APowerCutAnywhereKeepsEveryRecordWhoseNextScreenWasDrawn) {
  int mostOwed = 0;
  for (int cut = 1;; ++cut) {
    ASSERT_LT(cut, 10000) << "the run never ends";
    TempDir dir;
    WriteExperiment(dir);
    fakedisk::FakeDisk disk(dir.path());
    int owed = 0;
    disk.CutPowerBefore(cut, [&] { owed = RecordsOwed(); });
    scripted::ScriptedBackend backend;
    TypeIntegerRun(backend, dir);
    try {
      const scripted::RunResult result = scripted::Run(backend, quorvel::RunPresentation);
      EXPECT_EQ(result.code, 0) << result.report;
    } catch (const fakedisk::PowerCut&) {
    }
    // A run that ended drew its last screen, the exit prompt, after the
    // last record.
    const bool ended = !disk.PowerWasCut();
    if (ended) owed = Trials;
    const std::map<std::string, std::string> files = disk.AfterPowerCut();
    const auto data = files.find("data.txt");
    const int kept = WholeRecords(data == files.end() ? "" : data->second);
    EXPECT_GE(kept, owed) << "power cut before file operation " << cut << " left\n"
                          << (data == files.end() ? "no data file" : data->second);
    // The session log keeps pace with the data file.
    const auto log = files.find("data.txt.session.csv");
    EXPECT_GE(log == files.end() ? 0 : TrialRows(log->second), owed)
        << "power cut before file operation " << cut << " left the session log\n"
        << (log == files.end() ? "missing" : log->second);
    if (ended) break;
    mostOwed = std::max(mostOwed, owed);
  }
  EXPECT_EQ(mostOwed, Trials - 1) << "the cuts reached the last trial";
}

// A failure of the disk, and the exit code it ends a run with (0: none).
struct DiskFailure {
  const char* what;
  int error;
  std::size_t written;  // bytes the failing write still puts in
  bool sync;            // the sync fails, not the write
  int code;
};

// Makes write or sync number `n` fail.
void Inject(fakedisk::FakeDisk& disk, const DiskFailure& failure, int n) {
  if (failure.sync) {
    disk.FailSync(n, failure.error);
  } else {
    disk.FailWrite(n, failure.error, failure.written);
  }
}

TEST(FileFaults, AWriteThatFailsAnywhereLeavesOnlyWholeRecords) {
  const DiskFailure failures[] = {
      {"an I/O error", EIO, 0, false, 160},
      {"a full disk", ENOSPC, 0, false, 101},
      {"a disk quota reached", EDQUOT, 0, false, 101},
      {"the file-size limit", EFBIG, 0, false, 101},
      {"a disk that fills up part of the way", ENOSPC, 10, false, 101},
      {"a short write, then room again", 0, 10, false, 0},
      {"a sync that fails", EIO, 0, true, 160},
  };
  for (const DiskFailure& f : failures) {
    for (int n = 1; n <= Trials; ++n) {
      SCOPED_TRACE(std::string(f.what) + " in record " + std::to_string(n));
      TempDir dir;
      WriteExperiment(dir);
      fakedisk::FakeDisk disk(dir.path());
      disk.CountWritesOf("data.txt");
      Inject(disk, f, n);
      scripted::ScriptedBackend backend;
      TypeIntegerRun(backend, dir);
      const scripted::RunResult result = scripted::Run(backend, quorvel::RunPresentation);
      EXPECT_EQ(result.code, f.code);
      if (f.code == 0) {
        EXPECT_EQ(dir.Read("data.txt"), IntegerRecords(Trials));
        continue;
      }
      EXPECT_EQ(result.report, "Runtime error " + std::to_string(f.code) + " at 0001:0040.\r\n");
      // After a failed sync the disk's content is not known: the message
      // claims only that the record was written.
      EXPECT_EQ(result.complaint, "cannot write " + dir.Path("data.txt") + ": " +
                                      (f.sync ? "written but not synced: " : "") +
                                      std::strerror(f.error));
      // A record whose write failed is cut off again; one whose sync failed is whole.
      EXPECT_EQ(dir.Read("data.txt"), IntegerRecords(f.sync ? n : n - 1));
    }
  }
}

// How many times `line` stands in `text`, as a whole line.
int LinesEqualTo(const std::string& text, const std::string& line) {
  int count = 0;
  for (std::size_t at = 0; (at = text.find(line + "\r\n", at)) != text.npos; at += line.size()) {
    if (at == 0 || text[at - 1] == '\n') ++count;
  }
  return count;
}

// A call of the file table that fails while the data file and its log come
// into being: the failure is the creation's, seen before the first trial;
// a folder whose file system cannot be synced is no failure, and the log
// says so once.
TEST(FileFaults, AFailureAroundTheDataFilesCreationStopsTheRunBeforeTheFirstTrial) {
  struct Case {
    const char* what;
    fakedisk::Call call;
    int error;
    int nth;
    int code;            // 0: the run goes on to its end
    const char* report;  // the run-time error's place
    std::string complaint;
    std::string notice;
  };
  const std::string data = "data.txt";
  const Case cases[] = {
      {"the data folder's sync", fakedisk::Call::FolderSync, EIO, 1, 160, "0040",
       ": its folder was not synced: Input/output error", ""},
      {"the data file's mode", fakedisk::Call::Control, EIO, 1, 162, "0020", ": Input/output error",
       ""},
      {"the folder's sync, where the log is made", fakedisk::Call::FolderSync, EIO, 2, 0, "", "",
       "the session log DATA.session.csv not written: device write fault; the run went on "
       "without it\n"},
      {"a folder sync the file system does not do", fakedisk::Call::FolderSync, EINVAL, 0, 0, "",
       "", ""},
      {"a folder sync the file system does not offer", fakedisk::Call::FolderSync, ENOTSUP, 0, 0,
       "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteExperiment(dir);
    fakedisk::FakeDisk disk(dir.path());
    disk.FailCall(c.call, c.error, c.nth);
    scripted::ScriptedBackend backend;
    TypeIntegerRun(backend, dir);
    const scripted::RunResult result = scripted::Run(backend, quorvel::RunPresentation);
    EXPECT_EQ(result.code, c.code);
    std::string notice = c.notice;
    if (const std::size_t at = notice.find("DATA"); at != notice.npos) {
      notice.replace(at, 4, dir.Path(data));
    }
    EXPECT_EQ(result.notices, notice);
    if (c.code != 0) {
      EXPECT_EQ(result.report,
                "Runtime error " + std::to_string(c.code) + " at 0001:" + c.report + ".\r\n");
      EXPECT_EQ(result.complaint,
                std::string(c.report == std::string("0020") ? "cannot create " : "cannot write ") +
                    dir.Path(data) + c.complaint);
      EXPECT_FALSE(dir.Exists(data)) << "a data file made and never written stays behind";
      EXPECT_FALSE(dir.Exists(data + ".session.csv"));
      continue;
    }
    EXPECT_EQ(dir.Read(data), IntegerRecords(Trials));
    const bool logged = c.notice.empty();
    ASSERT_EQ(dir.Exists(data + ".session.csv"), logged);
    if (!logged) continue;
    const std::string log = dir.Read(data + ".session.csv");
    EXPECT_EQ(LinesEqualTo(log, "# folder sync: not supported"), c.error == EIO ? 0 : 1) << log;
    EXPECT_EQ(TrialRows(log), Trials);
  }
}

// A row of the log that fails: a failed write leaves the log as it was, a
// failed sync leaves the row written, and the end says which rows the log
// holds.
TEST(FileFaults, ALogRowThatFailsIsToldWithTheRowsTheLogHolds) {
  struct Case {
    const char* what;
    bool sync;
    int rows;  // the rows the log holds
    std::string failure;
  };
  // The log's first write and sync are its head; the third is row 2's.
  const Case cases[] = {
      {"row 2's write", false, 1, "stops after trial 1"},
      {"row 2's sync", true, 2, "stops after trial 2, whose row was written but not synced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteExperiment(dir);
    fakedisk::FakeDisk disk(dir.path());
    disk.CountWritesOf("data.txt.session.csv");
    if (c.sync) {
      disk.FailSync(3, EIO);
    } else {
      disk.FailWrite(3, EIO);
    }
    scripted::ScriptedBackend backend;
    TypeIntegerRun(backend, dir);
    const scripted::RunResult result = scripted::Run(backend, quorvel::RunPresentation);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(dir.Read("data.txt"), IntegerRecords(Trials));
    EXPECT_EQ(TrialRows(dir.Read("data.txt.session.csv")), c.rows);
    EXPECT_EQ(result.notices, "the session log " + dir.Path("data.txt.session.csv") + " " +
                                  c.failure + ": device write fault; the run went on without it\n");
  }
}

// Whether thread `tid` of this process waits in the system call `number`.
bool WaitsIn(pid_t tid, long number) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long current = -1;
  return static_cast<bool>(in >> current) && current == number;
}

// A FIFO that another program reads is a data file like any other: the
// output dialog's question whether it can be written must not tell the
// reader that the data has ended (as a writer that opens and closes it
// again does), and the reader gets every record written later.
TEST(FileFaults, AFifoBeingReadIsNotToldByTheDialogThatTheDataEnded) {
  TempDir dir;
  const std::string fifo = dir.Path("records.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader is the usual kind: it opens the FIFO, which waits for a
  // writer, and reads until the data ends.
  std::atomic<pid_t> readerTid{0};
  std::atomic<bool> readerDone{false};
  std::string received;
  std::thread reader([&] {
    readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char block[4096];
      for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;)
        received.append(block, static_cast<std::size_t>(n));
      ::close(fd);
    }
    readerDone = true;
  });
  // Waits until the reader waits in the system call `number`, or has ended.
  const auto readerWaitsIn = [&](long number) {
    for (int i = 0; i < 500 && !readerDone; ++i) {
      if (readerTid != 0 && WaitsIn(readerTid, number)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  EXPECT_TRUE(readerWaitsIn(SYS_openat)) << "the reader never came to wait for a writer";

  textio::TextFile output;
  scripted::ScriptedBackend backend;
  // The FIFO exists: the overwrite warning comes first, and O answers it.
  backend.Type(fifo + "\r").Type("o\r");
  EXPECT_TRUE(scripted::Run(backend, [&] {
                dialogs::AskOutputFile(U"Name of Output File?", 7, output);
              }).returned);
  EXPECT_TRUE(readerWaitsIn(SYS_read)) << "the reader was told that the data had ended";

  const std::string records = IntegerRecords(Trials);
  const scripted::RunResult written = scripted::Run(backend, [&] {
    dialogs::CreateOutputFile(U"Name of Output File?", 7, output);
    textio::WriteBytes(output, records);
    textio::CloseFile(output);
  });
  EXPECT_TRUE(written.returned) << written.report << written.complaint;
  // A reader still waiting for a writer is let go.
  ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  reader.join();
  EXPECT_EQ(received, records);
}

// The other run holds the data file: the second is told so, names another
// file, and the records of the first stay as they were.
TEST(FileFaults, ASecondRunOnADataFileInUseNamesAnotherAndCutsNothing) {
  TempDir dir;
  WriteExperiment(dir);
  const std::string shared = dir.Write("shared.dat", IntegerRecords(3));
  const int otherRun = ::open(shared.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(otherRun, LOCK_EX | LOCK_NB), 0);
  scripted::ScriptedBackend backend;
  TypeIntegerRun(backend, dir, "shared.dat", "o\rn\r" + dir.Path("mine.dat") + "\r");
  const scripted::RunResult result = scripted::Run(backend, quorvel::RunPresentation);
  ::close(otherRun);
  EXPECT_EQ(result.code, 0) << result.report;
  EXPECT_EQ(dir.Read("shared.dat"), IntegerRecords(3));
  EXPECT_EQ(dir.Read("mine.dat"), IntegerRecords(Trials));
}

constexpr std::string_view FiveLines = "one\r\ntwo\r\nthree\r\nfour\r\nfive";

// On a file system without locks no run can keep another from writing its
// file: the file is not written at all. The red box says so, N asks for
// another name and X exits; one line at the end names the error.
TEST(FileFaults, AFileThatCannotBeLockedIsNeverWritten) {
  struct Case {
    const char* what;
    void (*entry)();
    std::string input;  // Velkora's
    std::string output;
  };
  const Case cases[] = {
      {"Quorvel's data file", quorvel::RunPresentation, "", "data.txt"},
      {"Velkora's new output", velkora::RunShuffler, "in.txt", "out.txt"},
      {"Velkora's output over its input", velkora::RunShuffler, "in.txt", "in.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteExperiment(dir);
    dir.Write("in.txt", FiveLines);
    fakedisk::FakeDisk disk(dir.path());
    disk.FailLocks(ENOLCK);
    scripted::ScriptedBackend backend;
    const bool quorvel = c.entry == quorvel::RunPresentation;
    // The answer to the red box never ends: the box stays for a look.
    if (quorvel) {
      backend.Type(" ").Type(dir.Path("stimuli.txt") + "\r").Type(dir.Path("square.txt") + "\r");
      backend.Type("1\r").Type(dir.Path(c.output) + "\r").Type("i\r0\r9\rS1\rq");
    } else {
      backend.Type(" ").Type(dir.Path(c.input) + "\r").Type(dir.Path(c.output) + "\r");
      if (c.output == c.input) backend.Type("o\r");
      backend.Type("q");
    }
    EXPECT_THROW(scripted::Run(backend, c.entry), scripted::ScriptRanDry);
    EXPECT_EQ(scripted::TextAt(32, 19, 16), "Cannot Be Locked");
    EXPECT_EQ(textio::TakeEndNotes(),
              "cannot lock " + dir.Path(c.output) + ": " + std::strerror(ENOLCK) + "\n");
    EXPECT_EQ(dir.Read("in.txt"), FiveLines);
    if (c.output != c.input) {
      EXPECT_FALSE(dir.Exists(c.output)) << "nothing is created";
    }
    EXPECT_FALSE(dir.Exists("data.txt.session.csv"));
  }
}

// The five lines, each once, in any order, CR LF between them.
bool IsShuffleOfFiveLines(const std::string& bytes) {
  std::vector<std::string> lines = Split(bytes, "\r\n");
  std::vector<std::string> expected = Split(std::string(FiveLines), "\r\n");
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  return lines == expected;
}

// Velkora's output is its input (answered O) or a new file.
void TypeShuffle(scripted::ScriptedBackend& backend, const TempDir& dir, bool ontoInput) {
  backend.Type(" ").Type(dir.Path("in.txt") + "\r");
  backend.Type(ontoInput ? dir.Path("in.txt") + "\ro\r" : dir.Path("out.txt") + "\r").Type(" ");
}

TEST(FileFaults, APowerCutAnywhereLeavesVelkorasOutputOldOrWholeNeverInPieces) {
  for (const bool ontoInput : {true, false}) {
    SCOPED_TRACE(ontoInput ? "shuffled onto its input" : "shuffled into a new file");
    bool completed = false;
    for (int cut = 1;; ++cut) {
      ASSERT_LT(cut, 10000) << "the run never ends";
      TempDir dir;
      dir.Write("in.txt", FiveLines);
      fakedisk::FakeDisk disk(dir.path());
      disk.CutPowerBefore(cut);
      scripted::ScriptedBackend backend;
      TypeShuffle(backend, dir, ontoInput);
      try {
        scripted::Run(backend, velkora::RunShuffler);
      } catch (const fakedisk::PowerCut&) {
      }
      if (!disk.PowerWasCut()) break;
      SCOPED_TRACE("power cut before file operation " + std::to_string(cut));
      std::map<std::string, std::string> files = disk.AfterPowerCut();
      const std::string input = files["in.txt"];
      files.erase("in.txt");
      if (ontoInput) {
        EXPECT_TRUE(input == FiveLines || IsShuffleOfFiveLines(input)) << input;
        completed = completed || input != FiveLines;
      } else {
        EXPECT_EQ(input, FiveLines);
        const std::string output = files["out.txt"];
        files.erase("out.txt");
        EXPECT_TRUE(output.empty() || IsShuffleOfFiveLines(output)) << output;
        completed = completed || !output.empty();
      }
      EXPECT_TRUE(files.empty()) << "a file is left over: " << files.begin()->first;
    }
    EXPECT_TRUE(completed) << "the cuts reached the shuffled file";
  }
}

TEST(FileFaults, VelkoraLeavesItsInputByteForByteWhenItsReplacementFails) {
  const DiskFailure failures[] = {
      {"a full disk", ENOSPC, 0, false, 101},
      {"the file-size limit", EFBIG, 0, false, 101},
      {"a disk that fills up part of the way", ENOSPC, 7, false, 101},
      {"an I/O error", EIO, 0, false, 160},
      {"a sync that fails", EIO, 0, true, 160},
  };
  for (const DiskFailure& f : failures) {
    SCOPED_TRACE(f.what);
    TempDir dir;
    dir.Write("in.txt", FiveLines);
    fakedisk::FakeDisk disk(dir.path());
    Inject(disk, f, 1);
    scripted::ScriptedBackend backend;
    TypeShuffle(backend, dir, true);
    const scripted::RunResult result = scripted::Run(backend, velkora::RunShuffler);
    EXPECT_EQ(result.code, f.code);
    EXPECT_EQ(result.report, "Runtime error " + std::to_string(f.code) + " at 0001:0040.\r\n");
    EXPECT_EQ(dir.Read("in.txt"), FiveLines);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"in.txt"}) << "the new file is removed";
  }
}

// The replacement has taken the old file's place, whole, when its folder's
// sync fails: the run ends with the error of a failed sync, which names the
// folder's sync; a file system that does not sync folders is no error.
TEST(FileFaults, VelkorasFolderSyncAfterTheReplacementIsAFailedSync) {
  for (const int error : {EIO, EINVAL}) {
    SCOPED_TRACE(std::strerror(error));
    TempDir dir;
    dir.Write("in.txt", FiveLines);
    fakedisk::FakeDisk disk(dir.path());
    disk.FailCall(fakedisk::Call::FolderSync, error);
    scripted::ScriptedBackend backend;
    TypeShuffle(backend, dir, true);
    const scripted::RunResult result = scripted::Run(backend, velkora::RunShuffler);
    if (error == EIO) {
      EXPECT_EQ(result.code, 160);
      EXPECT_EQ(result.report, "Runtime error 160 at 0001:0040.\r\n");
      EXPECT_EQ(result.complaint, "cannot write " + dir.Path("in.txt") +
                                      ": its folder was not synced: Input/output error");
    } else {
      EXPECT_EQ(result.code, 0) << result.complaint;
    }
    // Whole: the five lines in some order, whatever the last one ends with.
    std::vector<std::string> lines;
    for (std::string line : support::SplitLines(dir.Read("in.txt"))) {
      if (line.ends_with('\r')) line.pop_back();
      if (!line.empty()) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"five", "four", "one", "three", "two"}));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"in.txt"});
  }
}

}  // namespace
