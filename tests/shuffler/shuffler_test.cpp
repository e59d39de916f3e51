/*
 * Runs the shuffler against a scripted keyboard, screen and clock, and checks the output it
 * writes, the screen it leaves and the way it ends. The keys of a whole run are queued first, in
 * the order the prompts ask for them, and only then does the run start. Expected orders come from
 * support::Shuffled at the seed the clock gives, backed by a few orders written out in full. A
 * test that runs the whole program more than once puts a new backend in place each time, and sets
 * its clock again where the order or the seed is compared.
 */
#include "shuffler/shuffler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "screenkit/text.h"
#include "support/scripted_backend.h"
#include "support/shuffle_order.h"
#include "support/temp_dir.h"

namespace {

using scripted::AttrAt;
using scripted::ScriptRanDry;
using scripted::TextAt;
using support::TempDir;

// The title screen's first cycle takes 1.8 s of the virtual clock, so a run
// that starts at 12:34:54.98 seeds its pool at 12:34:56.78: seed 944639010.
constexpr screen::TimeOfDay StartTime{12, 34, 54, 98};
// Seconds and hundredths make up the upper half and hours and minutes the lower: 56 * 2^24 + 78 *
// 2^16 + 12 * 2^8 + 34 = 944639010. Another StartTime needs another number here, and other orders
// in the tests that write them out.
constexpr std::uint32_t RunSeed = 944639010u;

// The output for lines read in the order the run's seed gives.
std::string Shuffled(const std::vector<std::string>& lines, std::uint32_t seed = RunSeed) {
  return support::Shuffled(lines, seed);
}

std::vector<std::string> NumberedLines(int count) {
  std::vector<std::string> lines;
  for (int k = 1; k <= count; ++k)
    lines.push_back("line " + std::to_string(k));
  return lines;
}

std::string Joined(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const std::string& line : lines)
    out += line + end;
  return out;
}

std::string Repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += piece;
  return out;
}

class ShufflerTest : public ::testing::Test {
 protected:
  // Acts on the first backend only: a test that replaces it has to set the clock again before it
  // compares an order with RunSeed.
  void SetUp() override { backend.SetTimeOfDay(StartTime); }

  // In the result, `returned` tells whether the function came back to its caller; RunShuffler ends
  // the program from within, so it is false even at exit code 0. A run that wants a key when none
  // is left throws ScriptRanDry.
  scripted::RunResult Run() { return scripted::Run(backend, velkora::RunShuffler); }

  // Keys for a run up to the end of the writing: the title key, which arrives
  // at once and so is taken after the first cycle, then the two file names.
  void TypeNames(const std::string& input, const std::string& output, bool overwrite = false) {
    backend.Type(" ");
    backend.Type(input + "\r");
    backend.Type(output + "\r");
    // Wanted only if the output file exists, since only then does the warning ask; otherwise these
    // keys would be left for a later prompt.
    if (overwrite) backend.Type("o\r");
  }

  // The name of an output file that does not exist yet.
  std::string NewOutput() {
    // An absent file is no error for remove(), so this serves the first case of a loop as well as
    // later ones, where a left-over out.txt would bring up the overwrite warning.
    std::filesystem::remove(dir.Path("out.txt"));
    return dir.Path("out.txt");
  }

  // A whole run on `bytes`, answered through to the exit key.
  scripted::RunResult Shuffle(const std::string& bytes) {
    TypeNames(dir.Write("in.txt", bytes), NewOutput());
    backend.Type(" ");
    return Run();
  }

  // The stop leaves its message on the output dialog's screen, not restored.
  void ExpectEmptyPoolStop(const scripted::RunResult& result) {
    EXPECT_EQ(result.code, 0);
    EXPECT_FALSE(result.returned);
    EXPECT_TRUE(backend.ScriptDone()) << "no key is awaited";
    EXPECT_EQ(TextAt(18, 11, 42), "You Have Gone Through The Entire File !!!!");
    EXPECT_EQ(TextAt(14, 5, 47), "Name of Output File for Stimuli (Include Path)?");
    // The output is created before the pool is found empty, so the stop leaves a file of zero
    // bytes rather than none.
    EXPECT_TRUE(dir.Exists("out.txt"));
    EXPECT_EQ(dir.Read("out.txt"), "");
  }

  scripted::ScriptedBackend backend;
  TempDir dir;
};

// ------------------------------------------------------------ the output

