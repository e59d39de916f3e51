/*
 * Plays answers to the file-name dialogs and checks the returned name, the screen, the bells and
 * the files on disk. AskInputFile wants an existing file; AskOutputFile checks a name and binds it
 * to a TextFile without creating anything; CreateOutputFile creates the file later and asks again
 * if the name has changed its state since. The fixture's output carries the name and the agreement
 * to erase between those two. To look at an open question, a test lets the script run dry on an
 * unfinished answer, reads the screen, then queues new keys and runs again.
 */
#include "screenkit/dialogs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "screenkit/text.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"

namespace {

using scripted::AttrAt;
using scripted::CursorCell;
using scripted::Row;
using scripted::TextAt;
using support::TempDir;

constexpr std::u32string_view StimulusPrompt =
    U"Name (and Path) of the File containing Stimuli Names?";
constexpr std::u32string_view DataPrompt = U"Name of Output File for Data (Include Path)?";
constexpr std::uint8_t Saved = 0x07;

// Gives the start column of a name centred between columns 10 and 70, as decimal text that the
// callers turn back into a number. A name of 40 characters starts at 10 + (60 - 40) / 2 = 20.
// Characters are counted, not bytes.
std::string Centred(std::string_view name) {
  return std::to_string(10 + (60 - static_cast<int>(text::FromUtf8(name).size())) / 2);
}

// Root may write anywhere: a case about permissions runs, while this lives,
// as the user who owns nothing here.
class AsNobody {
 public:
  AsNobody() {
    if (::geteuid() != 0) return;
    constexpr uid_t Nobody = 65534;
    // The group has to change first: once the user is no longer root, the process may not set its
    // group to this one.
    changed_ = ::setegid(Nobody) == 0 && ::seteuid(Nobody) == 0;
    if (!changed_) Restore();
  }
  ~AsNobody() { Restore(); }
  // A copy would switch back to root in its destructor while the original still counts on being
  // unprivileged.
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;
  // False when running as root and the change of user failed.
  bool Unprivileged() const { return ::geteuid() != 0; }

 private:
  void Restore() {
    // Does nothing unless the change took place and is still in force, so an object that never
    // switched leaves the user alone.
    if (::geteuid() != 0 && changed_) {
      const int ignored = ::seteuid(0) + ::setegid(0);
      (void)ignored;
    }
  }
  bool changed_ = false;
};

// Holds the lock on a file as another run would, from a descriptor of its own.
class OtherRun {
 public:
  // flock ties the lock to the opened file and not to the process, so this separate open conflicts
  // with the dialog's although both run in one process. LOCK_NB makes a lock that is already taken
  // fail the test instead of hanging it.
  explicit OtherRun(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
  }
  // Closing the descriptor also releases the lock.
  ~OtherRun() { ::close(fd_); }
  OtherRun(const OtherRun&) = delete;
  OtherRun& operator=(const OtherRun&) = delete;

 private:
  int fd_;
};

class DialogsTest : public ::testing::Test {
 protected:
  scripted::RunResult AskInput() {
    return scripted::Run(backend, [this] {
      // Assigned when the dialog returns; after an exit from inside the dialog answer keeps its
      // former value, which is how the tests tell the two apart.
      answer = text::ToUtf8(dialogs::AskInputFile(StimulusPrompt, 5, Saved));
    });
  }

  scripted::RunResult AskOutput() {
    return scripted::Run(backend, [this] {
      answer = text::ToUtf8(dialogs::AskOutputFile(DataPrompt, Saved, output));
    });
  }

