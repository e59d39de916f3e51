#include "screenkit/dialogs.h"

#include <sys/stat.h>
#include <unistd.h>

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

class DialogsTest : public ::testing::Test {
 protected:
  scripted::RunResult AskInput() {
    return scripted::Run(backend, [this] {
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
  backend.Type("\r").Type("q");
  EXPECT_THROW(AskInput(), scripted::ScriptRanDry);
  EXPECT_EQ(TextAt(11, 17, 59), std::string(59, ' '));
  EXPECT_EQ(TextAt(33, 19, 14), "Does Not Exist");
}

TEST_F(DialogsTest, LongNamesAreCutToFortyCharacters) {
  const std::string name40 = dir.Path(std::string(40 - dir.path().size() - 1, 'n'));
  ASSERT_EQ(name40.size(), 40u);
  backend.Type(name40 + "EXTRA\r").Type("q");
  EXPECT_THROW(AskInput(), scripted::ScriptRanDry);
  EXPECT_EQ(TextAt(20, 17, 40), name40);
  // The 40 characters fill columns 32 to 71, so the echo went on to the last
  // row, and Enter scrolled the prompt box's interior up by one row.
  EXPECT_EQ(TextAt(13, 4, 53), text::ToUtf8(StimulusPrompt));
  EXPECT_EQ(TextAt(32, 6, 40), name40);
}

TEST_F(DialogsTest, ExistenceTest) {
  const std::string plain = dir.Write("plain", "x");
  const std::string readOnly = dir.Write("readonly", "x");
  ::chmod(readOnly.c_str(), 0444);
  ::mkdir(dir.Path("folder").c_str(), 0755);
  ::mkfifo(dir.Path("fifo").c_str(), 0644);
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
  EXPECT_FALSE(dir.Exists("data.txt")) << "the dialog creates nothing";
}

TEST_F(DialogsTest, OutputFileRefusesAnEmptyName) {
  const std::string name = dir.Path("data.txt");
  backend.Type("\r").Type(name + "\r");
  AskOutput();
  EXPECT_EQ(answer, name);
}

TEST_F(DialogsTest, ExistingOutputFileAnswers) {
  const std::string old = dir.Write("old.txt", "old");
  const std::string fresh = dir.Path("new.txt");
  {
    SCOPED_TRACE("O accepts the name on a blank blue screen");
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

}  // namespace
