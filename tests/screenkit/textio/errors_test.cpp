#include "screenkit/textio/errors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "screenkit/terminal/signalend.h"
#include "support/program_end.h"
#include "support/temp_dir.h"

namespace {

// The code a failed system call ends a run with, and the words it is told
// in where the run goes on (the session log's note, digram-square's line).
TEST(ErrorsTest, AFailedCallHasTheFileSystemsCodeAndWordsForWhatItWas) {
  struct Case {
    int error;
    textio::Operation where;
    int code;
    const char* words;
  };
  const Case cases[] = {
      {ENOENT, textio::Operation::Open, 2, "no such file"},
      {ENOTDIR, textio::Operation::Open, 3, "no such folder"},
      {EACCES, textio::Operation::Create, 5, "access denied"},
      {EISDIR, textio::Operation::Create, 5, "is a folder"},
      {ENOSPC, textio::Operation::Write, 101, "disk full"},
      {EDQUOT, textio::Operation::Write, 101, "disk full"},
      {EFBIG, textio::Operation::Write, 101, "file size limit"},
      {EIO, textio::Operation::Write, 160, "device write fault"},
      {EIO, textio::Operation::Read, 161, "device read fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    {
      textio::UncheckedIo unchecked;
      textio::FailWithErrno(c.error, c.where, U"f");
      EXPECT_TRUE(textio::Suspended());
      const textio::Failure failure = unchecked.Take();
      EXPECT_EQ(failure.code, c.code);
      EXPECT_EQ(failure.words, c.words);
      EXPECT_EQ(unchecked.TakeCode(), 0) << "taken once";
      EXPECT_FALSE(textio::Suspended());
    }
    const auto end = support::EndOf([&] { textio::FailWithErrno(c.error, c.where, U"f"); });
    ASSERT_TRUE(end);
    EXPECT_EQ(end->code, c.code);
  }
}

// Standard error, sent to a file while one of these lives.
class CapturedStandardError {
 public:
  explicit CapturedStandardError(const std::string& path, int stream = STDERR_FILENO)
      : stream_(stream), saved_(::dup(stream)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, stream_);
    ::close(fd);
  }
  ~CapturedStandardError() {
    ::dup2(saved_, stream_);
    ::close(saved_);
  }
  CapturedStandardError(const CapturedStandardError&) = delete;
  CapturedStandardError& operator=(const CapturedStandardError&) = delete;

 private:
  int stream_;
  int saved_;
};

// A signal's handler exits without unwinding: the notes are said from it,
// each once, with the program's name in front, as at any other end.
// A failure is its scope's to take: an inner scope may leave it to the one
// around it, but one the outermost scope never took is a fault that is told,
// never dropped.
TEST(ErrorsTest, AFailureNobodyTakesIsNeverLost) {
  textio::ResetForRun();
  {
    textio::UncheckedIo outer;
    {
      const textio::UncheckedIo inner;
      textio::FailWithErrno(ENOSPC, textio::Operation::Write, U"f");
    }
    EXPECT_EQ(outer.TakeCode(), 101) << "the scope around it takes it";
  }
  EXPECT_EQ(textio::TakeEndNotes(), "");
#ifdef NDEBUG
  {
    const textio::UncheckedIo forgetful;
    textio::FailWithErrno(EIO, textio::Operation::Write, U"f");
  }
  EXPECT_FALSE(textio::Suspended());
  EXPECT_EQ(textio::TakeEndNotes(), "internal error: a failure went unread: device write fault\n");
#else
  EXPECT_DEATH(
      {
        const textio::UncheckedIo forgetful;
        textio::FailWithErrno(EIO, textio::Operation::Write, U"f");
      },
      "never taken");
#endif
}

TEST(ErrorsTest, TheEndNotesAreSaidWhenASignalEndsTheProgram) {
  support::TempDir dir;
  textio::ResetForRun();
  {
    const textio::NotesOnSignalEnd notes("quorvel");
    textio::NoteAtEnd("the session log x not written: disk full");
    textio::NoteAtEnd("cannot lock y: No locks available");
    textio::NoteAtEnd("cannot lock y: No locks available");
    const CapturedStandardError captured(dir.Path("stderr"));
    signalend::RunHooks(SIGTERM);
  }
  EXPECT_EQ(dir.Read("stderr"),
            "quorvel: the session log x not written: disk full\n"
            "quorvel: cannot lock y: No locks available\n");
  {
    const CapturedStandardError captured(dir.Path("after"));
    signalend::RunHooks(SIGTERM);
  }
  EXPECT_EQ(dir.Read("after"), "") << "nothing once the run has ended";
  EXPECT_EQ(textio::TakeEndNotes(),
            "the session log x not written: disk full\ncannot lock y: No locks available\n");
}

// A signal that ends the run with its screen left standing and the cursor
// past a row's start: the notes start on a line of their own, as at the ends
// that return; with no note, nothing is added.
TEST(ErrorsTest, TheNotesOfASignalEndStartOnALineOfTheirOwn) {
  support::TempDir dir;
  for (const bool midLine : {false, true}) {
    for (const bool noted : {false, true}) {
      SCOPED_TRACE(std::string(midLine ? "mid-line" : "at a row's start") +
                   (noted ? ", a note" : ", no note"));
      textio::ResetForRun();
      {
        const textio::NotesOnSignalEnd notes("velkora");
        if (noted) textio::NoteAtEnd("seed 7");
        signalend::SetMidLine(midLine);
        const CapturedStandardError out(dir.Path("stdout"), STDOUT_FILENO);
        const CapturedStandardError err(dir.Path("stderr"));
        signalend::RunHooks(SIGTERM);
      }
      EXPECT_EQ(dir.Read("stdout"), midLine && noted ? "\n" : "");
      EXPECT_EQ(dir.Read("stderr"), noted ? "velkora: seed 7\n" : "");
      signalend::SetMidLine(false);
      textio::TakeEndNotes();
    }
  }
}

}  // namespace
