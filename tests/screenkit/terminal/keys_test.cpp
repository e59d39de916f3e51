#include "screenkit/terminal/keys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

using terminal::KeyDecoder;
using Keys = std::vector<char32_t>;

// The decoder's clock counts nanoseconds.
constexpr std::int64_t Ms = 1'000'000;

Keys TakeAll(KeyDecoder& decoder) {
  Keys keys;
  while (decoder.HasKey())
    keys.push_back(decoder.TakeKey());
  return keys;
}

// Feeds `bytes` at once, then lets the escape wait run out.
Keys DecodeWhole(std::string_view bytes) {
  KeyDecoder decoder;
  decoder.Feed(bytes, 0);
  decoder.Expire(1000 * Ms);
  return TakeAll(decoder);
}

// Feeds `bytes` one at a time, a millisecond apart (well inside the escape
// wait), as a slow connection delivers them.
Keys DecodeBytewise(std::string_view bytes) {
  KeyDecoder decoder;
  std::int64_t now = 0;
  for (char b : bytes)
    decoder.Feed(std::string_view(&b, 1), now += Ms);
  decoder.Expire(now + 1000 * Ms);
  return TakeAll(decoder);
}

struct KeyCase {
  const char* name;
  std::string bytes;
  Keys keys;
};

// Parameters print as their case names, in test names and failures alike.
std::string Name(const KeyCase& c) {
  return c.name;
}
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << Name(c);
}