TEST_F(ShufflerTest, WritesEveryLineOnceInTheDrawnOrder) {
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> lines;  // as they are read, in file order
  };
  // Two limits show here: 170 lines are kept, and 255 characters of each. The second counts
  // characters, not bytes: 255 two-byte characters keep 510 bytes, and 254 x with a three-byte
  // character keep 257. CR LF is one line end but LF CR is two, so "c\n\rd" has an empty line
  // between c and d. Text in front of a Ctrl-Z still counts as a line, while a Ctrl-Z right after
  // a line end adds none.
  const Case cases[] = {
      {"one line", "only\r\n", {"only"}},
      {"two one-letter lines", "a\r\nb\r\n", {"a", "b"}},
      {"170 lines", Joined(NumberedLines(170), "\r\n"), NumberedLines(170)},
      {"171 lines", Joined(NumberedLines(171), "\r\n"), NumberedLines(170)},
      {"a 300-character line",
       std::string(300, 'x') + "\r\nshort\r\n",
       {std::string(255, 'x'), "short"}},
      {"300 two-byte characters",
       Repeated("\xC3\xA9", 300) + "\r\nz",
       {Repeated("\xC3\xA9", 255), "z"}},
      {"the 255th character is three bytes long",
       std::string(254, 'x') + "\xE2\x82\xAC\xE2\x82\xAC",
       {std::string(254, 'x') + "\xE2\x82\xAC"}},
      {"no final line end", "a\r\nb\r\nc", {"a", "b", "c"}},
      {"a final empty line", "a\r\nb\r\n\r\n", {"a", "b", ""}},
      {"empty lines anywhere", "\r\n\r\na\r\n", {"", "", "a"}},
      {"LF-only lines", "x\ny\nz\n", {"x", "y", "z"}},
      {"CR-only lines", "x\ry\rz", {"x", "y", "z"}},
      {"mixed line ends", "a\r\n\nb\r\rc\n\rd", {"a", "", "b", "", "c", "", "d"}},
      {"a Ctrl-Z ends the file", "a\r\nb\x1A\r\nc\r\n", {"a", "b"}},
      {"a Ctrl-Z after a line end",
       "a\r\nb\r\n\x1A"
       "c",
       {"a", "b"}},
      {"blanks, tabs and controls stay",
       "  lead\t \r\n\t\x01\x7F \r\n",
       {"  lead\t ", "\t\x01\x7F "}},
      {"bytes that are not UTF-8",
       "caf\xE9\r\n\xFF\xFE\x80\r\n\xC3\r\n\xE2\x82\r\nend\xC3",
       {"caf\xE9", "\xFF\xFE\x80", "\xC3", "\xE2\x82", "end\xC3"}},
      {"a line of code-page-437 box characters",
       "\xC9\xCD\xBB\r\n\xC8\xCD\xBC",
       {"\xC9\xCD\xBB", "\xC8\xCD\xBC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    backend = scripted::ScriptedBackend();
    backend.SetTimeOfDay(StartTime);
    const scripted::RunResult result = Shuffle(c.input);
    EXPECT_EQ(result.code, 0);
    EXPECT_FALSE(result.returned);
    const std::string out = dir.Read("out.txt");
    EXPECT_EQ(out, Shuffled(c.lines));
    // CR LF stands between the lines and not after the last: "a" and "b" give 2 * 1 + 2 = 4 bytes.
    // The subtraction is unsigned, so each case needs at least one line.
    std::size_t size = 2 * (c.lines.size() - 1);
    for (const std::string& line : c.lines)
      size += line.size();
    EXPECT_EQ(out.size(), size);
    EXPECT_EQ(scripted::NotRestored(), "");
  }
}

// Literal orders, so that a mistake shared by the program and support::Shuffled would still show.
TEST_F(ShufflerTest, KnownOrdersAtTheRunSeed) {
  EXPECT_EQ(Shuffle("a\r\nb\r\n").code, 0);
  EXPECT_EQ(dir.Read("out.txt"), "b\r\na");

  backend = scripted::ScriptedBackend();
  backend.SetTimeOfDay(StartTime);
  EXPECT_EQ(Shuffle("one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n").code, 0);
  EXPECT_EQ(dir.Read("out.txt"), "four\r\nthree\r\ntwo\r\nfive\r\none");
}

TEST_F(ShufflerTest, AtMidnightThePoolIsSeededWithZero) {
  backend.SetTimeOfDay({23, 59, 58, 20});  // 00:00:00.00 once the title has gone
  EXPECT_EQ(Shuffle("1\n2\n3\n4\n5\n6\n7\n8\n9\n10").code, 0);
  EXPECT_EQ(dir.Read("out.txt"), "1\r\n2\r\n9\r\n4\r\n5\r\n8\r\n6\r\n3\r\n7\r\n10");
}

// Comes out right only if the input has been read before the output is opened, since opening it
// for writing empties the same file. The 171st line is not kept, so after the run it is gone from
// in.txt too.
TEST_F(ShufflerTest, TheOutputMayBeTheInputFileItself) {
  const std::string input = dir.Write("in.txt", Joined(NumberedLines(171), "\n"));
  TypeNames(input, input, /*overwrite=*/true);
  backend.Type(" ");
  const scripted::RunResult result = Run();
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(dir.Read("in.txt"), Shuffled(NumberedLines(170)));
  EXPECT_EQ(scripted::NotRestored(), "");
}

TEST_F(ShufflerTest, AnExistingOutputFileIsReplacedAfterTheWarning) {
  const std::string input = dir.Write("in.txt", "a\r\nb\r\n");
  const std::string output = dir.Write("out.txt", std::string(1000, 'o'));
  TypeNames(input, output, /*overwrite=*/true);
  backend.Type(" ");
  EXPECT_EQ(Run().code, 0);
  EXPECT_EQ(dir.Read("out.txt"), "b\r\na");
}

// ------------------------------------------------------------ ends

TEST_F(ShufflerTest, TheNormalEndWaitsOnBlueWithTheFileAlreadyClosed) {
  // The folder is new for each test, so out.txt does not exist and no warning asks for a key. The
  // run throws at the exit prompt, which is then still on the screen.
  TypeNames(dir.Write("in.txt", "a\r\nb\r\n"), dir.Path("out.txt"));
  EXPECT_THROW(Run(), ScriptRanDry);  // no key for the exit prompt
  EXPECT_EQ(dir.Read("out.txt"), "b\r\na");
  EXPECT_EQ(TextAt(56, 22, 19), "Hit Any Key to Exit");
}

TEST_F(ShufflerTest, TheExitKeyRestoresTheScreenAndEndsWithZero) {
  const scripted::RunResult result = Shuffle("a\r\nb\r\n");
  EXPECT_EQ(result.code, 0);
  EXPECT_FALSE(result.returned);
  EXPECT_TRUE(result.report.empty());
  EXPECT_EQ(scripted::NotRestored(), "");
}

TEST_F(ShufflerTest, EveryExitAnswerRestoresTheScreenAndWritesNothing) {
  const std::string input = dir.Write("in.txt", "a\r\nb\r\n");
  const std::string existing = dir.Write("keep.txt", "keep");
  struct Case {
    const char* where;
    std::vector<std::string> lines;
  };
  // Each entry is typed with Enter after it. A missing input or an existing output raises a
  // question: n asks for another name, x leaves. Either case of the letter will do, and "xyz"
  // shows that the first one decides.
  const Case cases[] = {
      {"input file", {dir.Path("none"), "x"}},
      {"input file, after a new name", {dir.Path("none"), "n", dir.Path("none2"), "X"}},
      {"output file", {input, existing, "x"}},
      {"output file, after a new name", {input, existing, "N", existing, "xyz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    backend = scripted::ScriptedBackend();
    backend.Type(" ");
    for (const std::string& line : c.lines)
      backend.Type(line + "\r");
    scripted::RunResult result;
    ASSERT_NO_THROW(result = Run());
    EXPECT_EQ(result.code, 0);
    EXPECT_FALSE(result.returned);
    EXPECT_TRUE(backend.ScriptDone());
    EXPECT_EQ(scripted::NotRestored(), "");
    EXPECT_EQ(dir.Read("keep.txt"), "keep");
    EXPECT_EQ(dir.Read("in.txt"), "a\r\nb\r\n");
  }
}

TEST_F(ShufflerTest, AnInputWithoutLinesStopsAtTheEmptyPool) {
  struct Case {
    const char* what;
    std::string input;
  };
  // The literal is split after \x1A because a hex escape takes in every hex digit that follows,
  // and the a of the text is one.
  for (const Case& c : {Case{"empty file", ""}, Case{"Ctrl-Z first",
                                                     "\x1A"
                                                     "a\r\nb\r\n"}}) {
    SCOPED_TRACE(c.what);
    backend = scripted::ScriptedBackend();
    TypeNames(dir.Write("in.txt", c.input), NewOutput());
    ExpectEmptyPoolStop(Run());
  }
}

TEST_F(ShufflerTest, TheEmptyPoolStopEmptiesAConfirmedOutputFile) {
  const std::string output = dir.Write("out.txt", "old contents");
  TypeNames(dir.Write("in.txt", ""), output, /*overwrite=*/true);
  const scripted::RunResult result = Run();
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(dir.Read("out.txt"), "");
  EXPECT_EQ(TextAt(18, 11, 42), "You Have Gone Through The Entire File !!!!");
  EXPECT_EQ(AttrAt(18, 11), 0x17);
}

// ------------------------------------------------------------ the seed

TEST_F(ShufflerTest, AGivenSeedGivesItsOrderWhateverTheClock) {
  const std::vector<std::string> lines = NumberedLines(12);
  for (const screen::TimeOfDay time : {StartTime, screen::TimeOfDay{3, 4, 5, 6}}) {
    backend = scripted::ScriptedBackend();
    backend.SetTimeOfDay(time);
    TypeNames(dir.Write("in.txt", Joined(lines, "\r\n")), NewOutput());
    backend.Type(" ");
    const scripted::RunResult result =
        scripted::Run(backend, [] { velkora::RunShufflerWithSeed(42u); });
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(dir.Read("out.txt"), Shuffled(lines, 42u));
    EXPECT_EQ(result.notices, "seed 42\n") << "the name goes in front once the run has ended";
  }
  // Without this the checks above would say little: neighbouring seeds might give the same order
  // for these lines.
  EXPECT_NE(Shuffled(lines, 42u), Shuffled(lines, 43u));
}

TEST_F(ShufflerTest, EveryEndOnceTheSeedIsSetTellsIt) {
  const std::string input = dir.Write("in.txt", "a\r\nb\r\n");
  const std::string empty = dir.Write("empty.txt", "");
  const std::string told = "seed " + std::to_string(RunSeed) + "\n";
  struct Case {
    const char* end;
    std::vector<std::string> lines;  // after the title key
    bool breakAtEnd;                 // Ctrl-C at the exit prompt; else a key
    int code;
    std::string notices;
  };
  // The seed is told even when a break ends the run with 255, but not when the operator leaves at
  // the output dialog, before it is set. In that last case the input is named as the output too,
  // so the warning appears and takes the x.
  const std::vector<Case> cases = {
      {"the normal end", {input, dir.Path("out.txt")}, false, 0, told},
      {"a break at the exit prompt", {input, dir.Path("out.txt")}, true, 255, told},
      {"the empty-pool stop", {empty, dir.Path("out.txt")}, false, 0, told},
      {"an exit answer before the seed is set", {input, input, "x"}, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    // A case that ran before may have left out.txt behind, and these keys hold no answer to the
    // overwrite warning.
    std::filesystem::remove(dir.Path("out.txt"));
    backend = scripted::ScriptedBackend();
    backend.SetTimeOfDay(StartTime);
    backend.Type(" ");
    for (const std::string& line : c.lines)
      backend.Type(line + "\r");
    if (c.breakAtEnd) {
      backend.Break();
    } else {
      // Taken only at the exit prompt. The empty-pool stop and the exit answer end without reading
      // it, so ScriptDone is not checked here.
      backend.Type(" ");
    }
    const scripted::RunResult result = Run();
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.notices, c.notices);
  }
}

// ------------------------------------------------------------ reading

TEST_F(ShufflerTest, ReadingLeavesReadIndexOneAfterTheLastLine) {
  struct Case {
    std::string input;
    int readIndex;
  };
  // ReadIndex ends at the next free place of a table filled from 1, which is 1 + min(lines, 170):
  // 3 for "a\r\n\r\n", whose second line is empty, and 171 for 170 lines as well as for 200.
  for (const Case& c : {Case{"", 1}, Case{"\x1A", 1}, Case{"a", 2}, Case{"a\r\n", 2},
                        Case{"a\r\n\r\n", 3}, Case{Joined(NumberedLines(170), "\r"), 171},
                        Case{Joined(NumberedLines(200), "\r\n"), 171}}) {
    auto state = std::make_unique<velkora::ShufflerState>();
    state->InputName = text::FromUtf8(dir.Write("in.txt", c.input));
    const scripted::RunResult result =
        scripted::Run(backend, [&] { velkora::ReadInputLines(*state); });
    EXPECT_TRUE(result.returned);
    EXPECT_EQ(state->ReadIndex, c.readIndex);
  }
  auto state = std::make_unique<velkora::ShufflerState>();
  state->InputName = text::FromUtf8(dir.Write("in.txt", Joined(NumberedLines(171), "\r\n")));
  scripted::Run(backend, [&] { velkora::ReadInputLines(*state); });
  EXPECT_EQ(state->LineTable[1], "line 1");
  EXPECT_EQ(state->LineTable[170], "line 170");
}

TEST_F(ShufflerTest, AnInputThatCannotBeReadEndsWithTheRunTimeReport) {
  auto state = std::make_unique<velkora::ShufflerState>();
  state->InputName = text::FromUtf8(dir.Path("gone.txt"));
  const scripted::RunResult result =
      scripted::Run(backend, [&] { velkora::ReadInputLines(*state); });
  EXPECT_EQ(result.code, 2);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test;
  // what follows "at " is left open.
  EXPECT_EQ(result.report.rfind("Runtime error 002 at ", 0), 0u);
}

}  // namespace
