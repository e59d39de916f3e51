// Any bytes as a study file, read as quorvel --check STUDY reads it, beside a
// fixed stimulus file, square file, a short stimulus file and a page file it
// may name.
// What must hold: the study is found wrong exactly when the study file's
// rules (modelled here from toml++'s table, apart from the checker) say so,
// for a study that names nothing of what the subject is told;
// every finding is one line in the form FILE[:LINE]: error|warning: TEXT, in
// the order of the lines; a study without errors holds values inside its
// ranges and a pattern that gives back the subject it was filled with; and
// --check's code, lines and totals agree with each other.
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "presenter/responses.h"
#include "presenter/sessionlog.h"
#include "study/study.h"
#include "screenkit/textio/fileops.h"
#include "screenkit/screen.h"
#include "screenkit/text.h"

namespace {

using fuzzsupport::Require;

// Written into the work folder, then handed to both ReadStudy and CheckStudy, so findings about
// the study itself are expected to start with exactly this text.
constexpr std::string_view StudyFile = "study.toml";
constexpr std::string_view Placeholder = "{subject}";

// Covers the C0 range, DEL and the C1 range. Tab and line ends count too, which is why IsBlank
// need not list them.
bool IsControl(char32_t ch) {
  return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F);
}

bool IsBlank(char32_t ch) {
  return ch == U' ' || ch == 0xA0 || ch == 0x1680 || (ch >= 0x2000 && ch <= 0x200A) ||
         ch == 0x202F || ch == 0x205F || ch == 0x3000;
}

// The bytes are decoded first, because a C1 control is two bytes in UTF-8 and a test byte by byte
// would misread it, or take part of an ordinary character for one.
bool HasControl(std::string_view utf8) {
  const std::u32string chars = text::FromUtf8(utf8);
  return std::any_of(chars.begin(), chars.end(), IsControl);
}

// ":LINE: error: TEXT" or ": warning: TEXT" (the line optional), TEXT not
// starting with a blank: the rest of a finding after its file's name.
// Whether it is one, and whether an error.
std::optional<bool> FindingTail(std::string_view tail) {
  fuzzsupport::Scanner scan(tail);
  if (!scan.Take(":")) return std::nullopt;
  // After the colon comes either a blank (no line given) or a number and ": ". The number may not
  // start with 0, so ":0: error: x" and ":07: error: x" are refused while ":7: error: x" passes.
  if (!scan.Take(" ") && (scan.Rest().starts_with('0') || !scan.Number() || !scan.Take(": "))) {
    return std::nullopt;
  }
  const bool error = scan.Take("error: ");
  if (!error && !scan.Take("warning: ")) return std::nullopt;
  if (scan.AtEnd() || scan.Rest().front() == ' ') return std::nullopt;
  // The result has two levels: an empty optional means the form is wrong, a held false means a
  // well-formed warning. Callers that test only the optional check the form, not the severity.
  return error;
}

// A line end closes a line rather than opening another, so "a\nb\n" gives two lines and "a\n\nb"
// gives three. Empty lines inside the text are kept, so a stray line end in a finding shows up in
// the count.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    // Without a further line end, find gives npos and min turns it into the text's size; start
    // then lands one past the end and the loop stops.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// ------------------------------------------------------------ the rules

// A string the study needs: there, a string, not empty; and one that can name
// a file, which no NUL can.
const std::string* GoodString(const toml::table& table, std::string_view key, bool path) {
  // get_as gives null both for a missing key and for a value of another type, so the two cases
  // need no separate test.
  const auto* value = table.get_as<std::string>(key);
  if (value == nullptr || value->get().empty()) return nullptr;
  if (path && value->get().find('\0') != std::string::npos) return nullptr;
  // The pointer leads into the table, so it is good only while the table lives and is not changed.
  return &value->get();
}

// The value is stored before its range is tested, so after a false result it may hold a number out
// of range. Callers use it only behind a true result.
bool GoodInteger(const toml::node* node, std::int64_t low, std::int64_t high, std::int64_t& value) {
  if (node == nullptr || !node->is_integer()) return false;
  value = node->as_integer()->get();
  return value >= low && value <= high;
}