const KeyCase keyCases[] = {
    {"CsiUp", "\x1b[A", {0, 72}},
    {"CsiDown", "\x1b[B", {0, 80}},
    {"CsiRight", "\x1b[C", {0, 77}},
    {"CsiLeft", "\x1b[D", {0, 75}},
    {"CsiHome", "\x1b[H", {0, 71}},
    {"CsiEnd", "\x1b[F", {0, 79}},
    {"Ss3Up", "\x1bOA", {0, 72}},
    {"Ss3Left", "\x1bOD", {0, 75}},
    {"Ss3Home", "\x1bOH", {0, 71}},
    {"Ss3End", "\x1bOF", {0, 79}},
    {"TildeHome", "\x1b[1~", {0, 71}},
    {"TildeInsert", "\x1b[2~", {0, 82}},
    {"TildeDelete", "\x1b[3~", {0, 83}},
    {"TildeEnd", "\x1b[4~", {0, 79}},
    {"TildePageUp", "\x1b[5~", {0, 73}},
    {"TildePageDown", "\x1b[6~", {0, 81}},
    {"RxvtHome", "\x1b[7~", {0, 71}},
    {"RxvtEnd", "\x1b[8~", {0, 79}},
    {"Ss3F1", "\x1bOP", {0, 59}},
    {"Ss3F4", "\x1bOS", {0, 62}},
    {"TildeF1", "\x1b[11~", {0, 59}},
    {"TildeF5", "\x1b[15~", {0, 63}},
    {"TildeF6", "\x1b[17~", {0, 64}},
    {"TildeF10", "\x1b[21~", {0, 68}},
    {"TildeF11", "\x1b[23~", {0, 133}},
    {"TildeF12", "\x1b[24~", {0, 134}},
    {"ConsoleF1", "\x1b[[A", {0, 59}},
    {"ConsoleF5", "\x1b[[E", {0, 63}},
    {"CtrlUp", "\x1b[1;5A", {0, 72}},
    {"ShiftDelete", "\x1b[3;2~", {0, 83}},
    {"ShiftF1", "\x1b[1;2P", {0, 59}},
    {"Ss3ModifiedF2", "\x1bO5Q", {0, 60}},
    {"ShiftTab", "\x1b[Z", {0, 15}},
    {"UnknownTildeIgnored", "\x1b[99~x", {'x'}},
    {"PasteMarkerIgnored", "\x1b[200~a", {'a'}},
    {"DeviceReportIgnored", "\x1b[?1;2cb", {'b'}},
    {"KeyAfterSequence", "\x1b[Aq", {0, 72, 'q'}},
    {"TwoSequences", "\x1b[B\x1bOP", {0, 80, 0, 59}},
    {"EscapeThenSequence", "\x1b\x1b[A", {27, 0, 72}},
    {"AltLetterIgnored", "\x1bxq", {'q'}},
    {"AltDigitIgnored",
     "\x1b"
     "1q",
     {'q'}},
    {"AltAccentedLetterIgnored", "\x1b\xc3\xa9q", {'q'}},
    {"EscapeThenEnter", "\x1b\r", {27, 13}},
    {"EscapeThenBreak", "\x1b\x03", {27, 3}},
    {"LoneEscape", "\x1b", {27}},
    {"CutOffSequenceDropped", "\x1b[1;", {}},
    {"SequenceBrokenByControl", "\x1b[1\x01", {1}},
    {"SequenceRestarted", "\x1b[\x1b[B", {0, 80}},
    {"PlainText", "Ab1 ", {'A', 'b', '1', ' '}},
    {"Enter", "\r", {13}},
    {"DeleteIsBackspace", "\x7f", {8}},
    {"BackspaceStays", "\b", {8}},
    {"NulDropped", std::string("a\0b", 3), {'a', 'b'}},
    {"TwoByteUtf8", "\xc3\xa9", {0xE9}},
    {"ThreeByteUtf8", "\xe2\x82\xac", {0x20AC}},
    {"FourByteUtf8", "\xf0\x9f\x98\x80", {0x1F600}},
    {"InvalidByteIsCp437", "\x82", {0xE9}},
    {"ByteFFIsCp437", "\xff", {0xA0}},
    {"CutUtf8IsCp437", "\xc3(", {0x251C, '('}},
    {"LoneLeadByteIsCp437", "\xe2", {0x0393}},
    // The kitty protocol's reports (flags 1|2|8), in every prompt alike:
    // presses as the keys they stand for, repeats and releases nothing.
    {"KittyPress", "\x1b[102u", {'f'}},
    {"KittyPressNamed", "\x1b[102;1:1u", {'f'}},
    {"KittyRepeatDropped", "\x1b[102;1:2u", {}},
    {"KittyReleaseDropped", "\x1b[102;1:3u", {}},
    {"KittyHeldKeyIsOnePress",
     "\x1b[102u\x1b[102;1:2u\x1b[102;1:2u\x1b[102;1:3u",
     {'f'}},
    {"KittyChordIsTwoPresses", "\x1b[102u\x1b[106u\x1b[102;1:3u\x1b[106;1:3u", {'f', 'j'}},
    {"KittyShiftedLetter", "\x1b[102;2u", {'F'}},
    {"KittyCapsLockLetter", "\x1b[102;65u", {'F'}},
    {"KittyShiftedAlternate", "\x1b[49:33;2u", {'!'}},
    {"KittyEnter", "\x1b[13u", {13}},
    {"KittyBackspace", "\x1b[127u", {8}},
    {"KittyEscape", "\x1b[27u", {27}},
    {"KittyTab", "\x1b[9u", {9}},
    {"KittyShiftTab", "\x1b[9;2u", {0, 15}},
    {"KittyCtrlC", "\x1b[99;5u", {3}},
    {"KittyCtrlShiftDropped", "\x1b[49;5u", {}},
    {"KittyAltLetterDropped", "\x1b[102;3u", {}},
    {"KittyShiftAloneDropped", "\x1b[57441;2u\x1b[57441;2:3u", {}},
    {"KittyKeypadDigit", "\x1b[57400u", {'1'}},
    {"KittyKeypadEnter", "\x1b[57414u", {13}},
    {"KittyKeypadUp", "\x1b[57419u", {0, 72}},
    {"KittyMediaKeyDropped", "\x1b[57428u", {}},
    {"KittyUnicodeLetter", "\x1b[233u", {0xE9}},
    {"KittyArrowPress", "\x1b[1;1:1A", {0, 72}},
    {"KittyArrowRepeatDropped", "\x1b[1;1:2A", {}},
    {"KittyDeleteReleaseDropped", "\x1b[3;1:3~", {}},
    {"KittyF3", "\x1b[13~", {0, 61}},
    {"KittyFlagsReplyDropped", "\x1b[?11ub", {'b'}},
};