  scripted::ScriptedBackend backend;
  TempDir dir;
  textio::TextFile output;
  std::string answer = "(none)";
};

// The caller goes on in the prompt box: its interior is the window.
TEST_F(DialogsTest, InputFileReturnsAnExistingNameWithTheBoxStillCurrent) {
  const std::string name = dir.Write("stimuli.txt", "a\r\n");
  // The typed name is echoed from column 32 of row 7, behind the prompt.
  backend.Type(name + "\r");
  const scripted::RunResult result = AskInput();
  EXPECT_TRUE(result.returned);
  EXPECT_EQ(answer, name);
  EXPECT_EQ(TextAt(32, 7, static_cast<int>(name.size())), name);
  EXPECT_EQ(screen::GetAttribute(), 0x57);
  const screen::Window w = screen::CurrentWindow();
  EXPECT_EQ(std::make_tuple(w.x1, w.y1, w.x2, w.y2), std::make_tuple(9, 4, 71, 8));
}

TEST_F(DialogsTest, MissingFileAsksForANewNameOrExit) {
  const std::string good = dir.Write("good.txt", "");
  const std::string missing = dir.Path("nope.txt");
  // A leading blank is not skipped, so " n" is no N and the question rings again; "No" counts by
  // its first letter. That makes two bells, one for the missing file and one for the repeat.
  backend.Type(missing + "\r").Type(" n\r").Type("No\r").Type(good + "\r");
  AskInput();
  EXPECT_EQ(answer, good);
  EXPECT_EQ(backend.Bells(), 2) << "the bell rings again with every repeat";
  EXPECT_EQ(AttrAt(40, 17), 0x67) << "N starts again on a freshly cleared screen";
}

TEST_F(DialogsTest, MissingFileExitRestoresTheScreen) {
  // Only the first letter counts: "exit" is an E and is asked again.
  backend.Type(dir.Path("nope.txt") + "\r").Type("exit\r").Type("x-it\r");
  const scripted::RunResult result = AskInput();
  EXPECT_FALSE(result.returned);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(answer, "(none)");
  EXPECT_EQ(backend.Bells(), 2);
  EXPECT_EQ(scripted::NotRestored(), "");
}

TEST_F(DialogsTest, EmptyNameDoesNotExist) {
  // The q has no Enter, so the script ends inside the answer and the red box stays on the screen
  // for the checks.
  backend.Type("\r").Type("q");
  EXPECT_THROW(AskInput(), scripted::ScriptRanDry);
  // The row for the name is blank because the name is empty.
  EXPECT_EQ(TextAt(11, 17, 59), std::string(59, ' '));
  EXPECT_EQ(TextAt(33, 19, 14), "Does Not Exist");
}

// A name of exactly 40 characters is taken: it fills columns 32 to 71, so
// the echo went on to the last row, and Enter scrolled the prompt box's
// interior up by one row.
TEST_F(DialogsTest, AFortyCharacterNameFillsThePromptBoxsRow) {
  // The folder's path, a slash and the n's add up to 40 characters. The subtraction is unsigned,
  // so the path has to be shorter than 39.
  const std::string name40 = dir.Write(std::string(40 - dir.path().size() - 1, 'n'), "");
  ASSERT_EQ(name40.size(), 40u);
  backend.Type(name40 + "\r");
  EXPECT_TRUE(AskInput().returned);
  EXPECT_EQ(answer, name40);
  // The prompt and the name stand one row higher than usual; a short name is found on row 7, this
  // one on row 6.
  EXPECT_EQ(TextAt(13, 4, 53), text::ToUtf8(StimulusPrompt));
  EXPECT_EQ(TextAt(32, 6, 40), name40);
}

// A longer name is refused, never cut: its first 40 characters name an
// existing file here, which is neither read, warned about nor erased.
TEST_F(DialogsTest, ANameLongerThanFortyCharactersIsRefusedNotCut) {
  // The content serves as a marker: it would be gone if the cut name had been opened for writing.
  const std::string name40 = dir.Write(std::string(40 - dir.path().size() - 1, 'n'), "kept");
  ASSERT_EQ(name40.size(), 40u);
  const std::string good = dir.Write("good.txt", "");
  for (const bool input : {true, false}) {
    SCOPED_TRACE(input ? "AskInputFile" : "AskOutputFile");
    {
      SCOPED_TRACE("the red box");
      scripted::ScriptedBackend fresh;
      // Replacing the backend drops the state of the earlier runs, so the bell count below starts
      // from zero.
      backend = std::move(fresh);
      backend.Type(name40 + "EXTRA\r").Type("q");
      EXPECT_THROW(input ? AskInput() : AskOutput(), scripted::ScriptRanDry);
      EXPECT_EQ(TextAt(20, 17, 40), name40);
      EXPECT_EQ(TextAt(26, 19, 28), "Is Longer than 40 Characters");
      EXPECT_EQ(TextAt(15, 21, 50), "Do You Want to Name a New File [N] or Exit [X]?   ");
      EXPECT_EQ(AttrAt(40, 19), 0x47);
      EXPECT_EQ(backend.Bells(), 1);
    }
    {
      SCOPED_TRACE("N asks again");
      const std::string other = input ? good : dir.Path("new.txt");
      backend.Type(name40 + "EXTRA\r").Type("n\r").Type(other + "\r");
      EXPECT_TRUE((input ? AskInput() : AskOutput()).returned);
      EXPECT_EQ(answer, other);
    }
    {
      SCOPED_TRACE("X exits");
      answer = "(none)";
      // 41 characters is the shortest length that is refused.
      backend.Type(std::string(41, 'x') + "\r").Type("x\r");
      const scripted::RunResult result = input ? AskInput() : AskOutput();
      EXPECT_FALSE(result.returned);
      EXPECT_EQ(result.code, 0);
      EXPECT_EQ(scripted::NotRestored(), "");
    }
    // Checked after the three answers, for the input and the output dialog in turn.
    EXPECT_EQ(dir.Read(std::filesystem::path(name40).filename().string()), "kept");
    EXPECT_FALSE(dir.Exists("new.txt"));
  }
}

TEST_F(DialogsTest, FileExistsForFilesAndFifosNotForFoldersOrMissingNames) {
  const std::string plain = dir.Write("plain", "x");
  const std::string readOnly = dir.Write("readonly", "x");
  ::chmod(readOnly.c_str(), 0444);
  ::mkdir(dir.Path("folder").c_str(), 0755);
  ::mkfifo(dir.Path("fifo").c_str(), 0644);
  // For the FIFO a wrong way of opening would show as a test that never ends, since a plain open
  // for reading waits for a writer.
  struct Case {
    std::string name;
    bool exists;
  };
  const Case cases[] = {
      {plain, true},
      {readOnly, true},
      {dir.Path("fifo"), true},  // opened without waiting for a writer
      {dir.Path("folder"), false},
      {dir.Path("missing"), false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialogs::FileExists(text::FromUtf8(c.name)), c.exists) << c.name;
  }
}

TEST_F(DialogsTest, OutputFileAcceptsANewNameAndBindsIt) {
  const std::string name = dir.Path("data.txt");
  backend.Type(name + "\r");
  AskOutput();
  EXPECT_EQ(answer, name);
  EXPECT_EQ(text::ToUtf8(output.name), name);
  // Creation is left to CreateOutputFile, so a run that ends before it leaves no empty file
  // behind.
  EXPECT_FALSE(dir.Exists("data.txt")) << "the dialog creates nothing";
}

TEST_F(DialogsTest, OutputFileRefusesAnEmptyName) {
  const std::string name = dir.Path("data.txt");
  // The next line is read as a name at once: an empty output name is asked again without the N or
  // X question that an empty input name leads to.
  backend.Type("\r").Type(name + "\r");
  AskOutput();
  EXPECT_EQ(answer, name);
}

TEST_F(DialogsTest, ExistingOutputFileAnswers) {
  const std::string old = dir.Write("old.txt", "old");
  const std::string fresh = dir.Path("new.txt");
  {
    SCOPED_TRACE("O accepts the name on a blank blue screen");
    // The ? is no valid answer and rings the bell a second time; open counts as O.
    backend.Type(old + "\r").Type("?\r").Type("open\r");
    AskOutput();
    EXPECT_EQ(answer, old);
    EXPECT_EQ(backend.Bells(), 2);
    EXPECT_EQ(Row(13), std::string(80, ' '));
    EXPECT_EQ(AttrAt(40, 13), 0x17);
    EXPECT_EQ(CursorCell(), std::make_pair(1, 1));
    EXPECT_EQ(dir.Read("old.txt"), "old") << "nothing is erased yet";
  }
  {
    SCOPED_TRACE("N starts again");
    backend.Type(old + "\r").Type("n\r").Type(fresh + "\r");
    AskOutput();
    EXPECT_EQ(answer, fresh);
  }
  {
    SCOPED_TRACE("X exits with the screen restored");
    answer = "(none)";
    backend.Type(old + "\r").Type("X\r");
    EXPECT_EQ(AskOutput().code, 0);
    EXPECT_EQ(answer, "(none)");
    EXPECT_EQ(scripted::NotRestored(), "");
  }
}

// The red box of a name that cannot be taken: the name, what is wrong with
// it, the bell, the question, the echo after it.
void ExpectRedBox(std::string_view name, std::string_view problem) {
  // Counted in characters, as the columns on the screen are; the byte length would be wrong for a
  // name with accents.
  const int length = static_cast<int>(text::FromUtf8(name).size());
  EXPECT_EQ(TextAt(std::stoi(Centred(name)), 17, length), name);
  EXPECT_EQ(TextAt(10 + (60 - static_cast<int>(problem.size())) / 2, 19,
                   static_cast<int>(problem.size())),
            problem);
  EXPECT_EQ(TextAt(15, 21, 50), "Do You Want to Name a New File [N] or Exit [X]?   ");
  // The question takes columns 15 to 64, so the echo starts at 65. The caller must have left an
  // unfinished q as its last key.
  EXPECT_EQ(TextAt(65, 21, 1), "q");
  EXPECT_EQ(AttrAt(40, 19), 0x47);
  EXPECT_EQ(AttrAt(71, 24), 0x07) << "the box casts its shadow";
}

TEST_F(DialogsTest, OutputNamesThatCannotBeCreatedAreAnsweredWithARedBox) {
  // Lists what is below the folder. The order of a directory walk is unspecified, so the names are
  // sorted to make two lists comparable.
  const auto Entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  ::chmod(dir.path().c_str(), 0755);  // reachable by the unprivileged cases
  struct Case {
    const char* what;
    // Makes what stands at the name; returns the name.
    std::function<std::string()> make;
    bool existing;  // the warning comes first, answered O
    std::string_view problem;
    bool unprivileged = false;
    // The file that another run holds locked while the dialog is open.
    std::optional<std::string> locked = std::nullopt;
    // Written over by a replacement renamed over it (Velkora's output).
    bool replace = false;
  };
  // The read-only cases are marked unprivileged because permission bits do not stop root. The FIFO
  // and the link loop fail for root too: opening a FIFO for writing without waiting fails when
  // nobody reads it, and a link to itself never resolves. The last file could be written in place,
  // but a replacement needs a new entry in its folder, which is read-only.
  const Case cases[] = {
      {"a missing folder", [&] { return dir.Path("data/S07.txt"); }, false, "Cannot Be Created"},
      {"a folder",
       [&] {
         std::filesystem::create_directory(dir.Path("folder"));
         return dir.Path("folder");
       },
       false, "Cannot Be Created"},
      {"a read-only folder",
       [&] {
         std::filesystem::create_directory(dir.Path("readonly"));
         ::chmod(dir.Path("readonly").c_str(), 0555);
         return dir.Path("readonly/S07.txt");
       },
       false, "Cannot Be Created", true},
      {"a FIFO nobody reads",
       [&] {
         ::mkfifo(dir.Path("fifo").c_str(), 0666);
         return dir.Path("fifo");
       },
       true, "Cannot Be Created"},
      {"a loop of symbolic links",
       [&] {
         ::symlink(dir.Path("loop").c_str(), dir.Path("loop").c_str());
         return dir.Path("loop");
       },
       false, "Cannot Be Created"},
      {"a read-only file answered O",
       [&] {
         const std::string path = dir.Write("readonly.txt", "kept");
         ::chmod(path.c_str(), 0444);
         return path;
       },
       true, "Cannot Be Created", true},
      {"a file another run holds, answered O", [&] { return dir.Write("held.txt", "kept"); },
       true, "Is in Use by Another Run", false, "held.txt"},
      {"a writable file in a read-only folder, to be replaced, answered O",
       [&] {
         std::filesystem::create_directory(dir.Path("fixed"));
         const std::string path = dir.Write("fixed/lines.txt", "kept");
         ::chmod(path.c_str(), 0666);
         ::chmod(dir.Path("fixed").c_str(), 0555);
         return path;
       },
       true, "Cannot Be Created", true, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = c.make();
    const std::vector<std::string> before = Entries();
    // The lock is built in place because OtherRun cannot be copied, and it is taken before the
    // user changes.
    const std::optional<OtherRun> otherRun =
        c.locked ? std::optional<OtherRun>(std::in_place, dir.Path(*c.locked)) : std::nullopt;
    std::optional<AsNobody> nobody;
    if (c.unprivileged) {
      // Follows make(), so the files and folders belong to the starting user and their modes bind
      // the unprivileged one.
      nobody.emplace();
      if (!nobody->Unprivileged()) {
        nobody.reset();
        ADD_FAILURE() << "running as root, and the change to an unprivileged user failed";
        continue;
      }
    }
    scripted::ScriptedBackend fresh;
    backend = std::move(fresh);
    // Set in each case because output is shared by the whole loop, and a Replace would otherwise
    // carry over.
    output.overwrite = c.replace ? textio::Overwrite::Replace : textio::Overwrite::InPlace;
    backend.Type(name + "\r");
    if (c.existing) backend.Type("o\r");
    backend.Type("q");  // the answer line never ends: the box stays for a look
    EXPECT_THROW(AskOutput(), scripted::ScriptRanDry);
    // Back to the starting user before the files are listed and read.
    nobody.reset();
    ExpectRedBox(name, c.problem);
    // The warning about an existing file rings once and the red box once more.
    EXPECT_EQ(backend.Bells(), c.existing ? 2 : 1);
    EXPECT_EQ(text::ToUtf8(output.name), "") << "nothing is bound";
    EXPECT_EQ(Entries(), before) << "nothing is created";
    std::error_code noFile;
    // The error code keeps this from throwing on names that cannot be resolved, such as the link
    // loop; they count as no regular file and are skipped.
    if (std::filesystem::is_regular_file(name, noFile)) {
      EXPECT_EQ(dir.Read(std::filesystem::relative(name, dir.path()).string()), "kept");
    }
  }
}

TEST_F(DialogsTest, CannotBeCreatedAsksForANewNameOrExit) {
  const std::string missing = dir.Path("data/S07.txt");
  const std::string good = dir.Path("S07.txt");
  {
    SCOPED_TRACE("N starts the dialog again on a cleared screen");
    // The ? rings a second time and repeats the question, and N leads back to the name.
    backend.Type(missing + "\r").Type("?\r").Type("n\r").Type(good + "\r");
    EXPECT_TRUE(AskOutput().returned);
    EXPECT_EQ(answer, good);
    EXPECT_EQ(backend.Bells(), 2);
    EXPECT_EQ(Row(19), std::string(80, ' ')) << "the red box is gone";
    EXPECT_EQ(TextAt(29, 6, static_cast<int>(good.size())), good);
  }
  {
    SCOPED_TRACE("X exits with the screen restored");
    answer = "(none)";
    backend.Type(missing + "\r").Type("x\r");
    const scripted::RunResult result = AskOutput();
    EXPECT_FALSE(result.returned);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(answer, "(none)");
    EXPECT_EQ(scripted::NotRestored(), "");
  }
  // The dialog must not make the missing folder in order to accept the name.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("data")));
}

// The output file is created only after the dialog, and after more
// questions in Quorvel: what has changed at the name since is answered then.
class CreateOutputTest : public DialogsTest {
 protected:
  scripted::RunResult Create() {
    return scripted::Run(backend, [this] {
      // Runs apart from AskOutput; the bound name reaches it through output, so a test has to call
      // AskOutput first.
      answer = text::ToUtf8(dialogs::CreateOutputFile(DataPrompt, Saved, output));
    });
  }

  // dir belongs to the base class and is constructed before these members, so its path can be used
  // here.
  const std::string data = dir.Path("shared.dat");
  const std::string other = dir.Path("mine.dat");
};

TEST_F(CreateOutputTest, AFileThatAppearedSinceTheDialogIsWarnedAboutBeforeItIsErased) {
  backend.Type(data + "\r");
  ASSERT_TRUE(AskOutput().returned);
  dir.Write("shared.dat", "appeared");
  backend.Type("q");
  EXPECT_THROW(Create(), scripted::ScriptRanDry);
  EXPECT_EQ(TextAt(33, 15, 14), "Already Exists");
  EXPECT_EQ(dir.Read("shared.dat"), "appeared");

  // A bare Enter is no valid answer, so the question is put again before O is read.
  backend.Type("\r").Type("o\r");
  ASSERT_TRUE(Create().returned);
  EXPECT_EQ(answer, data);
  EXPECT_EQ(dir.Read("shared.dat"), "");
}

TEST_F(CreateOutputTest, AFileAnotherRunCreatedSinceTheDialogAsksForAnotherName) {
  backend.Type(data + "\r");
  ASSERT_TRUE(AskOutput().returned);
  dir.Write("shared.dat", "records of the other run");
  const OtherRun otherRun(data);
  // O agrees to erase the file, but the lock held by the other run still prevents it.
  backend.Type("o\r").Type("q");
  EXPECT_THROW(Create(), scripted::ScriptRanDry);
  ExpectRedBox(data, "Is in Use by Another Run");

  // N has to replace the name bound earlier, so both answer and output.name are compared with the
  // new one.
  backend.Type("\r").Type("n\r").Type(other + "\r");
  ASSERT_TRUE(Create().returned);
  EXPECT_EQ(answer, other);
  EXPECT_EQ(text::ToUtf8(output.name), other);
  EXPECT_EQ(dir.Read("shared.dat"), "records of the other run");
  EXPECT_TRUE(dir.Exists("mine.dat"));
}

// The folder goes, or becomes unwritable, between the dialog and the
// creation: the red box says the name cannot be created, and the data-file
// question comes again; the run is not ended with a run-time error.
TEST_F(CreateOutputTest, AFolderThatWentOrBecameUnwritableSinceTheDialogAsksForAnotherName) {
  ::chmod(dir.path().c_str(), 0755);  // reachable by the unprivileged case
  struct Case {
    const char* what;
    std::function<void(const std::string& folder)> change;
    bool unprivileged;
  };
  const Case cases[] = {
      {"removed", [](const std::string& folder) { std::filesystem::remove(folder); }, false},
      {"made read-only", [](const std::string& folder) { ::chmod(folder.c_str(), 0555); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a folder of its own, as the first is removed and the second loses its write
    // permission.
    const std::string folder = dir.Path(std::string("sub-") + (c.unprivileged ? "ro" : "gone"));
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0777);
    const std::string name = folder + "/S07.txt";
    std::optional<AsNobody> nobody;
    if (c.unprivileged) {
      nobody.emplace();
      if (!nobody->Unprivileged()) {
        nobody.reset();
        ADD_FAILURE() << "running as root, and the change to an unprivileged user failed";
        continue;
      }
    }
    // The replacement name needs a folder that the unprivileged user can write to. The first case
    // creates it as the starting user and opens it to everyone; the second finds it in place, so
    // the order of the cases matters.
    const std::string open = dir.Path("open");
    std::filesystem::create_directories(open);
    ::chmod(open.c_str(), 0777);
    const std::string fresh = open + "/" + c.what;
    scripted::ScriptedBackend script;
    backend = std::move(script);
    backend.Type(name + "\r");
    ASSERT_TRUE(AskOutput().returned);
    nobody.reset();  // the folder belongs to the user the test started as
    c.change(folder);
    // The creation has to run as the same user as the dialog did, or root would write to the
    // read-only folder regardless.
    if (c.unprivileged) nobody.emplace();
    backend.Type("q");
    EXPECT_THROW(Create(), scripted::ScriptRanDry);
    ExpectRedBox(name, "Cannot Be Created");
    backend.Type("n\r").Type(fresh + "\r");
    const scripted::RunResult result = Create();
    // Returns to the starting user on the way out, before the results are checked.
    nobody.reset();
    EXPECT_TRUE(result.returned) << result.report;
    EXPECT_EQ(answer, fresh);
    EXPECT_TRUE(std::filesystem::exists(fresh));
  }
}

// A file that goes with the output file (a session log beside a data file)
// is part of its name: where it exists, the warning names it, and O agrees
// to erase it with the file.
TEST_F(DialogsTest, AnExistingCompanionIsWarnedOfAsTheFileIs) {
  // The suffix is added to the full name, so d.txt has the companion d.txt.log.
  output.companionSuffixes = {U".log"};
  struct Case {
    const char* what;
    std::vector<std::string> existing;  // made before the dialog
    std::string named;                  // in the warning
  };
  const Case cases[] = {
      {"the companion alone", {"d.txt.log"}, "d.txt.log"},
      {"both: the file itself is named", {"d.txt", "d.txt.log"}, "d.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder for each case keeps the files of the first from being found by the second.
    TempDir here;
    for (const std::string& name : c.existing)
      here.Write(name, "kept");
    const std::string name = here.Path("d.txt");
    scripted::ScriptedBackend script;
    backend = std::move(script);
    backend.Type(name + "\r").Type("q");
    EXPECT_THROW(AskOutput(), scripted::ScriptRanDry);
    const std::string named = here.Path(c.named);
    EXPECT_EQ(TextAt(std::stoi(Centred(named)), 14, static_cast<int>(named.size())), named);
    EXPECT_EQ(TextAt(33, 15, 14), "Already Exists");
    backend.Type(name + "\r").Type("o\r");
    ASSERT_TRUE(AskOutput().returned);
    // The agreement is kept in output for the later creation; the dialog itself leaves the files
    // as they are.
    EXPECT_TRUE(output.eraseAgreed);
    for (const std::string& existing : c.existing)
      EXPECT_EQ(here.Read(existing), "kept") << "the dialog erases nothing";
  }
  {
    SCOPED_TRACE("a new name, whose companion appears before the creation");
    // The cases above have left this true, and the check after the dialog needs it to start as
    // false.
    output.eraseAgreed = false;
    const std::string name = dir.Path("late.txt");
    backend.Type(name + "\r");
    ASSERT_TRUE(AskOutput().returned);
    EXPECT_FALSE(output.eraseAgreed);
    dir.Write("late.txt.log", "kept");
    backend.Type("q");
    EXPECT_THROW(scripted::Run(backend,
                               [&] { dialogs::CreateOutputFile(DataPrompt, Saved, output); }),
                 scripted::ScriptRanDry);
    // The warning shows the companion's name, four characters longer than the file's, and is
    // centred by that length.
    EXPECT_EQ(TextAt(std::stoi(Centred(name + ".log")), 14, static_cast<int>(name.size()) + 4),
              name + ".log");
    EXPECT_FALSE(dir.Exists("late.txt")) << "nothing is created before the answer";
  }
}

}  // namespace