// A whole number is accepted for a real one, so lowest = -10 is as good as lowest = -10.0. For the
// upper end of a range the caller passes the lower end as low, which makes an equal pair valid and
// a falling one wrong.
bool GoodReal(const toml::node* node, double low, double& value) {
  if (node == nullptr) return false;
  if (node->is_integer()) {
    value = static_cast<double>(node->as_integer()->get());
  } else if (node->is_floating_point()) {
    value = node->as_floating_point()->get();
  } else {
    return false;
  }
  return !std::isnan(value) && value >= low && value <= quorvel::RealLimit;
}

bool GoodKeys(const std::string* keys) {
  if (keys == nullptr) return false;
  const std::u32string chars = text::FromUtf8(*keys);
  // The limit counts characters, not bytes, so a key outside ASCII uses up one place.
  if (chars.empty() || chars.size() > quorvel::MaxResponseKeys) return false;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    // The search for the character's first place finds repeats: in "fjf" the last f is found at 0,
    // not at 2, so the list is refused.
    if (IsControl(chars[i]) || IsBlank(chars[i]) || subjectid::IsCombiningMark(chars[i]) ||
        subjectid::IsFormatCharacter(chars[i]) || chars.find(chars[i]) != i) {
      return false;
    }
  }
  // The response box lists them as "f, j or k" in at most 31 columns.
  int columns = chars.size() >= 2 ? 4 + 2 * (static_cast<int>(chars.size()) - 2) : 0;
  // The separators are already counted: 4 columns for " or " and 2 for each ", ". For "fjk" that
  // is 4 + 2 = 6, and three keys of one column make 9, the length of "f, j or k". A wide character
  // adds its two cells.
  for (const char32_t ch : chars)
    columns += screen::CellWidth(ch);
  return columns <= quorvel::KeyListColumns;
}

// A number of milliseconds a study may leave out; `value` keeps its default then.
bool GoodMilliseconds(const toml::table& table, std::string_view key, std::int64_t low,
                      std::int64_t high, std::int64_t& value) {
  // The presence test comes first, so a key that is there with the wrong type is an error and does
  // not fall back to the default.
  return !table.contains(key) || GoodInteger(table.get(key), low, high, value);
}

bool GoodKeyTiming(const toml::table& table) {
  std::int64_t least = 100, repeat = 60, limit = 0;
  // The order matters: least and limit must have been read before the last line compares them. A
  // limit of 0 is exempt from the comparison. With min_rt_ms left out, time_limit_ms = 100 is
  // wrong, since it must exceed the default of 100, and 101 is right.
  return GoodMilliseconds(table, "min_rt_ms", 0, 10000, least) &&
         GoodMilliseconds(table, "repeat_ms", 20, 200, repeat) &&
         GoodMilliseconds(table, "time_limit_ms", 0, 60000, limit) &&
         (limit == 0 || limit > least);
}

// Whether a name the pattern makes (prefix, at least one character, suffix)
// could be the file at `path`, both relative to the study's folder.
bool PatternNames(const std::string& pattern, const std::string& path) {
  namespace fs = std::filesystem;
  // Normalising works on the spelling alone, so "./data/x" and "data/x" agree without the files
  // having to exist, and links are not followed.
  const fs::path data = fs::path(pattern).lexically_normal();
  const fs::path file = fs::path(path).lexically_normal();
  const auto folder = [](const fs::path& p) {
    const fs::path parent = p.parent_path();
    // A bare file name has an empty parent, which is made "." so that it has a folder to compare.
    return parent.empty() ? fs::path(".") : parent;
  };
  const auto base = [](const std::string& p) {
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
  };
  if (fs::absolute(folder(data)).lexically_normal() !=
      fs::absolute(folder(file)).lexically_normal()) {
    return false;
  }
  const std::string last = base(pattern);
  // The placeholder must stand in the last part of the pattern, or the cuts below would start from
  // npos. GoodPattern makes sure of it before it calls this function.
  const std::size_t at = last.find(Placeholder);
  const std::string prefix = last.substr(0, at);
  const std::string suffix = last.substr(at + Placeholder.size());
  const std::string name = base(path);
  // The name must be longer than prefix and suffix together, which demands a subject of at least
  // one byte and keeps the two from overlapping. For "s-{subject}.txt" the fixed parts take 6
  // bytes: "s-.txt" is not a match, "s-1.txt" is.
  return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix);
}

