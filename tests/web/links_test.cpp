/*
 * Checks the way of a signed link from the key to the request that comes back. LinkPath encodes an
 * id and appends its signature, ParseTarget splits and decodes the path, SignedPath takes the id
 * and signature out of the segments, and Verify compares them under the key. The key comes from a
 * file that LoadOrMakeKey makes on first use and RotateKey replaces.
 */
#include "web/links.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/temp_dir.h"

namespace {

TEST(PercentDecode, DecodesEscapesAndRefusesWhatWouldChangeThePath) {
  struct Case {
    std::string text;
    bool slashes;
    std::optional<std::string> decoded;
  };
  // A plus stays a plus. The flag lets an encoded slash through but not an encoded zero byte, and
  // "%%41" is refused because "%4" is no pair of hex digits.
  const Case cases[] = {
      {"S1", false, "S1"},
      {"a%20b+c", false, "a b+c"},
      {"%C3%A9t%c3%a9", false, "\xc3\xa9t\xc3\xa9"},
      {"a%2Fb", false, std::nullopt},
      {"a%2fb", true, "a/b"},
      {"a%00b", true, std::nullopt},
      {"a%", false, std::nullopt},
      {"a%4", false, std::nullopt},
      {"a%G0", false, std::nullopt},
      {"%%41", false, std::nullopt},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(links::PercentDecode(c.text, c.slashes), c.decoded) << c.text;
  }
  // What the links encode reads back as it was.
  const std::string id = "Ünïcode id/1 %";
  // Slashes are allowed here because the id itself holds one.
  EXPECT_EQ(links::PercentDecode(links::PercentEncode(id), true), id);
}

TEST(ParseTarget, TakesPlainPathsAndRefusesDotsEmptySegmentsAndEncodedSlashes) {
  struct Case {
    std::string target;
    std::vector<std::string> segments;  // empty with ok false: refused
    bool ok;
  };
  // Dots are refused plain or as %2e, and a broken escape in the query refuses the whole target,
  // even when its path is good.
  const Case cases[] = {
      {"/", {}, true},
      {"/s/S1/abc", {"s", "S1", "abc"}, true},
      {"/s/S%201/abc?x=1", {"s", "S 1", "abc"}, true},
      {"/page/../key", {}, false},
      {"/page/%2e%2e/key", {}, false},
      {"/page/./app.js", {}, false},
      {"/page//app.js", {}, false},
      {"/page/", {}, false},
      {"/page%2Fapp.js", {}, false},
      {"page/app.js", {}, false},
      {"", {}, false},
      {"/a?%zz=1", {}, false},
  };
  for (const Case& c : cases) {
    const auto target = links::ParseTarget(c.target);
    ASSERT_EQ(target.has_value(), c.ok) << c.target;
    if (target) {
      EXPECT_EQ(target->segments, c.segments) << c.target;
    }
  }
  // Unlike in a path segment, an encoded slash is accepted in a query value. A name without "="
  // has an empty value; in "=y" the y is a value, so no parameter is called y.
  const auto query = links::ParseTarget("/join?PROLIFIC_PID=ab%2Fc&x&=y");
  ASSERT_TRUE(query);
  EXPECT_EQ(links::QueryValue(*query, "PROLIFIC_PID"), std::optional<std::string>("ab/c"));
  EXPECT_EQ(links::QueryValue(*query, "x"), std::optional<std::string>(""));
  EXPECT_EQ(links::QueryValue(*query, "y"), std::nullopt);
}

// RFC 4231, test case 2: the HMAC-SHA256 of a known key and text.
TEST(Signatures, AreHmacSha256AndOnlyTheirOwnIdsVerify) {
  EXPECT_EQ(links::Sign("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  const std::string key(64, 'k');
  const std::string signature = links::Sign(key, "S1");
  EXPECT_TRUE(links::Verify(key, "S1", signature));
  EXPECT_FALSE(links::Verify(key, "S2", signature));
  EXPECT_FALSE(links::Verify(std::string(64, 'j'), "S1", signature));
  EXPECT_FALSE(links::Verify(key, "S1", signature.substr(0, 63)));
  EXPECT_EQ(links::LinkPath(key, "a b"), "/s/a%20b/" + links::Sign(key, "a b"));

  // The signature is made over the plain id "a b", not over "a%20b", so Verify needs the decoded
  // id that SignedPath returns.
  const auto target = links::ParseTarget(links::LinkPath(key, "a b"));
  ASSERT_TRUE(target);
  const auto link = links::SignedPath(*target, "s");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->id, "a b");
  EXPECT_TRUE(links::Verify(key, link->id, link->signature));
  EXPECT_FALSE(links::SignedPath(*target, "ws"));
}

// The secret is made once, readable by the group only, and stays; a new
// one replaces it whole.
TEST(KeyFile, IsMadeOnceWithItsModeAndRotatedWhole) {
  support::TempDir dir;
  const std::string folder = dir.Path("data");
  std::string failure;
  const std::string key = links::LoadOrMakeKey(folder, failure);
  ASSERT_EQ(key.size(), 64u) << failure;
  struct stat info {};
  ASSERT_EQ(::stat((folder + "/.quorvel-web.key").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // The second call must read the file back: a newly made key would differ.
  EXPECT_EQ(links::LoadOrMakeKey(folder, failure), key);

  const std::string rotated = links::RotateKey(folder, failure);
  ASSERT_EQ(rotated.size(), 64u) << failure;
  EXPECT_NE(rotated, key);
  EXPECT_EQ(links::LoadOrMakeKey(folder, failure), rotated);
  ASSERT_EQ(::stat((folder + "/.quorvel-web.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(support::FolderContents(folder).size(), 1u) << "nothing left beside the key";

  // A file that holds no key gives an empty string and a reason, not a fresh key.
  dir.Write("data/.quorvel-web.key", "not a key\n");
  EXPECT_EQ(links::LoadOrMakeKey(folder, failure), "");
  EXPECT_NE(failure.find("is not a key file"), std::string::npos) << failure;
}

}  // namespace
