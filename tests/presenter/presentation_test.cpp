#include "presenter/presentation.h"

#include <gtest/gtest.h>

#include "screenkit/text.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"

namespace {

using scripted::ScriptRanDry;
using scripted::TextAt;
using support::TempDir;

class PresentationTest : public ::testing::Test {
 protected:
  scripted::RunResult Run() { return scripted::Run(backend, quorvel::RunPresentation); }

  // The name row of the red "Does Not Exist" box.
  static std::string MissingName() { return TextAt(11, 17, 59); }

  static std::string Centred(const std::string& name) {
    const auto length = text::FromUtf8(name).size();
    const std::size_t before = (60 - length) / 2 - 1;
    return std::string(before, ' ') + name + std::string(59 - before - length, ' ');
  }

  scripted::ScriptedBackend backend;
  TempDir dir;
};

TEST_F(PresentationTest, ABreakDuringTheTitleIsActedOnWhenTheNextRowIsWritten) {
  backend.At(100, 3);
  EXPECT_EQ(Run().code, 255);
  EXPECT_EQ(TextAt(35, 11, 12), "3  1  4  2^C");
}

TEST_F(PresentationTest, TitleNoticesAKeyOnlyAtTheEndOfACycleAndConsumesIt) {
  backend.At(500, U'k').Type("\r");
  EXPECT_THROW(Run(), ScriptRanDry);
  EXPECT_EQ(backend.Clock(), 1200);
  EXPECT_EQ(MissingName(), std::string(59, ' ')) << "the key does not reach the dialog";

  backend.At(1300, U'k').Type("\r");
  EXPECT_THROW(Run(), ScriptRanDry);
  EXPECT_EQ(backend.Clock(), 2400);
}

TEST_F(PresentationTest, KeysBeyondTheFirstReachTheFirstDialog) {
  backend.At(100, U'a').At(100, U'b').Type("\r");
  EXPECT_THROW(Run(), ScriptRanDry);
  EXPECT_EQ(MissingName(), Centred("b"));
}

TEST_F(PresentationTest, ACursorKeyEndsTheTitleWithoutReachingTheDialog) {
  backend.Special(72).Type("\r");
  EXPECT_THROW(Run(), ScriptRanDry);
  EXPECT_EQ(MissingName(), std::string(59, ' '));
}

TEST_F(PresentationTest, EveryExitAnswerRestoresTheScreen) {
  const std::string stimuli = dir.Write("stimuli.txt", "a\r\nb\r\n");
  const std::string square = dir.Write("square.txt", "1 2\r\n2 1\r\n");
  const std::string data = dir.Write("data.txt", "keep");
  struct Case {
    const char* where;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"stimulus file", {dir.Path("none"), "x"}},
      {"square file", {stimuli, dir.Path("none"), "X"}},
      {"square line", {stimuli, square, "0"}},
      {"data file", {stimuli, square, "1", data, "x"}},
      {"response kind", {stimuli, square, "2", dir.Path("new.txt"), "xyz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    backend.Type(" ");
    for (const std::string& line : c.lines)
      backend.Type(line + "\r");
    const scripted::RunResult result = Run();
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(backend.ScriptDone());
    EXPECT_EQ(scripted::NotRestored(), "");
  }
  EXPECT_EQ(dir.Read("data.txt"), "keep");
  EXPECT_FALSE(dir.Exists("new.txt")) << "nothing is created before the trials";
}

}  // namespace