bool GoodPattern(const std::string* pattern, const std::string* stimuli,
                 const std::string* square) {
  if (pattern == nullptr) return false;
  const std::size_t at = pattern->find(Placeholder);
  // Exactly one placeholder is allowed; the second search starts one byte after the first match.
  if (at == std::string::npos || pattern->find(Placeholder, at + 1) != std::string::npos) {
    return false;
  }
  std::string rest = *pattern;
  rest.erase(at, Placeholder.size());
  // With the placeholder taken out, a brace that is left is an error. "{{subject}}" leaves "{}"
  // and is refused, as is a misspelt placeholder beside the right one.
  if (rest.find_first_of("{}") != std::string::npos) return false;
  // A slash after the placeholder would put the subject into a folder's name. Refusing it here
  // also gives PatternNames the last part it relies on.
  if (pattern->find('/', at) != std::string::npos) return false;
  const std::size_t slash = pattern->rfind('/');
  const std::size_t lastAt = slash == std::string::npos ? 0 : slash + 1;
  // The placeholder follows the last slash, so this index lies inside the pattern even when the
  // name starts right there.
  if ((*pattern)[lastAt] == '.') return false;
  if (pattern->ends_with(quorvel::SessionLogSuffix)) return false;
  for (const std::string* file : {stimuli, square}) {
    if (file != nullptr && PatternNames(*pattern, *file)) return false;
  }
  // A subject could otherwise be chosen whose data file is the study file itself: "{subject}.toml"
  // in the same folder becomes study.toml for the subject "study".
  return !PatternNames(*pattern, std::string(StudyFile));
}

// A study with one of these keys skips the comparison with BreaksTheRules, while the checks of its
// findings still run. A key that gets modelled there can leave this list.
constexpr std::array<std::string_view, 6> SubjectKeys = {"instructions", "practice", "scale",
                                                         "rest_every",   "closing",  "texts"};

// The [web] table's rules: every key may be left out; texts without a
// control character, the completion address http:// or https://, whole
// numbers from 1 (to 10000 sessions, 86400 seconds), open with its parameter.
bool GoodWeb(const toml::node* node) {
  // A missing table is fine, but a key named web that holds something other than a table is an
  // error.
  if (node == nullptr) return true;
  const toml::table* web = node->as_table();
  if (web == nullptr) return false;
  static constexpr std::array<std::string_view, 8> WebKeys = {
      "title", "complete_url", "open", "id_parameter", "reconnect_s", "max_sessions", "idle_s",
      "start_s"};
  bool open = false;
  bool parameter = false;
  for (auto&& [key, value] : *web) {
    const std::string_view name = key.str();
    if (std::find(WebKeys.begin(), WebKeys.end(), name) == WebKeys.end()) return false;
    if (name == "open") {
      if (!value.is_boolean()) return false;
      open = value.as_boolean()->get();
    } else if (name == "title" || name == "complete_url" || name == "id_parameter") {
      const auto* text = value.as_string();
      if (text == nullptr || HasControl(text->get())) return false;
      if (name == "complete_url" && !text->get().starts_with("http://") &&
          !text->get().starts_with("https://")) {
        return false;
      }
      // An empty id_parameter is no error by itself; it only fails to satisfy open. An empty
      // complete_url, in contrast, is refused above because it lacks the http prefix.
      if (name == "id_parameter") parameter = !text->get().empty();
    } else {
      std::int64_t n = 0;
      if (!GoodInteger(&value, 1, name == "max_sessions" ? 10000 : 86400, n)) return false;
    }
  }
  // This is judged after the loop because open and id_parameter can be met in either order. open =
  // false asks for no parameter.
  return !open || parameter;
}

