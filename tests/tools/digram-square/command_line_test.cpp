// Runs the real program: arguments, what it writes where, and its exit codes.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "squares/digram_square.h"
#include "squares/square_files.h"
#include "support/temp_dir.h"

namespace digramsquare {
namespace {

using support::TempDir;

// The code stays -1 when the pipe could not be opened or the shell did not exit normally, so it
// cannot be mistaken for a real exit code.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of any text. A single quote inside closes the quotes, stands escaped and
// opens them again: it's becomes 'it'\''s'. An empty word becomes '', so an empty argument still
// reaches the program.
std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (const char c : word)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// googletest builds a new fixture for each test, so no test sees the files of another.
class CommandLine : public ::testing::Test {
 protected:
  // Runs the program through the shell and waits for it. popen gives only one stream, so standard
  // error goes to a file named "stderr" in the test's folder, which each run overwrites. Input
  // comes from /dev/null, so a program that reads it meets the end at once instead of hanging.
  Outcome Start(const std::vector<std::string>& args) {
    std::string command = Quoted(DIGRAM_SQUARE_PROGRAM);
    for (const std::string& arg : args)
      command += " " + Quoted(arg);
    const std::string errPath = dir.Path("stderr");
    command += " 2>" + Quoted(errPath) + " </dev/null";
    Outcome run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> chunk{};
    std::size_t got = 0;
    // Read to the end before pclose, or a program with more output than the pipe holds could not
    // finish writing.
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
      run.out.append(chunk.data(), got);
    const int status = ::pclose(pipe);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose has waited, when the messages are complete.
    run.err = dir.Read("stderr");
    return run;
  }

