// Squares written out by hand, for the tests of building and of checking.
#pragma once

namespace digramsquare::testfiles {

// The square BuildSquare(4) gives, written out by hand.
inline constexpr const char* FourStimuli =
    "1 2 4 3\r\n"
    "2 3 1 4\r\n"
    "3 4 2 1\r\n"
    "4 1 3 2\r\n";

// The square BuildSquare(5) gives: five shifted orders, then the same read backwards.
inline constexpr const char* FiveStimuli =
    "1 2 5 3 4\r\n"
    "2 3 1 4 5\r\n"
    "3 4 2 5 1\r\n"
    "4 5 3 1 2\r\n"
    "5 1 4 2 3\r\n"
    "4 3 5 2 1\r\n"
    "5 4 1 3 2\r\n"
    "1 5 2 4 3\r\n"
    "2 1 3 5 4\r\n"
    "3 2 4 1 5\r\n";

// The six-line square of a lab: every ordered pair follows once, but in the
// second place stimulus 1 stands for three subjects and 4, 5 and 6 for none.
inline constexpr const char* NotLatin =
    "1 2 3 4 5 6\r\n"
    "2 1 3 6 5 4\r\n"
    "3 1 4 6 2 5\r\n"
    "4 2 6 1 5 3\r\n"
    "5 1 6 4 3 2\r\n"
    "6 3 5 2 4 1\r\n";

}  // namespace digramsquare::testfiles