// Whether the study file's rules find an error in a study that is valid TOML.
bool BreaksTheRules(const toml::table& table) {
  static constexpr std::array<std::string_view, 19> Keys = {
      "stimuli",      "square",        "response",     "lowest",   "highest", "keys",
      "data",         "fixation_ms",   "gap_ms",       "min_rt_ms", "repeat_ms",
      "time_limit_ms", "instructions", "practice",     "scale",    "rest_every",
      "closing",      "texts",         "web"};
  for (auto&& [key, node] : table) {
    if (std::find(Keys.begin(), Keys.end(), key.str()) == Keys.end()) return true;
  }
  if (!GoodWeb(table.get("web"))) return true;
  const std::string* stimuli = GoodString(table, "stimuli", true);
  const std::string* square = GoodString(table, "square", true);
  const std::string* response = GoodString(table, "response", false);
  const std::string* data = GoodString(table, "data", true);
  if (stimuli == nullptr || square == nullptr || response == nullptr ||
      !GoodPattern(data, stimuli, square)) {
    return true;
  }
  const bool numbers = *response == "real" || *response == "integer";
  // A key that belongs to another kind of response is an error even when its value would be valid.
  // An unknown kind passes through these tests and is refused by the last line.
  if (!numbers && (table.contains("lowest") || table.contains("highest"))) return true;
  if (*response != "key" && table.contains("keys")) return true;
  for (const std::string_view key : {"min_rt_ms", "repeat_ms", "time_limit_ms"}) {
    if (*response != "key" && table.contains(key)) return true;
  }
  // Only the ranges matter here; the value read is not used again.
  std::int64_t wait = 0;
  if (!GoodMilliseconds(table, "fixation_ms", 0, 10000, wait) ||
      !GoodMilliseconds(table, "gap_ms", 0, 10000, wait)) {
    return true;
  }
  if (*response == "integer") {
    std::int64_t low = 0, high = 0;
    // The lower end is read first because it bounds the upper one. A range of one value such as 5
    // to 5 is valid, but -32768 to -32768 is not, as the upper end must be at least -32767.
    // CheckUsable asks for the same bound.
    return !GoodInteger(table.get("lowest"), -32768, 32766, low) ||
           !GoodInteger(table.get("highest"), std::max<std::int64_t>(low, -32767), 32767, high);
  }
  if (*response == "real") {
    double low = 0, high = 0;
    return !GoodReal(table.get("lowest"), -quorvel::RealLimit, low) ||
           !GoodReal(table.get("highest"), low, high);
  }
  if (*response == "key") return !GoodKeys(GoodString(table, "keys", false)) || !GoodKeyTiming(table);
  return *response != "text";
}

// ------------------------------------------------------------ the checks

void CheckFindings(const quorvel::StudyReading& reading, std::size_t lines) {
  const std::string text = quorvel::FormatStudyFindings(reading);
  Require(text.empty() || text.ends_with('\n'), "the findings end in a line end");
  const std::vector<std::string> shown = SplitLines(text);
  // Equal counts catch both a finding that was left out and one whose text holds a line end.
  Require(shown.size() == reading.findings.size(), "each finding is one line", text);
  int previous = 1;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto& finding = reading.findings[i];
    const std::string_view line = shown[i];
    Require(line.starts_with(StudyFile) && FindingTail(line.substr(StudyFile.size())) &&
                !HasControl(line),
            "a finding reads study.toml[:LINE]: error|warning: TEXT, without control characters",
            shown[i]);
    Require(finding.line >= 0 && static_cast<std::size_t>(finding.line) <= lines,
            "a finding's line is a line of the study file", shown[i]);
    const int order = finding.line == 0 ? INT32_MAX : finding.line;
    Require(order >= previous, "the findings come in the order of the lines, the whole file's last",
            text);
    previous = order;
  }
}

