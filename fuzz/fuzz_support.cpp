/*
 * Supplies the fuzz targets with prepared input and judges what a run leaves behind. Sections cuts
 * a raw input apart, WriteFile and TypeKeys turn the pieces into files and key presses, RunToAnEnd
 * drives the program and judges its end, and CheckDataFile judges a file it wrote. A broken rule
 * goes to Violation, which aborts, so callers get no failure result to test. The work folder, the
 * current directory and the file size limit belong to the whole process. WriteFile and ReadFile
 * use paths as given, so bare names land in the work folder only after EnterWorkDir.
 */
#include "fuzz_support.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "screenkit/text.h"
#include "support/records.h"

namespace fuzzsupport {
namespace {

namespace fs = std::filesystem;

// Under FUZZ_WORK_ROOT when it is set (fuzz/run.sh sets its scratch folder,
// which it removes even after a crash), else in memory where possible.
std::string MakeWorkDir() {
  const char* root = std::getenv("FUZZ_WORK_ROOT");
  const char* base = root != nullptr ? root : ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/qf-XXXXXX";
  // mkdtemp overwrites the X's in place, so afterwards `pattern` holds the real folder name and
  // can be returned.
  if (::mkdtemp(pattern.data()) == nullptr) Violation("cannot make a work folder", pattern);
  return pattern;
}

void RemoveWorkDir() {
  // The overload with an error code is needed because this runs as an exit handler, where an
  // escaping exception would call std::terminate.
  std::error_code ignored;
  fs::remove_all(WorkDir(), ignored);
}

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence at the front of `bytes`, or 0.
std::size_t WellFormedLength(std::string_view bytes) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative
  // numbers.
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  // Reads the first byte unchecked, so `bytes` must not be empty; DecodeModel's loop condition
  // sees to that.
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Four lead bytes narrow the range of the second byte. After E0 and F0 the raised lower bound
  // bars overlong forms, after ED the upper bound bars surrogates (ED A0 80 would be U+D800), and
  // after F4 it bars values above U+10FFFF.
  unsigned char secondLow = 0x80, secondHigh = 0xBF;
  if (InRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (InRange(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (InRange(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first so that at(1) and the loop below stay inside `bytes`; a sequence cut
  // short gives 0.
  if (bytes.size() < length || !InRange(at(1), secondLow, secondHigh)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!InRange(at(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

// Expects one whole sequence already accepted by WellFormedLength, since nothing is validated
// here.
char32_t CodePoint(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return lead;
  // The shift leaves just the payload bits of the lead: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2
  // 82 AC starts as 2, becomes 0x82 after the second byte and 0x20AC after the third.
  char32_t value = lead & (0x7F >> sequence.size());
  for (std::size_t i = 1; i < sequence.size(); ++i)
    value = (value << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
  return value;
}

bool AllOf(std::u32string_view chars, bool (*test)(char32_t)) {
  for (char32_t ch : chars) {
    if (!test(ch)) return false;
  }
  return true;
}

bool IsBlank(char32_t ch) {
  return ch == U' ';
}
bool IsDigit(char32_t ch) {
  return ch >= U'0' && ch <= U'9';
}

// A right-aligned number field: blanks, an optional minus, digits, and when
// `decimals` > 0 a point and exactly that many digits.
bool IsNumberField(std::u32string_view field, std::size_t decimals) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == U' ')
    ++i;
  if (i < field.size() && field[i] == U'-') ++i;
  const std::size_t digits = i;
  while (i < field.size() && IsDigit(field[i]))
    ++i;
  // At least one digit must stand before the point, so "-" and ".5000" both fail.
  if (i == digits) return false;
  if (decimals == 0) return i == field.size();
  if (i >= field.size() || field[i] != U'.') return false;
  // For "  -3.2500" with 4 decimals the point is at index 4 of 9 characters, and 9 - 4 - 1 = 4. A
  // trailing blank would be counted as a decimal and then fail the digit test.
  return field.size() - i - 1 == decimals && AllOf(field.substr(i + 1), IsDigit);
}

}  // namespace

void Violation(std::string_view what, std::string_view detail) {
  // A string_view need not end in a null character, so the length is passed as the precision.
  std::fprintf(stderr, "INVARIANT VIOLATED: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

// ------------------------------------------------------------ the work folder

const std::string& WorkDir() {
  static const std::string dir = MakeWorkDir();
  // Must come after `dir`: exit undoes registrations in reverse order, so the handler runs while
  // `dir` still exists. An abort runs no exit handlers.
  static const bool removedAtExit = std::atexit(RemoveWorkDir) == 0;
  (void)removedAtExit;
  return dir;
}

void EnterWorkDir() {
  if (::chdir(WorkDir().c_str()) != 0) Violation("cannot enter the work folder", WorkDir());
}

// Empties the folder but keeps it, because it may be the current directory that relative names
// depend on.
void ClearWorkDir() {
  for (const fs::directory_entry& entry : fs::directory_iterator(WorkDir())) {
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Violation("cannot write a fuzz input file", path);
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> FilesInWorkDir() {
  std::vector<std::string> names;
  // The iteration order is unspecified, so callers must not rely on the order of the names.
  for (const fs::directory_entry& entry : fs::directory_iterator(WorkDir())) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  return names;
}

// ------------------------------------------------------------ reading model

std::vector<Char> DecodeModel(std::string_view bytes, std::size_t limit) {
  // The `bytes` member of each entry is a view into the input, which must outlive the result.
  std::vector<Char> chars;
  while (!bytes.empty() && chars.size() < limit) {
    const std::size_t length = WellFormedLength(bytes);
    // Just one byte is consumed on a malformed sequence, and decoding resumes at the next. E2 82
    // 41 therefore gives three characters: E2 and 82 by code page, then "A".
    if (length == 0) {
      chars.push_back(
          {text::Cp437ToUnicode(static_cast<std::uint8_t>(bytes[0])), bytes.substr(0, 1)});
      bytes.remove_prefix(1);
    } else {
      chars.push_back({CodePoint(bytes.substr(0, length)), bytes.substr(0, length)});
      bytes.remove_prefix(length);
    }
  }
  return chars;
}

std::vector<std::string_view> LinesModel(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  // find returns npos, the largest value, when there is no Ctrl-Z; min then turns it into the full
  // size.
  const std::size_t end = std::min(bytes.find('\x1A'), bytes.size());
  bytes = bytes.substr(0, end);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t stop = std::min(bytes.find_first_of("\r\n", start), bytes.size());
    lines.push_back(bytes.substr(start, stop - start));
    start = stop;
    if (start < bytes.size()) {
      // Testing the pair first makes CR LF one line end, while LF CR counts as two. compare clips
      // its range at the end of the text, so a lone final CR advances by 1.
      start += bytes.compare(start, 2, "\r\n") == 0 ? 2 : 1;
    }
  }
  return lines;
}

std::u32string FirstChars(std::string_view bytes, std::size_t limit) {
  std::u32string out;
  for (const Char& c : DecodeModel(bytes, limit))
    out += c.ch;
  return out;
}

// The limit counts characters, not bytes: with a limit of 1, C3 A9 yields both bytes here and the
// single U+00E9 from FirstChars.
std::string FirstCharBytes(std::string_view bytes, std::size_t limit) {
  std::string out;
  for (const Char& c : DecodeModel(bytes, limit))
    out += c.bytes;
  return out;
}

// ------------------------------------------------------------ fuzz inputs

std::vector<std::string_view> Sections(const std::uint8_t* data, std::size_t size,
                                       std::size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> sections;
  // Stops one short of `count` to keep room for the rest: "a|||b|||c" with a count of 2 gives "a"
  // and "b|||c".
  while (sections.size() + 1 < count) {
    const std::size_t separator = rest.find("|||");
    if (separator == std::string_view::npos) break;
    sections.push_back(rest.substr(0, separator));
    rest.remove_prefix(separator + 3);
  }
  sections.push_back(rest);
  // Pads with empty views, so callers can index up to count - 1: "a|||b" with a count of 4 gives
  // "a", "b" and two empty sections.
  sections.resize(count);
  return sections;
}

void TypeKeys(scripted::ScriptedBackend& backend, std::string_view keys) {
  const std::u32string codes = text::FromUtf8(keys);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const char32_t code = codes[i];
    if (code == U'/') continue;
    if (code == 0) {
      // The increment consumes the scan code, so a '/' or LF in that place is not treated as a key
      // of its own. A 0 at the very end types nothing.
      if (i + 1 < codes.size()) backend.Special(static_cast<int>(codes[++i] & 0xFF));
    } else {
      backend.Key(code == U'\n' ? U'\r' : code);
    }
  }
}

// ------------------------------------------------------------ reading output

bool Scanner::Take(std::string_view piece) {
  // A mismatch leaves the rest untouched, so the caller can try another piece.
  if (!rest_.starts_with(piece)) return false;
  rest_.remove_prefix(piece.size());
  return true;
}

std::optional<long> Scanner::Number() {
  std::size_t digits = 0;
  long value = 0;
  // Nine digits stay below 2^31, so the value fits even a 32-bit long. "1234567890" yields
  // 123456789 and leaves "0".
  while (digits < rest_.size() && digits < 9 && rest_[digits] >= '0' && rest_[digits] <= '9')
    value = value * 10 + (rest_[digits++] - '0');
  if (digits == 0) return std::nullopt;
  rest_.remove_prefix(digits);
  return value;
}

// ------------------------------------------------------------ checks

void Note(std::string_view what, std::string_view detail) {
  static const bool verbose = std::getenv("FUZZ_VERBOSE") != nullptr;
  if (!verbose) return;
  std::string escaped;
  for (char c : detail) {
    if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), escaped.c_str());
}

std::optional<int> RunToAnEnd(scripted::ScriptedBackend& backend, void (*entry)()) {
  scripted::RunResult result;
  try {
    result = scripted::Run(backend, entry);
  } catch (const scripted::ScriptRanDry&) {
    Note("end", "the key script ran dry");
    return std::nullopt;
  }
  // Noted before the checks, so a verbose run shows the end even when one of them aborts.
  Note("end", "code " + std::to_string(result.code) + " " + result.report);
  Require(!result.returned, "the program's entry returned instead of ending the program");
  if (result.report.empty()) {
    // 1 is the limit box's end, a failure without a run-time error.
    Require(result.code == 0 || result.code == 1 || result.code == 255,
            "an end without a report has code 0, 1 or 255", std::to_string(result.code));
    return result.code;
  }
  char expected[32];
  std::snprintf(expected, sizeof expected, "Runtime error %03d at ", result.code);
  // The prefix is 21 characters long, as in "Runtime error 002 at ". Ten more characters follow,
  // whose content is not examined, and CR LF at index 31 completes the 33.
  Require(result.code != 0 && result.code != 255 && result.report.rfind(expected, 0) == 0 &&
              result.report.size() == 33 && result.report.compare(31, 2, "\r\n") == 0,
          "a file failure reports its code", result.report);
  return result.code;
}

FileSizeLimit::FileSizeLimit(std::string_view section) {
  std::size_t digits = 0;
  // Seven digits cap the limit at 9999999, which keeps std::stoul from overflowing.
  while (digits < section.size() && digits < 7 && section[digits] >= '0' && section[digits] <= '9')
    ++digits;
  if (digits == 0) return;
  // Past the limit a write must fail with EFBIG, not end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  // Only the soft limit is changed; the hard limit stays, so the destructor can raise the soft one
  // again without privileges.
  previous_ = limit.rlim_cur;
  limit.rlim_cur = std::stoul(std::string(section.substr(0, digits)));
  set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit() {
  if (!set_) return;
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(previous_);
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

void CheckDataFile(std::string_view name, std::string_view bytes) {
  if (bytes.empty()) return;
  const std::string where = "data file " + std::string(name);
  Require(bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n",
          "the last record ends in CR LF", where);
  std::size_t width = 0;
  std::u32string subject;
  int trial = 0;
  std::size_t start = 0;
  while (start < bytes.size()) {
    // Always finds a match: the file is known to end in CR LF, and `start` is still before that
    // pair.
    const std::size_t stop = bytes.find("\r\n", start);
    const std::string_view record = bytes.substr(start, stop - start);
    start = stop + 2;
    ++trial;
    const std::string at = where + ", record " + std::to_string(trial);
    Require(record.find_first_of("\r\n") == std::string_view::npos,
            "a record holds no CR or LF of its own", at);
    const std::u32string chars = text::FromUtf8(record);
    Require(text::ToUtf8(chars) == record, "a record is UTF-8", at);
    // The first record sets the width and subject that the later ones are compared with.
    if (trial == 1) {
      width = chars.size();
      subject = chars.substr(0, 19);
    }
    // The width checks must precede the field checks: substr throws when its start lies past the
    // end of a short record.
    Require(width == 58 || width == 53 || width == 66, "a record is 58, 53 or 66 characters long",
            at + ": " + std::to_string(chars.size()));
    Require(chars.size() == width, "every record of a file has the same width", at);
    Require(trial <= 85, "a data file holds at most 85 records", at);
    Require(chars.substr(0, 19) == subject, "every record names the same subject", at);
    // Positions count characters, not bytes: subject 0-18, gap 19-20, trial 21-23, gap 24-25, gap
    // 45-46, response from 47. The response is thus 11 characters wide in a 58-character record
    // and 6 in a 53-character one.
    Require(AllOf(chars.substr(19, 2), IsBlank) && AllOf(chars.substr(24, 2), IsBlank) &&
                AllOf(chars.substr(45, 2), IsBlank),
            "the gaps between fields are two blanks", at);
    Require(chars.substr(21, 3) == text::FromUtf8(support::Padded(std::to_string(trial), 3)),
            "the trial numbers run 1, 2, 3 ...", at);
    const std::u32string_view response = std::u32string_view(chars).substr(47);
    if (width == 58) Require(IsNumberField(response, 4), "a real response has four decimals", at);
    if (width == 53) Require(IsNumberField(response, 0), "an integer response is digits", at);
  }
}

}  // namespace fuzzsupport