  TempDir dir;
};

TEST_F(CommandLine, BadArgumentsGiveOneLineNamingHelpAndExitCode2) {
  // 0 and 86 lie just outside the sizes 1 to 85, and 18446744073709551616 is 2^64, one more than
  // an unsigned 64-bit seed can hold. In the last case "--" ends the options, so "-o", "f" and "6"
  // are three plain arguments.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"0"},
      {"86"},
      {"-3"},
      {"six"},
      {"6.0"},
      {"6", "7"},
      {"--seed"},
      {"6", "--seed", "-1"},
      {"6", "--seed", "18446744073709551616"},
      {"--bogus", "6"},
      {"6", "-o"},
      {"6", "-o", ""},
      {"6", "-o", "a", "-o", "b"},
      {"6", "--force"},
      {"--check"},
      {"--check", "f", "6", "7"},
      {"--check", "f", "0"},
      {"--check", "f", "--seed", "1"},
      {"--check", "f", "-o", "g"},
      {"--check=f", "--check=g"},
      {"6", "--force=yes"},
      {"--", "-o", "f", "6"},
  };
  for (const auto& args : cases) {
    // The brackets let an empty argument show up as [] in a failure message.
    std::string shown;
    for (const auto& a : args)
      shown += "[" + a + "] ";
    SCOPED_TRACE(shown);
    const Outcome run = Start(args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("digram-square: ")) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    // The first line break is also the last byte, so the message is exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
}

TEST_F(CommandLine, HelpAndVersionGoToStandardOutput) {
  const Outcome help = Start({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: digram-square [-o FILE")) << help.out;
  EXPECT_EQ(help.err, "");
  // Even beside a valid size, --version prints only the version and no square.
  const Outcome version = Start({"6", "--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, std::string("digram-square ") + DIGRAM_SQUARE_VERSION + "\n");
}

TEST_F(CommandLine, WritesTheSquareToStandardOutput) {
  const Outcome plain = Start({"7"});
  EXPECT_EQ(plain.code, 0);
  // The expected text comes from the same functions called directly, so this test is about passing
  // arguments and output through, not about whether the square is right.
  EXPECT_EQ(plain.out, FormatSquare(BuildSquare(7)));
  EXPECT_EQ(plain.err, "");
  const Outcome seeded = Start({"--seed", "99", "7"});
  EXPECT_EQ(seeded.code, 0);
  EXPECT_EQ(seeded.out, FormatSquare(Relabel(BuildSquare(7), 99)));
}

// Every spelling the conventions allow writes the same square to standard output.
TEST_F(CommandLine, TakesOptionsInEveryConventionalForm) {
  // All forms must give this one text: "--se" is a shortened --seed, "-" as the file means
  // standard output, and "-o-" has its value attached.
  const std::string expected = FormatSquare(Relabel(BuildSquare(7), 5));
  const std::vector<std::vector<std::string>> forms = {
      {"--seed=5", "7"},
      {"7", "--seed", "5"},
      {"--se=5", "--", "7"},
      {"-o", "-", "--seed=5", "7"},
      {"--output=-", "--seed=5", "7"},
      {"-o-", "7", "--seed=5"},
  };
  for (const auto& args : forms) {
    std::string shown;
    for (const auto& a : args)
      shown += "[" + a + "] ";
    SCOPED_TRACE(shown);
    const Outcome run = Start(args);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
  }
  // The program inherits the test's working directory, so a file named "-" would appear there.
  EXPECT_FALSE(std::filesystem::exists("-")) << "-o - wrote a file named -";
}

TEST_F(CommandLine, RefusesAFolderAsOutputBeforeWritingAnything) {
  const std::string folder = dir.Path("folder");
  std::filesystem::create_directory(folder);
  // --force allows replacing a file, but a folder is refused with the same message either way.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"6", "-o", folder}, {"6", "-o", folder, "--force"}}) {
    const Outcome run = Start(args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "digram-square: " + folder + " is a folder, not a file\n");
  }
  // No temporary file may be left inside the folder either.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(CommandLine, WritesAFileButOverwritesOnlyWithForce) {
  const std::string path = dir.Path("square.txt");
  EXPECT_EQ(Start({"-o", path, "6"}).code, 0);
  EXPECT_EQ(dir.Read("square.txt"), FormatSquare(BuildSquare(6)));

  // The size differs from that of the first run, so a wrongly replaced file would show in the
  // comparison below.
  const Outcome refused = Start({"8", "-o", path});
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find(path), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
  EXPECT_EQ(dir.Read("square.txt"), FormatSquare(BuildSquare(6)));

  EXPECT_EQ(Start({"8", "-o", path, "--force"}).code, 0);
  EXPECT_EQ(dir.Read("square.txt"), FormatSquare(BuildSquare(8)));

  // A missing parent folder is an error that names the path.
  const Outcome nowhere = Start({"8", "-o", dir.Path("no-folder/square.txt")});
  EXPECT_EQ(nowhere.code, 2);
  EXPECT_NE(nowhere.err.find("no-folder/square.txt"), std::string::npos) << nowhere.err;
}

// A write that fails part of the way (here at the file-size limit) leaves the
// square that --force was to replace whole, and nothing beside it.
TEST_F(CommandLine, AFailedWriteLeavesTheOldSquareWholeAndNoHalfSquare) {
  const std::string path = dir.Path("square.txt");
  ASSERT_EQ(Start({"-o", path, "6"}).code, 0);
  // Run by bash, whose ulimit -f counts blocks of 1024 bytes, so files stop at 4096. Size 85 is
  // far beyond that: 85 lines of 85 numbers with separators already take over 14,000 bytes. The
  // command is quoted a second time when it is passed to bash -c.
  const std::string command = "ulimit -f 4; " + Quoted(DIGRAM_SQUARE_PROGRAM) + " 85 -o " +
                              Quoted(path) + " --force 2>" + Quoted(dir.Path("err"));
  const int status = std::system(("bash -c " + Quoted(command)).c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "killed by the size limit";
  // Crossing the limit raises SIGXFSZ, which by default kills the process. Code 2 shows that the
  // program lived on to report the failed write.
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(dir.Read("err"), "digram-square: cannot write " + path + ": file size limit\n");
  EXPECT_EQ(dir.Read("square.txt"), FormatSquare(BuildSquare(6)));

  // A new square cut short is removed: half a square is never left to be
  // taken for a whole one.
  const std::string fresh = dir.Path("fresh.txt");
  // Without --force, as there is no file at this path yet.
  const std::string again = "ulimit -f 4; " + Quoted(DIGRAM_SQUARE_PROGRAM) + " 85 -o " +
                            Quoted(fresh) + " 2>" + Quoted(dir.Path("err"));
  const int freshStatus = std::system(("bash -c " + Quoted(again)).c_str());
  ASSERT_TRUE(WIFEXITED(freshStatus)) << "killed by the size limit";
  EXPECT_EQ(WEXITSTATUS(freshStatus), 2);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives its entries in no fixed order.
  std::sort(names.begin(), names.end());
  // "err" comes from the two bash commands and "stderr" from Start. Listing the whole folder also
  // catches a leftover temporary file under any name.
  EXPECT_EQ(names, (std::vector<std::string>{"err", "square.txt", "stderr"}));
}

TEST_F(CommandLine, CheckExitsWith0WhenBalancedAnd1WhenNot) {
  const std::string good = dir.Path("good.txt");
  ASSERT_EQ(Start({"--seed", "5", "-o", good, "9"}).code, 0);
  const Outcome balanced = Start({"--check", good});
  EXPECT_EQ(balanced.code, 0);
  EXPECT_EQ(balanced.out,
            good + ": 9 stimuli; square of 18 lines, each usable; digram-balanced and Latin\n");
  // Naming the size that the file really has changes nothing.
  EXPECT_EQ(Start({"--check", good, "9"}).code, 0);

  // One stimulus: its square is written, and checked against the N given.
  const std::string one = dir.Path("one.txt");
  ASSERT_EQ(Start({"-o", one, "1"}).code, 0);
  // The smallest size still gives two lines, each ended by CR LF.
  EXPECT_EQ(dir.Read("one.txt"), "1\r\n1\r\n");
  const Outcome single = Start({"--check", one, "1"});
  EXPECT_EQ(single.code, 0) << single.err;
  EXPECT_EQ(single.out,
            one + ": 1 stimulus; square of 2 lines, each usable; digram-balanced and Latin\n");

  const std::string swapped =
      dir.Write("swapped.txt", "1 2 4 3\r\n2 1 3 4\r\n3 4 2 1\r\n4 1 3 2\r\n");
  const Outcome unbalanced = Start({"--check", swapped});
  EXPECT_EQ(unbalanced.code, 1);
  EXPECT_NE(unbalanced.out.find(swapped +
                                ": error: 2 then 1 follows 2 times (lines 2, 3), expected once\n"),
            std::string::npos)
      << unbalanced.out;
  // Findings about a readable square are results and go to standard output.
  EXPECT_EQ(unbalanced.err, "");

  const std::string repeated =
      dir.Write("repeated.txt", "1 2 4 3\r\n2 3 1 4\r\n3 4 4 1\r\n4 1 3 2\r\n");
  const Outcome defect = Start({"--check", repeated, "4"});
  EXPECT_EQ(defect.code, 1);
  EXPECT_TRUE(defect.out.starts_with(repeated + ":3: error: stands more than once: 4\n"))
      << defect.out;

  const std::string token =
      dir.Write("token.txt", "1 2 4 3\r\n2 3 one 4\r\n3 4 2 1\r\n4 1 3 2\r\n");
  const Outcome bad = Start({"--check", token});
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(bad.out.starts_with(token + ":2: error: token 3 is not an integer\n")) << bad.out;

  // Every pair follows once, but column 2 reads 2, 1, 1, 2, 1, 3.
  const std::string lab = dir.Write("lab.txt", testfiles::NotLatin);
  // Balance alone does not earn exit code 0: the square must be Latin too. The first error opens
  // the output and the summary closes it.
  const Outcome notLatin = Start({"--check=" + lab});
  EXPECT_EQ(notLatin.code, 1);
  EXPECT_TRUE(notLatin.out.starts_with(
      lab + ": error: column 2: 1 stands 3 times (lines 2, 3, 5), expected once\n"))
      << notLatin.out;
  EXPECT_TRUE(notLatin.out.ends_with(
      lab + ": 6 stimuli; square of 6 lines, each usable; digram-balanced, not Latin; 16 errors\n"))
      << notLatin.out;
}

// Code 2 means that nothing could be checked, as opposed to 1 for a square that was read and found
// wrong.
TEST_F(CommandLine, CheckExitsWith2ForAFileItCannotRead) {
  const std::string absent = dir.Path("absent.txt");
  const Outcome missing = Start({"--check", absent});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "digram-square: " + absent + ": no such file\n");

  // The empty name makes the test's folder itself the argument.
  const Outcome folder = Start({"--check", dir.Path("")});
  EXPECT_EQ(folder.code, 2);
  EXPECT_NE(folder.err.find("is a folder"), std::string::npos) << folder.err;
}

}  // namespace
}  // namespace digramsquare