// A study without errors holds only what a run can use.
void CheckUsable(const quorvel::StudyReading& reading) {
  const quorvel::Study& study = reading.study;
  // These flags must hold before the fields are looked at, since the values below have meaning
  // only in a study that was read in full.
  Require(reading.filesKnown && reading.responseKnown && reading.patternKnown,
          "a study without errors says everything a run needs");
  switch (study.response) {
    case quorvel::ResponseKind::Integer:
      Require(study.integerLow <= study.integerHigh && study.integerHigh >= -32767,
              "an integer range runs upwards and leaves room for a response");
      break;
    case quorvel::ResponseKind::Real:
      Require(study.realLow <= study.realHigh && study.realLow >= -quorvel::RealLimit &&
                  study.realHigh <= quorvel::RealLimit,
              "a real range runs upwards within the values a record holds");
      break;
    case quorvel::ResponseKind::Key:
      Require(!study.keys.empty() && study.keys.size() <= quorvel::MaxResponseKeys,
              "a key study offers 1 to 20 keys");
      break;
    case quorvel::ResponseKind::Text:
      break;
  }
  // The samples try a plain subject, one with a blank, one that contains the placeholder's own
  // text, and one outside ASCII. With "s-{subject}.txt" the third gives "s-x{subject}.txt", which
  // must lead back to "x{subject}" and not be filled in again.
  for (const std::u32string id : {U"S01", U"a b", U"x{subject}", U"\u00E9-9"}) {
    const std::string name = quorvel::DataFileName(study, id);
    Require(fileops::FolderOf(name) == quorvel::DataFolder(study),
            "a subject's data file lies in the data folder", name);
    const std::optional<std::u32string> back =
        quorvel::SubjectOfName(study, fileops::BaseName(name));
    Require(back && *back == id, "the data file's name gives back its subject", name);
    Require(!fileops::BaseName(name).starts_with('.') && !name.ends_with(quorvel::SessionLogSuffix),
            "a data file's name marks no hidden file and no session log", name);
  }
}

// The summary's totals: "; 2 errors, 1 warning" and the like at its end;
// none when it has none.
std::pair<long, long> Totals(std::string_view summary) {
  // Totals can only be the last part, so the search runs from the end. If what follows is not a
  // number, the summary has no totals and both counts are 0.
  const std::size_t last = summary.rfind("; ");
  if (last == summary.npos) return {0, 0};
  fuzzsupport::Scanner scan(summary.substr(last + 2));
  long errors = 0, warnings = 0;
  const std::optional<long> first = scan.Number();
  if (!first) return {0, 0};
  const auto counted = [&](std::string_view one, long count) {
    // The attempt runs on a copy of the scanner and is kept only on success, so a failed try for
    // "error" leaves the place unchanged for "warning".
    fuzzsupport::Scanner word = scan;
    // The plural must fit the count: "2 error" fails here, and in "1 errors" the s is left over
    // and fails the test for the end.
    if (!word.Take(" ") || !word.Take(one) || (count != 1 && !word.Take("s"))) return false;
    scan = word;
    return true;
  };
  if (counted("error", *first)) {
    errors = *first;
    if (scan.AtEnd()) return {errors, 0};
    const std::optional<long> second = scan.Take(", ") ? scan.Number() : std::nullopt;
    Require(second && counted("warning", *second) && scan.AtEnd(),
            "the summary's totals read N errors, M warnings", summary);
    return {errors, *second};
  }
  Require(counted("warning", *first) && scan.AtEnd(), "the summary's totals read M warnings",
          summary);
  warnings = *first;
  return {errors, warnings};
}

