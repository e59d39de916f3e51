#include "screenkit/textio/textfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "screenkit/textio/fields.h"
#include "screenkit/textio/fileops.h"
#include "screenkit/terminal/signalend.h"
#include "screenkit/text.h"
#include "screenkit/textio/tokens.h"
#include "support/program_end.h"
#include "support/fake_disk.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"

namespace {

using support::EndOf;
using support::TempDir;

std::string Utf8(std::u32string_view chars) {
  return text::ToUtf8(chars);
}

class TextFileTest : public ::testing::Test {
 protected:
  TextFileTest() { file.stop = screen::CheckBreak; }

  void Open(std::string_view bytes) {
    textio::OpenForReading(file, text::FromUtf8(dir.Write("in.txt", bytes)));
  }

  std::vector<std::string> Lines(std::size_t limit = 255) {
    std::vector<std::string> lines;
    while (!textio::AtEndOfFile(file))
      lines.push_back(Utf8(textio::ReadLineBounded(file, limit)));
    return lines;
  }

  scripted::ScriptedBackend backend;
  screen::Installed installed{backend};
  TempDir dir;
  textio::TextFile file;
};

// A tool without a screen reads files through the kit too: with no stop
// check, nothing in reading reaches for a screen.
TEST(TextFileWithoutScreen, ReadsWithNoBackendInstalled) {
  TempDir dir;
  textio::TextFile file;
  textio::OpenForReading(file, text::FromUtf8(dir.Write("in.txt", std::string(100000, 'x') + "\r\n12")));
  EXPECT_EQ(textio::ReadLineBytes(file, 3), "xxx");
  EXPECT_EQ(textio::ReadIntegerToken(file), 12);
  EXPECT_TRUE(textio::AtEndOfFile(file));
}

TEST_F(TextFileTest, LinesEndAtCrLfCrOrLfAndAtCtrlZ) {
  using Lines_ = std::vector<std::string>;
  struct Case {
    std::string bytes;
    Lines_ lines;
  };
  const Case cases[] = {
      {"", {}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\r\n", {"a"}},
      {"a\r\n\r\n", {"a", ""}},
      {"\n\n", {"", ""}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\x1a"
       "b\r\nc",
       {"a"}},
      {"\x1a", {}},
      {"tab\there \x01", {"tab\there \x01"}},
      {"M\xC3\xA4"
       "dchen\r\n\x84rger",
       {"Mädchen", "ärger"}},
  };
  for (const Case& c : cases) {
    Open(c.bytes);
    EXPECT_EQ(Lines(), c.lines) << "bytes: " << c.bytes;
  }
}

// Lengths that put the line end, or the end of a run of blanks, at every
// place that matters to a search sixteen bytes at a time over a window of
// ReadBlockSize bytes: in a first, a middle or a last lane, at either side of
// the window's end, and blocks further on.
std::vector<std::size_t> SplitLengths() {
  constexpr std::size_t Block = textio::ReadBlockSize;
  return {0, 1, 15, 16, 17, 33, Block - 17, Block - 2, Block - 1, Block, Block + 1, 3 * Block + 5};
}

// Bytes in which two- and three-byte characters fall across every boundary.
std::string MixedBytes(std::size_t length) {
  std::string bytes;
  while (bytes.size() < length)
    bytes += "ab\xC3\xA9\xE2\x82\xAC";
  bytes.resize(length);
  return bytes;
}

TEST_F(TextFileTest, LineEndsAreFoundWhereverTheReadBlocksSplitTheLine) {
  const std::string_view stops[] = {"\r\n", "\r", "\n", "\x1a"};
  for (const std::size_t length : SplitLengths()) {
    for (const std::string_view stop : stops) {
      SCOPED_TRACE("a line of " + std::to_string(length) + " bytes before byte " +
                   std::to_string(static_cast<int>(stop.back())));
      const bool ctrlZ = stop == "\x1a";
      Open(std::string(length, 'x') + std::string(stop) + "next");
      EXPECT_EQ(Utf8(textio::ReadLineBounded(file, 19)),
                std::string(std::min<std::size_t>(length, 19), 'x'));
      EXPECT_EQ(Lines(), ctrlZ ? std::vector<std::string>{} : std::vector<std::string>{"next"});
      Open(MixedBytes(length) + std::string(stop) + "n\xC3\xA9xt");
      textio::ReadLineBytes(file, 0);
      EXPECT_EQ(Lines(), ctrlZ ? std::vector<std::string>{} : std::vector<std::string>{"néxt"});
    }
  }
}

TEST_F(TextFileTest, BlanksArePassedOverWhereverTheReadBlocksSplitThem) {
  struct After {
    std::string bytes;
    char32_t seen;
  };
  // 0xFF and 0x80 are characters above code 32 (code page 437), for all that
  // their bytes read as negative where a char is signed.
  const After afters[] = {
      {"7", U'7'},   {"\xFF", U'\u00A0'},     {"\x80", U'\u00C7'},     {"\r\n", U'\r'},
      {"\n", U'\r'}, {"\x1a", textio::CtrlZ}, {"", textio::EndOfData},
  };
  const std::string blanks = std::string(1, '\0') + " \t\x1f";
  for (const std::size_t length : SplitLengths()) {
    for (const After& after : afters) {
      SCOPED_TRACE(std::to_string(length) + " blanks before " + std::to_string(after.seen));
      std::string bytes;
      for (std::size_t i = 0; i < length; ++i)
        bytes += blanks[i % blanks.size()];
      Open(bytes + after.bytes);
      textio::SkipBlanks(file);
      EXPECT_EQ(file.Peek(), after.seen);
    }
  }
}

TEST_F(TextFileTest, KeepsOnlyTheFirstCharactersOfALongLine) {
  Open(std::string(5000, 'x') + "\r\nnext");
  EXPECT_EQ(Lines(19), (std::vector<std::string>{std::string(19, 'x'), "next"}));
  Open("äöüß\r\n");
  EXPECT_EQ(Utf8(textio::ReadLineBounded(file, 3)), "äöü");
}

TEST_F(TextFileTest, LineBytesStayAsTheyStandAndAreCutBetweenCharacters) {
  Open("a\xE9\t\xC3\xA4\xF0\x9F\x98\x80z\r\n\xFF\n");
  EXPECT_EQ(textio::ReadLineBytes(file, 4), "a\xE9\t\xC3\xA4");
  EXPECT_EQ(textio::ReadLineBytes(file, 255), "\xFF");
  EXPECT_TRUE(textio::AtEndOfFile(file));
}

TEST_F(TextFileTest, EndOfLineSeesLineEndsAndCtrlZButNotBlanks) {
  Open("1 \r\n\x1a");
  EXPECT_FALSE(textio::AtEndOfLine(file));
  EXPECT_EQ(textio::ReadIntegerToken(file), 1);
  EXPECT_FALSE(textio::AtEndOfLine(file));
  textio::SkipBlanks(file);
  EXPECT_TRUE(textio::AtEndOfLine(file));
  EXPECT_FALSE(textio::AtEndOfFile(file));
  textio::ReadLineBounded(file, 0);
  EXPECT_TRUE(textio::AtEndOfLine(file));
  EXPECT_TRUE(textio::AtEndOfFile(file));
}

// The report gives the file system's code; the line for standard error
// after it names the file and says why in plain words.
TEST_F(TextFileTest, FailedOpensAndCreationsReportTheFileSystemsCode) {
  dir.Write("plain", "x");
  ::mkdir(dir.Path("folder").c_str(), 0755);
  struct Case {
    std::string name;
    bool create;
    int code;
    std::string complaint;
  };
  const Case cases[] = {
      {dir.Path("missing"), false, 2,
       "cannot open " + dir.Path("missing") + ": No such file or directory"},
      {dir.Path("nowhere/file"), false, 3,
       "cannot open " + dir.Path("nowhere/file") + ": No such file or directory"},
      {dir.Path("plain/file"), false, 3,
       "cannot open " + dir.Path("plain/file") + ": Not a directory"},
      {dir.Path("folder"), false, 5, "cannot open " + dir.Path("folder") + ": Is a directory"},
      {dir.Path("folder"), true, 5, "cannot create " + dir.Path("folder") + ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto end = EndOf([&] {
      if (c.create) {
        textio::TextFile out;
        out.name = text::FromUtf8(c.name);
        out.eraseAgreed = true;
        (void)textio::CreateForWriting(out);
      } else {
        textio::OpenForReading(file, text::FromUtf8(c.name));
      }
    });
    ASSERT_TRUE(end) << "opened";
    EXPECT_EQ(end->code, c.code);
    EXPECT_EQ(end->report, "Runtime error " + std::to_string(1000 + c.code).substr(1) +
                               " at 0001:00" + (c.create ? "2" : "1") + "0.\r\n");
    EXPECT_EQ(end->complaint, c.complaint);
  }
}

// A folder that is missing or cannot be written is answered by the caller
// (the dialog asks for another name), not by ending the program; under
// UncheckedIo the failure is told as well.
TEST_F(TextFileTest, CreatingInAMissingFolderIsImpossibleNotTheEnd) {
  textio::TextFile out;
  out.name = text::FromUtf8(dir.Path("nowhere/S07.txt"));
  EXPECT_EQ(textio::CreateForWriting(out), textio::Creation::Impossible);
  {
    textio::UncheckedIo unchecked;
    EXPECT_EQ(textio::CreateForWriting(out), textio::Creation::Impossible);
    EXPECT_EQ(unchecked.TakeCode(), 3);
  }
}

// The disk is full from the first write on (ENOSPC through the file
// operations, not a device every test on the machine would share and lock).
TEST_F(TextFileTest, AFullDiskIsError101) {
  fakedisk::FakeDisk disk(dir.path());
  disk.FailWrite(1, ENOSPC);
  file.name = text::FromUtf8(dir.Path("full.txt"));
  ASSERT_EQ(textio::CreateForWriting(file), textio::Creation::Ok);
  textio::WriteText(file, U"record", 0);
  const auto end = EndOf([&] { textio::FlushFile(file); });
  ASSERT_TRUE(end) << "writing to a full disk must fail";
  EXPECT_EQ(end->code, 101);
  EXPECT_EQ(end->report, "Runtime error 101 at 0001:0040.\r\n");
  EXPECT_EQ(end->complaint, "cannot write " + dir.Path("full.txt") + ": No space left on device");
}

// The disk fills up while a record is handed on, part of it still fitting
// (a file-size limit stands in for the full disk): the file must end with
// the record before, not with a piece of this one.
TEST_F(TextFileTest, AFlushThatFillsTheDiskPartWayLeavesNothingOfItInTheFile) {
  textio::TextFile out;
  out.name = text::FromUtf8(dir.Path("out.txt"));
  ASSERT_EQ(textio::CreateForWriting(out), textio::Creation::Ok);
  textio::WriteText(out, U"first record", 0);
  textio::WriteLineEnd(out);
  textio::FlushFile(out);

  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = saved;
  limit.rlim_cur = 20;  // room for 6 more bytes
  ::setrlimit(RLIMIT_FSIZE, &limit);
  textio::WriteText(out, U"second record", 0);
  textio::WriteLineEnd(out);
  const auto end = EndOf([&] { textio::FlushFile(out); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, savedSignal);

  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 101);
  EXPECT_EQ(dir.Read("out.txt"), "first record\r\n");
}

TEST_F(TextFileTest, AByteOrderMarkAtTheStartIsNoCharacter) {
  Open(
      "\xEF\xBB\xBF"
      "1 2\r\n\xEF\xBB\xBFx");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1 2", "\xEF\xBB\xBFx"}));
  Open(
      "\xEF\xBB\xBF"
      "caf\xC3\xA9\r\n");
  EXPECT_EQ(textio::ReadLineBytes(file, 255), "caf\xC3\xA9");
  Open("\xEF\xBB\xBF");
  EXPECT_TRUE(textio::AtEndOfFile(file));
}

TEST_F(TextFileTest, FifosNeverHangOpeningOrWriting) {
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  {
    SCOPED_TRACE("nobody writes: it reads as empty");
    textio::OpenForReading(file, text::FromUtf8(fifo));
    EXPECT_TRUE(textio::AtEndOfFile(file));
  }
  {
    SCOPED_TRACE("a writer that stays silent: the break key ends the wait");
    textio::OpenForReading(file, text::FromUtf8(fifo));
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    backend.At(0, 3);
    const auto end = EndOf([&] { textio::ReadLineBounded(file, 19); });
    ASSERT_TRUE(end) << "the read must end with the break";
    EXPECT_EQ(end->code, 255);
    ::close(writer);
    textio::CloseFile(file);
  }
  {
    SCOPED_TRACE("nobody reads: creating it is refused");
    textio::TextFile out;
    out.name = text::FromUtf8(fifo);
    out.eraseAgreed = true;
    const auto end = EndOf([&] { (void)textio::CreateForWriting(out); });
    ASSERT_TRUE(end) << "a FIFO without a reader must be refused";
    EXPECT_EQ(end->code, 5);
  }
}

// A file a test opens on its own, to look at the lock as another run would.
bool HeldByAnother(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

std::vector<std::string> FolderEntries(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Without agreement no way of creating takes a name that is taken: the file
// there, and a file a link there leads to, keep their bytes, and nothing is
// left beside them.
TEST_F(TextFileTest, NoWayOfCreatingTakesAnExistingNameWithoutAgreement) {
  const std::string path = dir.Write("data.txt", "A's records\r\n");
  ASSERT_EQ(::symlink(path.c_str(), dir.Path("link.txt").c_str()), 0);
  for (const textio::Overwrite overwrite :
       {textio::Overwrite::InPlace, textio::Overwrite::Replace, textio::Overwrite::NewFile}) {
    for (const char* name : {"data.txt", "link.txt"}) {
      SCOPED_TRACE(std::string(name) + ", way " + std::to_string(static_cast<int>(overwrite)));
      textio::TextFile out;
      out.name = text::FromUtf8(dir.Path(name));
      out.overwrite = overwrite;
      EXPECT_EQ(textio::CreateForWriting(out), textio::Creation::AlreadyExists);
      textio::CloseFile(out);
      EXPECT_EQ(dir.Read("data.txt"), "A's records\r\n");
      EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"data.txt", "link.txt"}));
    }
  }
}

// The way a second run on the same name loses nothing: a name accepted as
// new is never written over, an existing file is emptied only once this run
// holds it, and it is held until it is closed.
TEST_F(TextFileTest, CreatingNeverCutsTheFileOfAnotherRun) {
  const std::string path = dir.Write("data.txt", "A's records\r\n");
  textio::TextFile out;
  out.name = text::FromUtf8(path);
  EXPECT_EQ(textio::CreateForWriting(out), textio::Creation::AlreadyExists);
  EXPECT_EQ(dir.Read("data.txt"), "A's records\r\n");

  out.eraseAgreed = true;
  const int otherRun = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(otherRun, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(textio::CreateForWriting(out), textio::Creation::InUse);
  EXPECT_EQ(dir.Read("data.txt"), "A's records\r\n");
  ::close(otherRun);

  ASSERT_EQ(textio::CreateForWriting(out), textio::Creation::Ok);
  EXPECT_EQ(dir.Read("data.txt"), "");
  EXPECT_TRUE(HeldByAnother(path));
  textio::CloseFile(out);
  EXPECT_FALSE(HeldByAnother(path));

  std::filesystem::remove(path);
  out.eraseAgreed = false;
  ASSERT_EQ(textio::CreateForWriting(out), textio::Creation::Ok);
  EXPECT_TRUE(HeldByAnother(path));
}

// How many of the next locks a look from outside (a shared lock that
// --collect takes to see whether a run holds a file) keeps from being taken.
int looksFromOutside = 0;
int LookedAtFlock(int fd, int operation) {
  if (looksFromOutside > 0 && (operation & LOCK_EX) != 0) {
    --looksFromOutside;
    errno = EWOULDBLOCK;
    return -1;
  }
  return ::flock(fd, operation);
}

// A file just made can be held only by such a look, which lets go at once:
// it is waited for a moment, never taken for another run; one held past
// that is refused, and not left behind empty.
TEST_F(TextFileTest, ANewFileWaitsAMomentForALookFromOutside) {
  fileops::Operations table = fileops::System();
  table.flock = LookedAtFlock;
  const fileops::Operations saved = fileops::Install(table);
  textio::TextFile out;
  out.name = text::FromUtf8(dir.Path("S01.txt"));
  looksFromOutside = 3;
  EXPECT_EQ(textio::CreateForWriting(out), textio::Creation::Ok);
  EXPECT_EQ(looksFromOutside, 0);
  textio::CloseFile(out);
  std::filesystem::remove(dir.Path("S01.txt"));

  looksFromOutside = 1000;
  EXPECT_EQ(textio::CreateForWriting(out), textio::Creation::InUse);
  EXPECT_FALSE(dir.Exists("S01.txt"));
  looksFromOutside = 0;
  fileops::Install(saved);
}

TEST_F(TextFileTest, AReplacementTakesTheOldFilesPlaceOnlyWhenComplete) {
  const std::string target = dir.Write("lines.txt", "old\r\n");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const std::string link = dir.Path("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  textio::TextFile out;
  out.name = text::FromUtf8(link);
  out.eraseAgreed = true;
  out.overwrite = textio::Overwrite::Replace;

  const int otherRun = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(otherRun, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(textio::CreateForWriting(out), textio::Creation::InUse);
  ::close(otherRun);
  EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"lines.txt", "link"}));

  ASSERT_EQ(textio::CreateForWriting(out), textio::Creation::Ok);
  textio::WriteBytes(out, "new");
  textio::FlushFile(out);
  EXPECT_EQ(dir.Read("lines.txt"), "old\r\n") << "the old file stays whole until closing";
  EXPECT_EQ(FolderEntries(dir).size(), 3u) << "the new file stands beside it";
  EXPECT_TRUE(HeldByAnother(target));
  textio::CloseFile(out);

  EXPECT_EQ(dir.Read("lines.txt"), "new");
  EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"lines.txt", "link"}));
  EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the file linked to is replaced, not the link";
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A signal that ends the program at once, while a replacement is being
// written, takes the replacement with it: the old file stands alone.
TEST_F(TextFileTest, ASignalEndDuringAReplacementLeavesNothingBesideTheOldFile) {
  dir.Write("lines.txt", "old\r\n");
  textio::TextFile out;
  out.name = text::FromUtf8(dir.Path("lines.txt"));
  out.eraseAgreed = true;
  out.overwrite = textio::Overwrite::Replace;
  ASSERT_EQ(textio::CreateForWriting(out), textio::Creation::Ok);
  textio::WriteBytes(out, "new");
  textio::FlushFile(out);
  ASSERT_EQ(FolderEntries(dir).size(), 2u);
  signalend::RunHooks(SIGTERM);  // what the ending signal's handler does last
  EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"lines.txt"}));
  EXPECT_EQ(dir.Read("lines.txt"), "old\r\n");
}

