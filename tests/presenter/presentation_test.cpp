/*
 * Runs the whole presentation on scripted keys, each time giving an exit answer at a different
 * set-up question. Such a run must end with code 0, put the screen back and leave the data files
 * alone.
 */
#include "presenter/presentation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scripted_backend.h"
#include "support/temp_dir.h"

namespace {

using support::TempDir;

class PresentationTest : public ::testing::Test {
 protected:
  scripted::RunResult Run() { return scripted::Run(backend, quorvel::RunPresentation); }

  scripted::ScriptedBackend backend;
  TempDir dir;
};

TEST_F(PresentationTest, EveryExitAnswerRestoresTheScreen) {
  const std::string stimuli = dir.Write("stimuli.txt", "a\r\nb\r\n");
  const std::string square = dir.Write("square.txt", "1 2\r\n2 1\r\n");
  const std::string data = dir.Write("data.txt", "keep");
  struct Case {
    const char* where;
    std::vector<std::string> lines;
  };
  // Each list ends on its exit answer. A missing input file, or a data file that exists, first
  // brings a further question, and that one takes the x.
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
    // Keys left over would mean that the run ended at an earlier question.
    EXPECT_TRUE(backend.ScriptDone());
    EXPECT_EQ(scripted::NotRestored(), "");
  }
  EXPECT_EQ(dir.Read("data.txt"), "keep");
  EXPECT_FALSE(dir.Exists("new.txt")) << "nothing is created before the trials";
}

}  // namespace