class KeyDecoderCases : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecoderCases, DecodesWholeInput) {
  EXPECT_EQ(DecodeWhole(GetParam().bytes), GetParam().keys);
}

// A sequence split across reads is still one key, never ESC and letters.
TEST_P(KeyDecoderCases, DecodesInputSplitIntoSingleBytes) {
  EXPECT_EQ(DecodeBytewise(GetParam().bytes), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyDecoderCases, testing::ValuesIn(keyCases),
                         [](const auto& info) { return Name(info.param); });

// Over a slow link the bytes of one key arrive far apart. Each piece is fed
// at its moment, after the backend has settled what had run out by then.
struct TimedPiece {
  std::string bytes;
  std::int64_t atMs;
};

struct TimedCase {
  const char* name;
  std::vector<TimedPiece> pieces;
  std::int64_t lookAtMs;  // when the keys are looked at
  Keys keys;
};

const TimedCase timedCases[] = {
    {"SequenceSplit60msApart", {{"\x1b", 0}, {"[A", 60}}, 60, {0, 72}},
    {"SequenceSplit500msApart", {{"\x1b[", 0}, {"A", 500}}, 500, {0, 72}},
    {"ParametersSplit500msApart", {{"\x1b[1", 0}, {"5~", 500}}, 500, {0, 63}},
    {"Ss3Split500msApart", {{"\x1bO", 0}, {"P", 500}}, 500, {0, 59}},
    {"EveryByte400msApart",
     {{"\x1b", 0}, {"[", 90}, {"2", 490}, {"4", 890}, {"~", 1290}},
     1290,
     {0, 134}},
    {"SequenceStillWaitedForAt999ms", {{"\x1b[", 0}, {"A", 999}}, 999, {0, 72}},
    {"SequenceCutOffAfterOneSecond", {{"\x1b[", 0}, {"A", 1000}}, 1000, {'A'}},
    {"CutOffSequenceLeavesNothing", {{"\x1b[1;5", 0}}, 5000, {}},
    {"LoneEscapeStillHeldAt99ms", {{"\x1b", 0}}, 99, {}},
    {"LoneEscapeIsEscapeAt100ms", {{"\x1b", 0}}, 100, {27}},
    {"AltLetterWithin100ms", {{"\x1b", 0}, {"x", 99}}, 99, {}},
    {"EscapeThenLetterAfter100ms", {{"\x1b", 0}, {"x", 100}}, 100, {27, 'x'}},
    {"Utf8SplitAcrossReads", {{"\xe2\x82", 0}, {"\xac", 500}}, 500, {0x20AC}},
    {"Utf8LeadCutOffIsCp437", {{"\xc3", 0}}, 1000, {0x251C}},
};

class KeyDecoderTiming : public testing::TestWithParam<TimedCase> {};

TEST_P(KeyDecoderTiming, WaitsForTheRestOfAKeyAsLongAsItMayTake) {
  KeyDecoder decoder;
  for (const TimedPiece& piece : GetParam().pieces) {
    decoder.Expire(piece.atMs * Ms);
    decoder.Feed(piece.bytes, piece.atMs * Ms);
  }
  decoder.Expire(GetParam().lookAtMs * Ms);
  EXPECT_EQ(TakeAll(decoder), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(SlowLinks, KeyDecoderTiming, testing::ValuesIn(timedCases),
                         [](const testing::TestParamInfo<TimedCase>& info) {
                           return std::string(info.param.name);
                         });

// A key's time is when its first byte came: a response is timed from the
// press, not from the moment a slow link brought the rest of the key, nor
// from when the lone ESC's wait ran out.
struct KeyTimeCase {
  const char* name;
  std::vector<TimedPiece> pieces;
  std::int64_t lookAtMs;
  std::vector<std::pair<char32_t, std::int64_t>> keys;  // code, ms
};

const KeyTimeCase keyTimeCases[] = {
    {"OneReadOneTime", {{"ab", 5}}, 5, {{'a', 5}, {'b', 5}}},
    {"SequenceAtItsFirstByte",
     {{"\x1b", 0}, {"[A", 60}, {"x", 70}},
     70,
     {{0, 0}, {72, 0}, {'x', 70}}},
    {"RestOfSequenceAndNextKeyInOneRead",
     {{"\x1b[", 10}, {"Ay", 500}},
     500,
     {{0, 10}, {72, 10}, {'y', 500}}},
    {"LoneEscapeAtItsPressNotItsExpiry", {{"\x1b", 3}}, 200, {{27, 3}}},
    {"Utf8SplitAcrossReads",
     {{"z\xe2\x82", 1}, {"\xac!", 40}},
     40,
     {{'z', 1}, {0x20AC, 1}, {'!', 40}}},
};

TEST(KeyDecoder, EachKeyIsTimedByItsFirstByte) {
  for (const KeyTimeCase& c : keyTimeCases) {
    KeyDecoder decoder;
    for (const TimedPiece& piece : c.pieces) {
      decoder.Expire(piece.atMs * Ms);
      decoder.Feed(piece.bytes, piece.atMs * Ms);
    }
    decoder.Expire(c.lookAtMs * Ms);
    std::vector<std::pair<char32_t, std::int64_t>> keys;
    while (decoder.HasKey()) {
      const char32_t code = decoder.TakeKey();
      keys.emplace_back(code, decoder.TakenKeyTime() / Ms);
    }
    EXPECT_EQ(keys, c.keys) << c.name;
  }
  KeyDecoder decoder;
  decoder.AddBreak(7 * Ms);
  EXPECT_EQ(decoder.TakeKey(), 3u);
  EXPECT_EQ(decoder.TakenKeyTime(), 7 * Ms);
}

// The backend sleeps until the deadline: it must be the moment the held
// input settles, for a lone ESC and for a begun sequence alike.
TEST(KeyDecoder, DeadlineIsWhenHeldInputSettles) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.Deadline().has_value());
  decoder.Feed("\x1b", 100 * Ms);
  EXPECT_EQ(decoder.Deadline(), std::optional<std::int64_t>(200 * Ms));
  decoder.Feed("[", 150 * Ms);
  EXPECT_EQ(decoder.Deadline(), std::optional<std::int64_t>(1150 * Ms));
  decoder.Expire(1150 * Ms);
  EXPECT_FALSE(decoder.Deadline().has_value());
}

TEST(KeyDecoder, CtrlCIsKeyThreeAndOneBreakEach) {
  KeyDecoder decoder;
  decoder.Feed(
      "a\x03"
      "b\x03",
      0);
  EXPECT_EQ(TakeAll(decoder), (Keys{'a', 3, 'b', 3}));
  EXPECT_TRUE(decoder.TakeBreak());
  EXPECT_TRUE(decoder.TakeBreak());
  EXPECT_FALSE(decoder.TakeBreak());
}

TEST(KeyDecoder, BreakFromOutsideLeavesKeyThree) {
  KeyDecoder decoder;
  decoder.AddBreak(0);
  EXPECT_TRUE(decoder.TakeBreak());
  EXPECT_FALSE(decoder.TakeBreak());
  EXPECT_EQ(TakeAll(decoder), Keys{3});
}

TEST(KeyDecoder, DiscardDropsKeysButKeepsBreaks) {
  KeyDecoder decoder;
  decoder.Feed("ab\x03\x1b[A", 0);
  decoder.DiscardKeys();
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_TRUE(decoder.TakeBreak());
}

// A discard in the middle of a sequence must not let its rest show as letters,
// nor swallow the key after it.
TEST(KeyDecoder, DiscardDuringSequenceDropsThatSequenceOnly) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[1", 0);
  decoder.DiscardKeys();
  decoder.Feed("5~x", 5 * Ms);
  EXPECT_EQ(TakeAll(decoder), Keys{'x'});
}

TEST(KeyDecoder, DiscardDuringLoneEscapeDropsTheEscape) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 0);
  decoder.DiscardKeys();
  decoder.Expire(100 * Ms);
  decoder.Feed("y", 150 * Ms);
  EXPECT_EQ(TakeAll(decoder), Keys{'y'});
}

