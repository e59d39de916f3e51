#include "presenter/filefacts.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "screenkit/textio/reader.h"
#include "screenkit/text.h"
#include "support/temp_dir.h"

namespace {

using support::TempDir;

constexpr std::string_view Bytes = "first\r\nsecond\r\n\x1a" "after the Ctrl-Z";
// sha256sum of Bytes.
constexpr std::string_view BytesSha256 =
    "882a2b5cb96968577e1f9b2eb9c0054046d70ba760e5e7f3fef20ba911718874";

// The facts name the whole file as the run read it: what it read, and the
// rest read on past where it stopped (a Ctrl-Z, the line it needed), through
// the same descriptor, so that a file put in the name's place meanwhile is
// not the one named.
TEST(FileWatch, NamesTheWholeFileTheRunReadThroughOneDescriptor) {
  struct Case {
    const char* what;
    int linesRead;
  };
  const Case cases[] = {{"nothing read yet", 0}, {"the first line read", 1}, {"up to the Ctrl-Z", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.Write("stimuli.txt", Bytes);
    textio::TextFile file;
    quorvel::FileWatch watch(file);
    textio::OpenForReading(file, text::FromUtf8(path));
    for (int line = 0; line < c.linesRead; ++line)
      textio::ReadLineBounded(file, 19);
    dir.Write("other.txt", "another file altogether");
    std::filesystem::rename(dir.Path("other.txt"), path);
    const quorvel::FileFacts facts = watch.Finish();
    EXPECT_TRUE(facts.known);
    EXPECT_EQ(facts.size, Bytes.size());
    EXPECT_EQ(facts.sha256, BytesSha256);
    EXPECT_TRUE(textio::AtEndOfFile(file));
  }
}

// Blocks are hashed as read, across the block boundaries of the reading.
TEST(FileWatch, HashesAFileOfManyBlocks) {
  TempDir dir;
  const std::string path = dir.Write("big.txt", std::string(200000, 'x') + "\r\n");
  textio::TextFile file;
  quorvel::FileWatch watch(file);
  textio::OpenForReading(file, text::FromUtf8(path));
  textio::ReadLineBounded(file, 19);
  const quorvel::FileFacts facts = watch.Finish();
  EXPECT_EQ(facts.size, 200002u);
  EXPECT_EQ(facts.sha256, "0b275ee6ac2cf82899226aafbb1fb47a9c88bf3ec709e63a6ab03603a03d735c");
}

// The digests of FIPS 180-4's examples, the bytes given in pieces or at once.
TEST(Sha256, GivesTheDigestOfTheBytesHoweverTheyArePieced) {
  EXPECT_EQ(quorvel::Sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(quorvel::Sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  quorvel::Sha256 pieces;
  pieces.Update("a");
  pieces.Update("");
  pieces.Update("bc");
  EXPECT_EQ(pieces.HexDigest(), quorvel::Sha256Hex("abc"));
}

// A pipe may never end: nothing is read on, and nothing is known.
TEST(FileWatch, KnowsNothingOfWhatIsNotARegularFile) {
  TempDir dir;
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  textio::TextFile file;
  quorvel::FileWatch watch(file);
  textio::OpenForReading(file, text::FromUtf8(fifo));
  EXPECT_TRUE(textio::AtEndOfFile(file));
  EXPECT_FALSE(watch.Finish().known);
}

}  // namespace