void CheckTheCheck(const quorvel::StudyReading& reading) {
  // The check reads the study from disk again, so the file must still hold the bytes that the
  // given reading came from.
  const quorvel::CheckOutcome outcome = quorvel::CheckStudy(std::string(StudyFile));
  fuzzsupport::Note("code", std::to_string(outcome.code));
  fuzzsupport::Note("report", outcome.report);
  fuzzsupport::Note("trouble", outcome.trouble);
  Require(outcome.code >= 0 && outcome.code <= 2, "--check exits with 0, 1 or 2");
  Require((outcome.code == 2) == !outcome.trouble.empty(),
          "code 2 comes with the reason, and only it", outcome.trouble);
  // The study's own findings, then those of its page and practice files,
  // each under its own name.
  const std::string subjectFiles = quorvel::FormatSubjectFileFindings(reading);
  // The counts from the reading and the lines of the report are followed side by side from here:
  // each block of lines is taken off the front while its errors and warnings are added up, until
  // only the summary is left to compare.
  const std::string own = quorvel::FormatStudyFindings(reading) + subjectFiles;
  Require(outcome.report.starts_with(own), "the study's own findings come first", outcome.report);
  std::vector<std::string> rest = SplitLines(outcome.report.substr(own.size()));
  long errors = std::count_if(reading.findings.begin(), reading.findings.end(), [](const auto& f) {
    return f.severity == findings::Severity::Error;
  });
  long warnings = static_cast<long>(reading.findings.size()) - errors;
  // What the running user's rights and the data folder allow follows, as
  // findings of the study file too.
  const std::string studyName = std::string(StudyFile) + ":";
  // The study's own findings are already cut off, so lines that still start with its name are
  // additional and are counted from their text.
  while (!rest.empty() && rest.front().starts_with(studyName)) {
    const std::optional<bool> error =
        FindingTail(std::string_view(rest.front()).substr(StudyFile.size()));
    Require(error && !HasControl(rest.front()),
            "a finding of the station reads STUDY[:LINE]: error|warning: TEXT", rest.front());
    ++(*error ? errors : warnings);
    rest.erase(rest.begin());
  }
  // The lists' own counters are used rather than the lines shown, because one "… and " line can
  // stand for several findings.
  for (const auto& [file, list] : reading.fileFindings) {
    errors += static_cast<long>(list.errors);
    warnings += static_cast<long>(list.warnings);
  }
  for (const std::string& line : SplitLines(subjectFiles)) {
    const auto named = std::find_if(reading.fileFindings.begin(), reading.fileFindings.end(),
                                    [&](const auto& f) { return line.starts_with(f.first + ":"); });
    Require(line.starts_with("… and ") ||
                (named != reading.fileFindings.end() &&
                 FindingTail(std::string_view(line).substr(named->first.size())) &&
                 !HasControl(line)),
            "a finding of a page or practice file reads FILE[:LINE]: error|warning: TEXT", line);
  }
  // Without file names there is no summary with totals to compare, so the remaining text must be
  // this one sentence and the function ends here.
  if (!reading.filesKnown) {
    Require(rest == std::vector<std::string>{"stimulus and square files not checked"},
            "a study that does not name its files says they are not checked", outcome.report);
    Require(outcome.code == 1, "a study that does not name its files has errors");
    return;
  }
  if (outcome.code == 2) {
    Require(rest.empty(), "a file that cannot be read is told alone", outcome.report);
    return;
  }
  // Also needed for the code below, which takes the last line with back().
  Require(!rest.empty(), "the check of the files ends with its summary", outcome.report);
  const std::string& stimuli = reading.study.stimuli;
  const std::string& square = reading.study.square;
  bool lastWasError = false;
  // The last line is the summary and is left out of the loop.
  for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
    const std::string& line = rest[i];
    fuzzsupport::Scanner more(line);
    if (more.Take("… and ")) {
      const std::optional<long> hidden = more.Number();
      Require(hidden && more.Take(" more like it") && more.AtEnd(),
              "a line of findings not shown reads … and N more like it", line);
      (lastWasError ? errors : warnings) += *hidden;
      continue;
    }
    // The tail stays empty when the line names neither file, and FindingTail refuses an empty
    // tail, so such a line fails below.
    std::string tail;
    for (const std::string* file : {&stimuli, &square}) {
      if (line.starts_with(*file + ":")) tail = line.substr(file->size());
    }
    const std::optional<bool> error = FindingTail(tail);
    Require(error && !HasControl(line),
            "a finding of the files reads FILE[:LINE]: error|warning: TEXT", line);
    lastWasError = *error;
    ++(lastWasError ? errors : warnings);
  }
  const std::pair<long, long> told = Totals(rest.back());
  Require(told == std::pair{errors, warnings}, "the summary counts the findings shown",
          outcome.report);
  Require(outcome.code == (errors > 0 ? 1 : 0), "--check exits with 1 exactly after an error",
          outcome.report);
}