// Typed within the wait, the key after ESC is its Alt combination: dropped
// with it, never taken as the key it would be alone.
TEST(KeyDecoder, DiscardDuringLoneEscapeDropsTheAltCombination) {
  KeyDecoder decoder;
  decoder.Feed("\x1b", 0);
  decoder.DiscardKeys();
  decoder.Feed("y", 5 * Ms);
  decoder.Feed("z", 6 * Ms);
  EXPECT_EQ(TakeAll(decoder), Keys{'z'});
}

// The replies to a start-up's queries, read out of the input: none of them
// a key, whether it comes in one read or a byte at a time, and the keys typed
// among them still keys.
TEST(KeyDecoder, RepliesToQueriesAreTakenApartFromKeys) {
  using Kind = terminal::TerminalReply::Kind;
  const std::string input =
      "a\x1b[?0u"
      "\x1b]4;3;rgb:cdcd/cdcd/0000\x07"
      "b\x1b]4;6;rgb:0000/cdcd/cdcd\x1b\\"
      "\x1b[1;3R"
      "\x1b[?62;22c"
      "c";
  for (const bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "a byte at a time" : "in one read");
    KeyDecoder decoder;
    decoder.ExpectReplies({.cursorReport = true, .colours = true});
    std::int64_t now = 0;
    if (bytewise) {
      for (char b : input)
        decoder.Feed(std::string_view(&b, 1), now += Ms);
    } else {
      decoder.Feed(input, now);
    }
    decoder.Expire(now + 2000 * Ms);
    EXPECT_EQ(TakeAll(decoder), (Keys{'a', 'b', 'c'}));
    std::vector<std::tuple<Kind, int, int, std::string>> replies;
    while (const auto reply = decoder.TakeReply())
      replies.emplace_back(reply->kind, reply->first, reply->second, reply->value);
    const std::vector<std::tuple<Kind, int, int, std::string>> expected{
        {Kind::KeyboardFlags, 0, 0, ""},
        {Kind::Colour, 3, 0, "rgb:cdcd/cdcd/0000"},
        {Kind::Colour, 6, 0, "rgb:0000/cdcd/cdcd"},
        {Kind::CursorPosition, 1, 3, ""},
        {Kind::Attributes, 0, 0, ""},
    };
    EXPECT_EQ(replies, expected);
  }
}

// A reply that comes after the wait for it gave up is still a reply, however
// late, until the answer to the sentinel shows nothing more is due; then the
// same bytes are keys again (a cursor report reads as Shift+F3).
TEST(KeyDecoder, LateRepliesAreDroppedUntilTheSentinelsAnswer) {
  KeyDecoder decoder;
  decoder.ExpectReplies({.cursorReport = true, .colours = true});
  decoder.Feed("x", 0);
  decoder.Expire(5000 * Ms);
  decoder.Feed("\x1b]4;1;rgb:cdcd/0000/0000\x07\x1b[12;2R", 6000 * Ms);
  decoder.Feed("y\x1b[?1;2c", 6100 * Ms);
  decoder.Feed("\x1b[1;2R", 6200 * Ms);
  EXPECT_EQ(TakeAll(decoder), (Keys{'x', 'y', 0, 61}));
  int replies = 0;
  while (decoder.TakeReply())
    ++replies;
  EXPECT_EQ(replies, 3);
}

// Without a colour query outstanding, ESC ] is Alt+] as it always was.
TEST(KeyDecoder, OscIsAltKeyWhenNoColourIsDue) {
  EXPECT_EQ(DecodeWhole("\x1b]4"), Keys{'4'});
}

}  // namespace