// A file that never ends (a device, or a line far longer than any disk
// holds) is read for only as long as the operator lets it: a break ends the
// reading at the next block. Here the file ends after many blocks, so that a
// read that misses the break comes to its end instead of hanging.
TEST_F(TextFileTest, TheBreakKeyEndsTheReadingOfALineWithoutEnd) {
  const std::string big = dir.Write("big", "");
  std::filesystem::resize_file(big, 1024 * textio::ReadBlockSize);
  std::filesystem::create_directory(dir.Path("watched"));
  struct Case {
    const char* what;
    std::function<void()> read;
  };
  const Case cases[] = {
      {"a line passed over", [&] { textio::ReadLineBounded(file, 19); }},
      {"a line's bytes passed over", [&] { textio::ReadLineBytes(file, 255); }},
      {"blanks passed over", [&] { textio::SkipBlanks(file); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    constexpr int BreakAt = 20;
    fakedisk::FakeDisk disk(dir.Path("watched"));
    int lastRead = 0;
    disk.OnRead([&](int n) {
      lastRead = n;
      if (n == BreakAt) backend.At(0, 3);
    });
    textio::OpenForReading(file, text::FromUtf8(big));
    try {
      c.read();
      ADD_FAILURE() << "the whole file was read";
    } catch (const screen::ProgramEnd& end) {
      EXPECT_EQ(end.code, 255);
    }
    EXPECT_LE(lastRead, BreakAt + 1);
  }
}

TEST_F(TextFileTest, FlushedTextIsInTheFileAndUnflushedTextIsDropped) {
  {
    textio::TextFile out;
    out.name = text::FromUtf8(dir.Path("out.txt"));
    ASSERT_EQ(textio::CreateForWriting(out), textio::Creation::Ok);
    textio::WriteText(out, U"Mädchen", 9);
    textio::WriteLineEnd(out);
    textio::FlushFile(out);
    EXPECT_EQ(dir.Read("out.txt"),
              "  M\xC3\xA4"
              "dchen\r\n");
    textio::WriteText(out, U"half a record", 0);
  }
  EXPECT_EQ(dir.Read("out.txt"),
            "  M\xC3\xA4"
            "dchen\r\n");
}

}  // namespace