// Whether a path stays inside the work folder, so that the check reads only
// the files laid out there.
bool StaysHere(const std::string& path) {
  // Two dots are refused anywhere, even in a harmless name like "a..b". The cost is small: such a
  // study only goes without CheckTheCheck.
  return !path.empty() && path.front() != '/' && path.find("..") == std::string::npos &&
         !HasControl(path);
}

}  // namespace

// libFuzzer calls this once before the first input. The files written here stay the same for the
// whole run, and each input replaces only study.toml.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::EnterWorkDir();
  // Four stimuli fit the square of four lines below, in which each number stands once in every
  // line and column. The short list has three and does not fit it.
  fuzzsupport::WriteFile("stimuli.txt", "house\r\ncat\r\ntree\r\nriver\r\n");
  fuzzsupport::WriteFile("square.txt", "1 2 4 3\r\n2 3 1 4\r\n3 4 2 1\r\n4 1 3 2\r\n");
  fuzzsupport::WriteFile("short.txt", "one\r\ntwo\r\nthree\r\n");
  // Pages a study may name for its instructions or closing: one of them wrong.
  fuzzsupport::WriteFile("pages.txt", "Read this.\r\n---\r\n\tand this\r\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built with its size, so NUL bytes in the input are kept and do not end the text early.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzzsupport::WriteFile(std::string(StudyFile), bytes);
  const quorvel::StudyReading reading = quorvel::ReadStudy(std::string(StudyFile));
  Require(reading.failure.empty(), "a small regular study file is read", reading.failure);
  Require(reading.study.sha256 == quorvel::ReadStudy(std::string(StudyFile)).study.sha256,
          "a study reads the same twice");
  const std::size_t lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  fuzzsupport::Note("findings", quorvel::FormatStudyFindings(reading));
  CheckFindings(reading, lines + 1);

  std::optional<toml::table> table;
  // toml++ reports bad input by throwing here, and an empty optional then marks it. Other
  // exceptions are not caught and end the run as a failure.
  try {
    table = toml::parse(std::string_view(bytes));
  } catch (const toml::parse_error&) {
  }
  if (!table) {
    Require(
        reading.findings.size() == 1 && reading.findings[0].text.starts_with("not valid TOML: "),
        "a file that is no TOML has one finding, that it is none",
        quorvel::FormatStudyFindings(reading));
  } else {
    // What the subject is told (its files, widths in columns, [texts]) is
    // checked by the study tests, not modelled here.
    const bool modelled = std::none_of(
        SubjectKeys.begin(), SubjectKeys.end(), [&](std::string_view key) { return table->contains(key); });
    // The comparison works in both directions: an error missed by the reader and one reported
    // without cause both fail, and the message tells which it was.
    if (modelled) Require(reading.HasErrors() == BreaksTheRules(*table),
            reading.HasErrors() ? "a study that keeps the rules has no error"
                                : "a study that breaks the rules has an error",
            quorvel::FormatStudyFindings(reading));
  }
  if (!reading.HasErrors()) CheckUsable(reading);

  // A study that does not name its files has none for the check to open, so it is checked whatever
  // the paths hold; otherwise both paths must pass StaysHere.
  if (!reading.filesKnown ||
      (StaysHere(reading.study.stimuli) && StaysHere(reading.study.square))) {
    CheckTheCheck(reading);
  }
  return 0;
}
