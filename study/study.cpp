/*
 * Reads a study's TOML file into a StudyReading, checks it key by key, and resolves the files it
 * names against the study file's own folder. ReadStudy loads and hashes the bytes, parses them,
 * lets StudyChecker fill the Study and gather findings, then sorts these by line. CheckStudy adds
 * what the user's rights and the data folder show, then has the stimulus and square files checked.
 * Mistakes collect as findings, so one pass can report many, while a study file that cannot be
 * read sets `failure` instead. The checker's steps depend on their order: file names before the
 * data pattern, the response kind before scale and texts.
 */
#include "study/study.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "presenter/filefacts.h"
#include "presenter/wholefile.h"
#include "presenter/keypress.h"
#include "presenter/trials.h"
#include "screenkit/screen.h"
#include "presenter/state.h"
#include "presenter/responses.h"
#include "presenter/sessionlog.h"
#include "presenter/stimuli.h"
#include "screenkit/screen.h"
#include "screenkit/textio/fileops.h"
#include "screenkit/text.h"
#include "screenkit/textio/textio.h"
#include "squares/rules.h"
#include "study/sessions.h"
#include "squares/square_check.h"

namespace quorvel {
namespace {

using findings::Finding;
using findings::Severity;

// A study file is a dozen lines; anything near this is not one.
constexpr std::size_t MaxStudyBytes = 64 * 1024;
// Stands exactly once in a data pattern, in its last path part; ReadPattern enforces this, and
// SplitPattern, DataFileName and SubjectOfName rely on it.
constexpr std::string_view Placeholder = "{subject}";

// The top-level keys a study may hold. StudyChecker::Run spells the same list out in its message,
// so a key added here has to be added there too, and the array's size raised with it.
constexpr std::array<std::string_view, 19> StudyKeys = {
    "stimuli",      "square",    "response",  "lowest",        "highest",
    "keys",         "data",      "fixation_ms", "gap_ms",      "min_rt_ms",
    "repeat_ms",    "time_limit_ms", "instructions", "practice", "scale",
    "rest_every",   "closing",   "texts", "web"};
// The study keys of key responses only.
constexpr std::array<std::string_view, 3> KeyTimingKeys = {"min_rt_ms", "time_limit_ms",
                                                           "repeat_ms"};
// The highest value taken for fixation_ms, gap_ms and min_rt_ms; 10000 passes, 10001 is an error.
constexpr int LongestWaitMs = 10000;
// The highest value taken for time_limit_ms alone.
constexpr int LongestTimeLimitMs = 60000;
// The keys of [web]. ReadWeb handles `open` and the three strings by name and takes whatever is
// left of this list for a whole number, so a new key of another type needs its own branch there.
constexpr std::array<std::string_view, 8> WebKeys = {
    "title", "complete_url", "open", "id_parameter", "reconnect_s", "max_sessions", "idle_s",
    "start_s"};

// ------------------------------------------------------------ paths

std::string Joined(const std::string& folder, const std::string& path) {
  // An absolute path stands on its own, and "." adds nothing, so both leave the path as the study
  // writes it. Otherwise the folder's last character is read, so the folder must not be empty:
  // "studies" and "a.txt" give "studies/a.txt", "/" and "a.txt" give "/a.txt".
  if (path.empty() || path.front() == '/' || folder == ".") return path;
  return folder.back() == '/' ? folder + path : folder + "/" + path;
}

// A pattern cut around its placeholder: "data/s{subject}.txt" gives folder "data", prefix "s" and
// suffix ".txt".
struct PatternParts {
  std::string folder;  // up to the last '/', without it; empty for none
  std::string prefix;  // of the last part, before {subject}
  std::string suffix;  // after it
};

// The parts of a pattern whose last part holds {subject}.
PatternParts SplitPattern(std::string_view pattern) {
  // The search for the placeholder is confined to the part after the last slash, so a folder whose
  // own name holds {subject} does not disturb the cut.
  const std::size_t slash = pattern.rfind('/');
  const std::string_view last = slash == pattern.npos ? pattern : pattern.substr(slash + 1);
  const std::size_t at = last.find(Placeholder);
  PatternParts parts;
  // A slash in first place is the root folder itself and is kept; cutting before it would leave an
  // empty folder, which means there is none.
  if (slash != pattern.npos) parts.folder = std::string(pattern.substr(0, slash == 0 ? 1 : slash));
  // Without a placeholder `at` is npos, so the whole last part becomes the prefix and the suffix
  // stays empty.
  parts.prefix = std::string(last.substr(0, at));
  if (at != last.npos) parts.suffix = std::string(last.substr(at + Placeholder.size()));
  return parts;
}

// ------------------------------------------------------------ findings

class FindingsByLine {
 public:
  // Holds a reference to the caller's list, which must outlive this object; findings go straight
  // into it in the order the checks make them.
  explicit FindingsByLine(std::vector<Finding>& list) : list_(list) {}
  void Error(const toml::source_region& where, std::string text) {
    list_.push_back({Severity::Error, static_cast<int>(where.begin.line), std::move(text)});
  }
  void Warning(const toml::source_region& where, std::string text) {
    list_.push_back({Severity::Warning, static_cast<int>(where.begin.line), std::move(text)});
  }
  void Missing(std::string text) { list_.push_back({Severity::Error, 0, std::move(text)}); }
  bool Any(Severity severity) const {
    return std::any_of(list_.begin(), list_.end(),
                       [&](const Finding& f) { return f.severity == severity; });
  }

 private:
  std::vector<Finding>& list_;
};

// A text of the study file as a finding shows it, on that finding's one
// line: a control character as a TOML string writes it ("\n", "\u0007"),
// every other byte as it stands.
std::string TomlVisible(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    unsigned code = byte;
    if (byte == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      code = static_cast<unsigned char>(s[++i]);
    } else if (byte >= 0x20 && byte != 0x7F) {
      // Bytes of longer UTF-8 sequences are 0x80 or more and pass through here unchanged, which
      // keeps characters outside ASCII readable.
      out += s[i];
      continue;
    }
    // Only control characters reach this point; the five with a short TOML escape use it, the
    // others get four hexadecimal digits.
    switch (code) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        // Codes here are at most 0x9F, so an escape is six characters and its ending NUL, which
        // eight bytes hold.
        std::array<char, 8> escape{};
        std::snprintf(escape.data(), escape.size(), "\\u%04X", code);
        out += escape.data();
      }
    }
  }
  return out;
}

std::string TomlQuoted(std::string_view s) {
  return "\"" + TomlVisible(s) + "\"";
}

// Words the type with its article, so that messages can read "keys is an array". The default
// covers TOML's date, time and date-time types.
std::string TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table:
      return "a table";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    default:
      return "a date or time";
  }
}

// A number as a reader writes it: 100000, 0.5, -99999.9999; the shortest
// form that reads back as the same value.
std::string Number(double value) {
  // nan and the infinities are valid TOML floats and can reach a message, so they are spelled out
  // as TOML spells them.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 64> buffer{};
  const double size = std::abs(value);
  // Fixed form is kept to sizes where it stays short. The general form alone could turn 100000
  // into "1e+05", while fixed form alone would write 1e300 with some 300 digits, more than the
  // buffer holds. Zero is named apart because it lies below the 1e-6 bound.
  const auto format = size == 0 || (size >= 1e-6 && size < 1e15) ? std::chars_format::fixed
                                                                 : std::chars_format::general;
  const auto [end, error] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format);
  // to_chars writes no ending NUL, so the string is built from the two pointers.
  return error == std::errc() ? std::string(buffer.data(), end) : std::to_string(value);
}

// toml++ says "Error while parsing key-value pair: cannot redefine ..."; the
// finding keeps what went wrong and where on the line.
std::string SyntaxError(const toml::parse_error& error) {
  std::string text(error.description());
  constexpr std::string_view Start = "Error while parsing ";
  if (text.starts_with(Start)) {
    // Cuts through the first ": ", so the example above becomes "cannot redefine ...". A
    // description that lacks the colon is kept whole.
    if (const std::size_t colon = text.find(": "); colon != text.npos) text.erase(0, colon + 2);
  }
  // Parser text can quote characters from the file, so it goes through TomlVisible to keep the
  // finding on one line.
  return "not valid TOML: " + TomlVisible(text) + " (column " +
         std::to_string(error.source().begin.column) + ")";
}

// The space characters of Unicode's space separator category, so that a no-break or ideographic
// space counts as blank as well as U+0020. A tab is not among them; ReadKeys catches it earlier as
// a control character.
bool IsBlank(char32_t ch) {
  return ch == U' ' || ch == 0xA0 || ch == 0x1680 || (ch >= 0x2000 && ch <= 0x200A) ||
         ch == 0x202F || ch == 0x205F || ch == 0x3000;
}

// Covers U+0000 to U+001F, DEL, and U+0080 to U+009F. Callers decode UTF-8 first, since on raw
// bytes the last range would match parts of ordinary characters.
bool IsControl(char32_t ch) {
  return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F);
}

// ------------------------------------------------------------ the checks

class StudyChecker {
 public:
  // Keeps references to the parsed table and to the reading, and found_ writes into that reading's
  // own list. Both must outlive the checker; ReadStudy runs it as a temporary.
  StudyChecker(const toml::table& table, StudyReading& reading)
      : table_(table), reading_(reading), found_(reading.findings) {}

  // Most readers report their mistakes and let the next one go on, so the reading may be partly
  // filled afterwards. filesKnown, responseKnown and patternKnown tell later code which parts it
  // may rely on.
  void Run() {
    // An unknown key is an error, so a misspelled optional key does not silently leave its setting
    // at the default.
    for (auto&& [key, node] : table_) {
      if (std::find(StudyKeys.begin(), StudyKeys.end(), key.str()) == StudyKeys.end()) {
        found_.Error(key.source(), "unknown key " + TomlQuoted(key.str()) +
                                       "; a study has stimuli, square, response, lowest, "
                                       "highest, keys, data, fixation_ms, gap_ms, min_rt_ms, "
                                       "time_limit_ms, repeat_ms, instructions, practice, "
                                       "scale, rest_every, closing, [texts] and [web]");
      }
    }
    // Both names are read before the two results are joined, so a study lacking both gets both
    // findings. They also have to be set before ReadPattern, which looks for them among the names
    // the data pattern matches.
    const bool stimuli = ReadPath("stimuli", "the stimulus file", reading_.study.stimuli);
    const bool square = ReadPath("square", "the square file", reading_.study.square);
    // Says that the names are known, not that the files exist or can be read; nothing has been
    // opened yet.
    reading_.filesKnown = stimuli && square;
    // Has to come before ReadScale and ReadTexts, which judge their keys against the response
    // kind.
    reading_.responseKnown = ReadResponse();
    reading_.patternKnown = ReadPattern();
    ReadPages("instructions", reading_.study.instructions);
    ReadPractice();
    ReadScale();
    ReadRestEvery();
    ReadPages("closing", reading_.study.closing);
    ReadTexts();
    ReadWeb();
  }

 private:
  const toml::node* Get(std::string_view key) const { return table_.get(key); }

  // A string the study needs; false when it is missing or not one.
  const toml::value<std::string>* RequiredString(std::string_view key, std::string_view what) {
    const toml::node* node = Get(key);
    if (node == nullptr) {
      found_.Missing("no " + std::string(key) + ": " + std::string(what) + " is needed");
      return nullptr;
    }
    // as_string gives null for another type. That case is reported and then falls through to
    // return the null, so callers have one thing to test: null means the finding is already made.
    const auto* value = node->as_string();
    if (value == nullptr) {
      found_.Error(node->source(), std::string(key) + " is " + TypeName(*node) + "; " +
                                       std::string(what) + " is a string");
    } else if (value->get().empty()) {
      found_.Error(node->source(), std::string(key) + " is empty");
      return nullptr;
    }
    return value;
  }

  // A name of a file: the system would end it at a NUL, and name another file.
  const toml::value<std::string>* RequiredName(std::string_view key, std::string_view what) {
    const auto* value = RequiredString(key, what);
    if (value == nullptr || value->get().find('\0') == std::string::npos) return value;
    found_.Error(value->source(), std::string(key) + " holds a NUL character (\\u0000), which " +
                                      "no file's name can hold");
    return nullptr;
  }

  // On failure `path` is left as it was. On success it holds the name joined to the study file's
  // folder, so a study works the same from whatever folder the program is started in.
  bool ReadPath(std::string_view key, std::string_view what, std::string& path) {
    const auto* value = RequiredName(key, std::string(what) + "'s name");
    if (value == nullptr) return false;
    path = Joined(fileops::FolderOf(reading_.study.file), value->get());
    return true;
  }

  // [web]: what quorvel-web needs besides the run; every key may be left out.
  void ReadWeb() {
    const toml::node* node = Get("web");
    if (node == nullptr) return;
    const toml::table* web = node->as_table();
    if (web == nullptr) {
      found_.Error(node->source(), "web is " + TypeName(*node) + "; web is a table");
      return;
    }
    // Values are stored one by one as they pass, so a wrong key leaves its field alone and the
    // others still take effect.
    StudyWeb& out = reading_.study.web;
    for (auto&& [key, value] : *web) {
      const std::string_view name = key.str();
      if (std::find(WebKeys.begin(), WebKeys.end(), name) == WebKeys.end()) {
        found_.Error(key.source(), "unknown key " + TomlQuoted(name) +
                                       " in web; web has title, complete_url, open, "
                                       "id_parameter, reconnect_s, max_sessions, idle_s and "
                                       "start_s");
        continue;
      }
      const std::string where = "web." + std::string(name);
      if (name == "open") {
        if (const auto* flag = value.as_boolean()) {
          out.open = flag->get();
        } else {
          found_.Error(value.source(), where + " is " + TypeName(value) + "; it is true or false");
        }
        continue;
      }
      if (name == "title" || name == "complete_url" || name == "id_parameter") {
        const auto* text = value.as_string();
        if (text == nullptr) {
          found_.Error(value.source(), where + " is " + TypeName(value) + "; it is a string");
          continue;
        }
        // Decoded first, so that a control character written as two UTF-8 bytes is seen as one
        // character.
        const std::u32string chars = text::FromUtf8(text->get());
        if (std::any_of(chars.begin(), chars.end(), IsControl)) {
          found_.Error(value.source(), where + " holds a control character");
          continue;
        }
        if (name == "title") out.title = text->get();
        if (name == "id_parameter") out.idParameter = text->get();
        if (name == "complete_url") {
          if (!text->get().starts_with("https://") && !text->get().starts_with("http://")) {
            found_.Error(value.source(), where + " is no http:// or https:// address");
            continue;
          }
          out.completeUrl = text->get();
        }
        continue;
      }
      // What remains are max_sessions and the keys ending in _s. A wrong type and a value out of
      // range share one message; for idle_s both "60" as a string and 0 give "is no whole number
      // from 1 to 86400".
      const auto* number = value.as_integer();
      const std::int64_t highest = name == "max_sessions" ? 10000 : 86400;
      if (number == nullptr || number->get() < 1 || number->get() > highest) {
        found_.Error(value.source(), where + " is no whole number from 1 to " +
                                         std::to_string(highest));
        continue;
      }
      // The range just checked tops out at 86400, so the narrowing to int loses nothing.
      const int n = static_cast<int>(number->get());
      if (name == "reconnect_s") out.reconnectSeconds = n;
      if (name == "max_sessions") out.maxSessions = n;
      if (name == "idle_s") out.idleSeconds = n;
      if (name == "start_s") out.startSeconds = n;
    }
    // Waits until the loop is over because it weighs two keys against each other. The finding
    // points at the table, since the key it asks for may not be there.
    if (out.open && out.idParameter.empty()) {
      found_.Error(node->source(), "web.open needs web.id_parameter, the query parameter "
                                   "that brings the platform's ID");
    }
  }

  // True once the kind is known, even if its range or keys are wrong. On false the response keeps
  // its earlier value, and ReadScale and ReadTexts then skip the checks that depend on the kind.
  bool ReadResponse() {
    const auto* value =
        RequiredString("response", "the response kind (real, integer, text or key)");
    if (value == nullptr) {
      // Without the kind nothing else can be judged: only the keys that belong to no kind.
      return false;
    }
    const std::string& kind = value->get();
    Study& study = reading_.study;
    if (kind == "real") {
      study.response = ResponseKind::Real;
    } else if (kind == "integer") {
      study.response = ResponseKind::Integer;
    } else if (kind == "text") {
      study.response = ResponseKind::Text;
    } else if (kind == "key") {
      study.response = ResponseKind::Key;
    } else {
      found_.Error(value->source(), "response " + TomlQuoted(kind) +
                                        " is no response kind: real, integer, text or key");
      return false;
    }
    const bool numbers =
        study.response == ResponseKind::Real || study.response == ResponseKind::Integer;
    // A key of another kind is an error rather than ignored: `lowest` beside response = "text"
    // would otherwise look as if it limited something.
    for (const std::string_view key : {"lowest", "highest"}) {
      if (!numbers && Get(key) != nullptr) {
        found_.Error(Get(key)->source(),
                     std::string(key) + " belongs to real and integer responses, not to " + kind);
      }
    }
    if (study.response != ResponseKind::Key && Get("keys") != nullptr) {
      found_.Error(Get("keys")->source(), "keys belongs to key responses, not to " + kind);
    }
    for (const std::string_view key : KeyTimingKeys) {
      if (study.response != ResponseKind::Key && Get(key) != nullptr) {
        found_.Error(Get(key)->source(),
                     std::string(key) + " belongs to key responses, not to " + kind);
      }
    }
    // Runs for the other kinds too, since fixation_ms and gap_ms apply to them all; the flag lets
    // it read the key timings.
    ReadTiming(study.response == ResponseKind::Key);
    // The kind alone tells how records read; a wrong range or keys are
    // errors of their own.
    switch (study.response) {
      case ResponseKind::Integer:
        ReadIntegerRange();
        break;
      case ResponseKind::Real:
        ReadRealRange();
        break;
      case ResponseKind::Key:
        ReadKeys();
        break;
      case ResponseKind::Text:
        break;
    }
    return true;
  }

  // A number of milliseconds from `lowest` to `highest`; `fallback` where
  // the study does not give it or gives it wrongly.
  int Milliseconds(std::string_view key, int lowest, int highest, int fallback) {
    const toml::node* node = Get(key);
    if (node == nullptr) return fallback;
    const auto* value = node->as_integer();
    if (value == nullptr) {
      found_.Error(node->source(), std::string(key) + " is " + TypeName(*node) +
                                       "; it is a number of milliseconds, an integer");
      return fallback;
    }
    // Compared as 64-bit, before the narrowing, so a huge number cannot wrap into the range. With
    // fixation_ms = 12000 the finding reads "fixation_ms 12000 is above 10000" and the fallback is
    // returned.
    const std::int64_t v = value->get();
    if (v >= lowest && v <= highest) return static_cast<int>(v);
    OutOfRange(*node, key, std::to_string(v), v < lowest, {double(lowest), std::to_string(lowest)},
               std::to_string(highest));
    return fallback;
  }

  // Fills the waits from the study. For other kinds than key the shortest response time is set to
  // 0, and the repeat time and time limit are left as they were.
  void ReadTiming(bool keys) {
    Study& study = reading_.study;
    study.fixationMs = Milliseconds("fixation_ms", 0, LongestWaitMs, 0);
    study.gapMs = Milliseconds("gap_ms", 0, LongestWaitMs, 0);
    if (!keys) {
      study.minResponseMs = 0;
      return;
    }
    // The fallback is the value the Study already holds, so leaving the key out keeps that
    // default. It is read before the time limit, which is measured against it.
    study.minResponseMs = Milliseconds("min_rt_ms", 0, LongestWaitMs, study.minResponseMs);
    study.repeatMs =
        Milliseconds("repeat_ms", keypress::LowestRepeatMilliseconds,
                     keypress::HighestRepeatMilliseconds, keypress::DefaultRepeatMilliseconds);
    const int limit = Milliseconds("time_limit_ms", 0, LongestTimeLimitMs, 0);
    // 0 sets no limit and skips this test; it is also the fallback for a missing or wrong key. Any
    // other limit must lie above the shortest response time: with min_rt_ms 200, a limit of 200 is
    // refused and 201 is taken. A limit that is not 0 came from the file, so the node looked up
    // below exists.
    if (limit != 0 && limit <= study.minResponseMs) {
      found_.Error(Get("time_limit_ms")->source(),
                   "time_limit_ms " + std::to_string(limit) + " is not above min_rt_ms " +
                       std::to_string(study.minResponseMs) + ": no key could answer in time");
      return;
    }
    study.timeLimitMs = limit;
  }

  // A missing bound is reported here and handed on as null, which IntegerBound and RealBound pass
  // over without a second finding.
  const toml::node* RangeNode(std::string_view key, std::string_view kind) {
    const toml::node* node = Get(key);
    if (node == nullptr) {
      found_.Missing("no " + std::string(key) + ": " + std::string(kind) +
                     " responses need their " + std::string(key) + " value");
    }
    return node;
  }

  // The integer range as the integer dialogs take it: the highest may not lie
  // below the lowest.
  bool ReadIntegerRange() {
    // Both nodes are fetched first, so a study that gives neither bound hears of both.
    const toml::node* low = RangeNode("lowest", "integer");
    const toml::node* high = RangeNode("highest", "integer");
    const std::optional<std::int64_t> lowest =
        IntegerBound(low, "lowest", {-32768, "-32768"}, 32766);
    // The bounds passed to IntegerBound lie within 16 bits, so neither cast here or below can
    // change the value.
    if (lowest) reading_.study.integerLow = static_cast<std::int16_t>(*lowest);
    // The floor for `highest` is the lowest value where there is one, so that lowest = 5 with
    // highest = 3 reads "highest 3 is below lowest 5". With a missing or wrong lowest, highest is
    // still judged, against -32767. That floor also holds for lowest = -32768, which makes -32768
    // invalid as a highest value.
    const Floor floor = lowest && *lowest > -32767 ? Floor{static_cast<double>(*lowest),
                                                           "lowest " + std::to_string(*lowest)}
                                                   : Floor{-32767, "-32767"};
    const std::optional<std::int64_t> highest = IntegerBound(high, "highest", floor, 32767);
    if (highest) reading_.study.integerHigh = static_cast<std::int16_t>(*highest);
    // Equal bounds leave one possible answer. That is odd but can be run, so it is a warning and
    // not an error.
    if (lowest && highest && *lowest == *highest) {
      found_.Warning(high->source(), "highest equals lowest: " + std::to_string(*lowest) +
                                         " is the only response a trial takes");
    }
    return lowest && highest;
  }

  // The least value a bound may take, and how a finding names it.
  struct Floor {
    // A double serves both kinds of range; the 16-bit limits and the millisecond limits are exact
    // in it.
    double value;
    std::string text;
  };

  // Shared by the integer, real and millisecond checks. The value and the ceiling come as text, so
  // that each caller decides how its numbers are written.
  void OutOfRange(const toml::node& node, std::string_view key, const std::string& value,
                  bool below, const Floor& floor, const std::string& ceiling) {
    found_.Error(node.source(), std::string(key) + " " + value + " is " +
                                    (below ? "below " + floor.text : "above " + ceiling));
  }

  // Gives the value when it lies from the floor to the ceiling, both included. Otherwise it gives
  // nothing, and the finding is made unless the node was null.
  std::optional<std::int64_t> IntegerBound(const toml::node* node, std::string_view key,
                                           const Floor& floor, std::int64_t ceiling) {
    if (node == nullptr) return std::nullopt;
    // A float is refused even when it is whole: 5.0 is "a floating-point number" here, while
    // RealBound takes both 5 and 5.0.
    const auto* value = node->as_integer();
    if (value == nullptr) {
      found_.Error(node->source(), std::string(key) + " is " + TypeName(*node) +
                                       "; integer responses need an integer");
      return std::nullopt;
    }
    const std::int64_t v = value->get();
    const bool below = static_cast<double>(v) < floor.value;
    if (!below && v <= ceiling) return v;
    OutOfRange(*node, key, std::to_string(v), below, floor, std::to_string(ceiling));
    return std::nullopt;
  }

  // The real range as the real dialogs take it.
  bool ReadRealRange() {
    const toml::node* low = RangeNode("lowest", "real");
    const toml::node* high = RangeNode("highest", "real");
    // The limit is written out by hand here and at the end of RealBound, so both texts must follow
    // RealLimit if it changes.
    const Floor widest{-RealLimit, "-99999.9999"};
    const std::optional<double> lowest = RealBound(low, "lowest", widest);
    if (lowest) reading_.study.realLow = *lowest;
    // As with integers, a good lowest becomes the floor for highest; otherwise the widest range
    // judges it alone.
    const std::optional<double> highest =
        RealBound(high, "highest", lowest ? Floor{*lowest, "lowest " + Number(*lowest)} : widest);
    if (highest) reading_.study.realHigh = *highest;
    if (lowest && highest && *lowest == *highest) {
      found_.Warning(high->source(), "highest equals lowest: " + Number(*lowest) +
                                         " is the only response a trial takes");
    }
    return lowest && highest;
  }

  std::optional<double> RealBound(const toml::node* node, std::string_view key,
                                  const Floor& floor) {
    if (node == nullptr) return std::nullopt;
    double v = 0;
    // TOML keeps 0 and 0.0 apart, but both are fine as a real bound, so an integer is converted.
    if (const auto* integer = node->as_integer()) {
      v = static_cast<double>(integer->get());
    } else if (const auto* real = node->as_floating_point()) {
      v = real->get();
    } else {
      found_.Error(node->source(),
                   std::string(key) + " is " + TypeName(*node) + "; real responses need a number");
      return std::nullopt;
    }
    // Comparisons with nan are false, so without this test nan would be neither below the floor
    // nor within the limit and would be reported as "above 99999.9999". Infinities need no such
    // case, since they compare properly.
    if (std::isnan(v)) {
      found_.Error(node->source(), std::string(key) + " is nan; real responses need a number");
      return std::nullopt;
    }
    const bool below = v < floor.value;
    if (!below && v <= RealLimit) return v;
    OutOfRange(*node, key, Number(v), below, floor, "99999.9999");
    return std::nullopt;
  }

  // Takes the keys as one string, a character for each key, and stops at the first mistake;
  // study.keys is set only once the characters have passed.
  bool ReadKeys() {
    const auto* value = RequiredString("keys", "the keys that answer");
    if (value == nullptr) return false;
    // Counted and compared as characters, not bytes, so "é" written as one code point is one key.
    const std::u32string keys = text::FromUtf8(value->get());
    // Gives false, so that a check can report and leave in one return statement.
    const auto fail = [&](std::string text) {
      found_.Error(value->source(), "keys " + std::move(text));
      return false;
    };
    if (keys.size() > MaxResponseKeys) {
      return fail("holds " + std::to_string(keys.size()) + " characters; at most " +
                  std::to_string(MaxResponseKeys) + " keys can answer");
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // Counted from 1, as a reader counts characters.
      const std::string place = " (character " + std::to_string(i + 1) + ")";
      if (IsControl(keys[i])) return fail("holds a control character" + place);
      if (IsBlank(keys[i])) return fail("holds a blank" + place);
      // A key is one character typed alone: a mark would join the key before
      // it on the screen, and a format character shows as nothing.
      if (subjectid::IsCombiningMark(keys[i])) return fail("holds a combining mark" + place);
      if (subjectid::IsFormatCharacter(keys[i])) return fail("holds a format character" + place);
      // find gives the first place a character stands, so a later repeat finds an earlier index:
      // in "aba" the third character, index 2, is found at 0 and reported as held twice.
      if (keys.find(keys[i]) != i) {
        return fail("holds " + TomlQuoted(text::ToUtf8(std::u32string(1, keys[i]))) + " twice");
      }
    }
    reading_.study.keys = keys;
    const std::u32string list = KeyList(keys);
    if (Get("key_labels") == nullptr && screen::TextColumns(list) > KeyListColumns) {
      return fail("make the list " + TomlQuoted(text::ToUtf8(list)) + " of " +
                  std::to_string(screen::TextColumns(list)) + " columns; the response box " +
                  "shows " + std::to_string(KeyListColumns));
    }
    return true;
  }

  // Accepts a pattern only when names can be made from it and read back to an ID. The tests run
  // from the placeholder outward: present once, no other braces, in the file's name, then what the
  // name begins and ends with.
  bool ReadPattern() {
    const auto* value = RequiredName("data", "the pattern of the data files' names");
    if (value == nullptr) return false;
    const std::string& pattern = value->get();
    const auto fail = [&](std::string text) {
      found_.Error(value->source(), "data " + TomlQuoted(pattern) + ": " + std::move(text));
      return false;
    };
    const std::size_t at = pattern.find(Placeholder);
    if (at == pattern.npos) return fail("no {subject}: every subject would get the same file");
    if (pattern.find(Placeholder, at + 1) != pattern.npos) return fail("{subject} more than once");
    // With the one placeholder cut out, a brace that is left is a mistake. "{id}_{subject}.txt"
    // becomes "{id}_.txt", and the finding names "{id}"; a lone or reversed brace gets the plainer
    // message.
    std::string rest = pattern;
    rest.erase(at, Placeholder.size());
    if (const std::size_t brace = rest.find_first_of("{}"); brace != rest.npos) {
      const std::size_t close = rest.find('}', brace);
      if (rest[brace] == '{' && close != rest.npos) {
        return fail(TomlVisible(rest.substr(brace, close - brace + 1)) +
                    " is no placeholder; {subject} is the only one");
      }
      return fail("a brace outside {subject}");
    }
    // A slash after the placeholder means it stands in a folder's name. The code that lists and
    // names data files works with a single folder, taken from the path before the last slash.
    if (pattern.find('/', at) != pattern.npos) {
      return fail("{subject} stands in a folder's name; it belongs in the file's name");
    }
    const PatternParts parts = SplitPattern(pattern);
    // Tests the fixed text before the ID, so "{subject}.txt", whose prefix is empty, passes.
    if (parts.prefix.starts_with('.')) {
      return fail("the names would start with '.', which marks files that are no data files");
    }
    if (parts.suffix.ends_with(SessionLogSuffix)) {
      return fail("the names would end in " + std::string(SessionLogSuffix) +
                  ", which marks session logs");
    }
    Study& study = reading_.study;
    // Both forms are kept: the pattern as written, for DataFileNameInStudy and messages, and the
    // path joined to the study's folder, for opening files.
    study.dataPattern = pattern;
    study.dataPath = Joined(fileops::FolderOf(study.file), pattern);
    reading_.dataLine = static_cast<std::int64_t>(value->source().begin.line);
    // Has to follow the assignments above, since DataFolder and SubjectOfName read dataPath. A
    // clash it finds is an error in the list, but the pattern itself still counts as known.
    CheckFilesOutsidePattern(*value);
    return true;
  }

  // A stimulus, square or study file that the pattern names would be read as
  // a subject's data file.
  void CheckFilesOutsidePattern(const toml::node& where) {
    const Study& study = reading_.study;
    // Both sides of the folder comparison go through the same canonical form, because one folder
    // can be written in several ways, such as "data" and "./data".
    const std::string folder = fileops::WeaklyCanonical(DataFolder(study));
    const std::array<std::pair<std::string_view, std::string>, 3> files = {
        {{"the stimulus file", study.stimuli},
         {"the square file", study.square},
         {"the study file", study.file}}};
    for (const auto& [what, path] : files) {
      // A stimulus or square name that was missing or wrong left its path empty; that has its own
      // finding already.
      if (path.empty()) continue;
      const std::string own = fileops::WeaklyCanonical(fileops::FolderOf(path));
      // A clash needs the same folder and a name that fits. With data = "{subject}.txt" a stimulus
      // file "items.txt" beside the study would be read as the data of a subject "items".
      if (own != folder || !SubjectOfName(study, fileops::BaseName(path))) continue;
      found_.Error(where.source(), "data " + TomlQuoted(study.dataPattern) + " matches " +
                                       std::string(what) + " " + TomlVisible(path) +
                                       ", which would be taken for a subject's data file");
    }
  }

  // ---------------------------------------------------- what the subject is told

  // The kind of response, as a finding names it.
  std::string KindName() const {
    // Has a meaning only once the response kind is known, so callers test responseKnown first.
    switch (reading_.study.response) {
      case ResponseKind::Real:
        return "real";
      case ResponseKind::Integer:
        return "integer";
      case ResponseKind::Text:
        return "text";
      case ResponseKind::Key:
        return "key";
    }
    return {};
  }

  bool Numbers() const {
    return reading_.study.response == ResponseKind::Real ||
           reading_.study.response == ResponseKind::Integer;
  }

  // An optional file's name: nothing without the key, or where it is no name.
  const toml::value<std::string>* OptionalName(std::string_view key) {
    // Tested first because RequiredName reports a missing key as an error, which an optional key
    // must not cause.
    if (Get(key) == nullptr) return nullptr;
    return RequiredName(key, "its file's name");
  }

  void FileFailure(const toml::node& where, std::string_view key, const std::string& path,
                   const std::string& failure) {
    found_.Error(where.source(), std::string(key) + " " + TomlQuoted(path) + ": " + failure);
  }

  void ReadPages(std::string_view key, Study::Pages& pages) {
    const auto* value = OptionalName(key);
    if (value == nullptr) return;
    // The name as written and the joined path are stored before the file is read, so they are set
    // even when the reading fails and the pages stay as they were.
    pages.named = value->get();
    pages.path = Joined(fileops::FolderOf(reading_.study.file), pages.named);
    PageFile file = ReadPageFile(pages.path);
    if (!file.failure.empty()) {
      FileFailure(*value, key, pages.path, file.failure);
      return;
    }
    pages.pages = std::move(file.pages);
    pages.sha256 = std::move(file.sha256);
    // Findings about a page file go to a list under that file's path, since their line numbers
    // belong to it and not to the study file.
    reading_.fileFindings.emplace_back(pages.path, std::move(file.findings));
  }

  void ReadPractice() {
    const auto* value = OptionalName("practice");
    if (value == nullptr) return;
    Study& study = reading_.study;
    study.practiceNamed = value->get();
    study.practice = Joined(fileops::FolderOf(study.file), study.practiceNamed);
    // The practice file goes through the stimulus file check, so its stimuli and its findings come
    // from one reading. A failure to read it is an error of the study's `practice` line.
    StimulusFileCheck check = CheckStimulusFile(study.practice);
    if (check.failure) {
      FileFailure(*value, "practice", study.practice, *check.failure);
      return;
    }
    study.practiceStimuli = std::move(check.stimuli);
    study.practiceSha256 = std::move(check.sha256);
    reading_.fileFindings.emplace_back(study.practice, std::move(check.findings));
  }

  // A text the subject reads: a string, without control characters, no
  // wider than `columns`. Nothing where it is not one.
  std::optional<std::u32string> SubjectText(const toml::node& node, const std::string& name,
                                            int columns,
                                            std::array<std::u32string_view, 2> placeholders = {}) {
    const auto* value = node.as_string();
    if (value == nullptr) {
      found_.Error(node.source(), name + " is " + TypeName(node) + "; a text is a string");
      return std::nullopt;
    }
    const std::u32string text = text::FromUtf8(value->get());
    if (std::any_of(text.begin(), text.end(), IsControl)) {
      found_.Error(node.source(), name + " holds a control character");
      return std::nullopt;
    }
    // Width is measured on a copy with the placeholders filled in, so a text that fits as written
    // but overflows with its largest numbers is refused. What is returned is the text as the study
    // gives it, placeholders still in place.
    std::u32string widest = text;
    for (const std::u32string_view placeholder : placeholders) {
      // Unused slots of the array are empty views, so a text without placeholders passes straight
      // through.
      if (placeholder.empty()) continue;
      const std::size_t at = text.find(placeholder);
      // Exactly once: neither a missing value nor the same one shown twice is accepted.
      if (at == text.npos || text.find(placeholder, at + 1) != text.npos) {
        found_.Error(node.source(), name + " needs " + text::ToUtf8(placeholder) + " once");
        return std::nullopt;
      }
      // The widest value a placeholder takes: 85 trials; a window's size.
      widest = Filled(widest, placeholder, placeholder.size() == 3 ? U"85" : U"999");
    }
    // Columns are what the screen takes up, which can differ from the number of characters.
    if (const int wide = screen::TextColumns(widest); wide > columns) {
      found_.Error(node.source(), name + " is " + std::to_string(wide) +
                                      " columns wide; where it stands there are " +
                                      std::to_string(columns));
      return std::nullopt;
    }
    return text;
  }

  void ReadScale() {
    const toml::node* node = Get("scale");
    if (node == nullptr) return;
    // With an unknown kind the scale is still checked as a text, but not called misplaced, since
    // the kind's own error may be the only mistake.
    if (reading_.responseKnown && !Numbers()) {
      found_.Error(node->source(), "scale belongs to real and integer responses, not to " +
                                       KindName() + "; key responses have texts.key_labels");
      return;
    }
    if (auto text = SubjectText(*node, "scale", ScaleColumns)) reading_.study.scale = *text;
  }

  void ReadRestEvery() {
    const toml::node* node = Get("rest_every");
    if (node == nullptr) return;
    // Kept even if the value turns out wrong; WarnOfRestsThatNeverCome uses it later, when the
    // node is out of reach.
    reading_.restEveryLine = static_cast<int>(node->source().begin.line);
    const auto* value = node->as_integer();
    if (value == nullptr) {
      found_.Error(node->source(), "rest_every is " + TypeName(*node) + "; it is a number of trials");
      return;
    }
    const std::int64_t every = value->get();
    // Judged in 64 bits, before the cast to int further down.
    if (every < 1 || every > MaxRestEvery) {
      found_.Error(node->source(), "rest_every " + std::to_string(every) + " is " +
                                       (every < 1 ? "below 1" : "above " + std::to_string(MaxRestEvery)));
      return;
    }
    reading_.study.restEvery = static_cast<int>(every);
  }

  void ReadTexts() {
    const toml::node* node = Get("texts");
    if (node == nullptr) return;
    const toml::table* texts = node->as_table();
    if (texts == nullptr) {
      found_.Error(node->source(), "texts is " + TypeName(*node) + "; [texts] is a table");
      return;
    }
    // The list in the message is built from TextKeys, in the form "a, b and c", so a text added to
    // that table shows up in it without a change here.
    std::string names;
    for (std::size_t i = 0; i < TextKeys.size(); ++i) {
      names += (i == 0 ? "" : i + 1 == TextKeys.size() ? " and " : ", ") +
               std::string(TextKeys[i].key);
    }
    for (auto&& [key, value] : *texts) {
      // A name of its own: clang 14, which builds the fuzz targets, lets no
      // lambda capture a structured binding.
      const std::string_view given = key.str();
      const auto known = std::find_if(TextKeys.begin(), TextKeys.end(),
                                      [&](const TextKey& k) { return k.key == given; });
      const std::string name = "texts." + TomlVisible(key.str());
      if (known == TextKeys.end()) {
        found_.Error(key.source(), "unknown text " + TomlQuoted(key.str()) + "; [texts] has " + names);
        continue;
      }
      // A text for another kind is an error, as it would not be shown. FitsKind relies on the
      // kind, so the test waits for responseKnown.
      if (reading_.responseKnown && !FitsKind(known->key)) {
        found_.Error(value.source(), name + " belongs to " + KindsOf(known->key) +
                                         " responses, not to " + KindName());
        continue;
      }
      if (auto text = SubjectText(value, name, known->columns, known->placeholders)) {
        // The table entry carries a pointer to the member it fills, so a new text needs no branch
        // here. A text that fails its checks leaves the default wording.
        reading_.study.texts.*(known->field) = *text;
      }
    }
  }

  // The messages for a wrong number, which only real and integer responses use.
  static bool NumberText(std::string_view key) {
    return key == "bad_number" || key == "too_high" || key == "too_low";
  }

  // Texts that belong to no particular kind fit them all.
  bool FitsKind(std::string_view key) const {
    if (NumberText(key)) return Numbers();
    if (key == "key_labels") return reading_.study.response == ResponseKind::Key;
    return true;
  }

  // Correct only for keys that FitsKind can refuse: a number text, or else key_labels. A further
  // kind-bound text has to be added in both functions.
  static std::string KindsOf(std::string_view key) {
    return NumberText(key) ? "real and integer" : "key";
  }

  const toml::table& table_;
  StudyReading& reading_;
  FindingsByLine found_;
};

// By line, the study as a whole (what it lacks, line 0) last.
void SortByLine(std::vector<Finding>& findings) {
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    const auto order = [](int line) { return line == 0 ? INT32_MAX : line; };
    return order(a.line) < order(b.line);
  });
}

// ------------------------------------------------------------ study files

// The SHA-256 of the whole file, from the blocks its reading took and the
// rest read on to its end; empty, with the reason, where it cannot be had.
std::string DigestOf(const std::string& path, FileWatch& watch, std::string& failure) {
  // The watch must have been set on the file before the file was opened, as both callers do, for
  // the blocks read so far to count towards the digest.
  const FileFacts facts = watch.Finish();
  if (!facts.known) failure = path + ": cannot be read to its end";
  return facts.sha256;
}

bool ReadStimuli(const std::string& path, StudyFiles& files, std::string& failure) {
  textio::UncheckedIo unchecked;
  textio::TextFile file;
  // Declared after the file it watches and before the opening, so it sees the reading from the
  // first block and is destroyed before the file.
  FileWatch watch(file);
  textio::OpenForReading(file, text::FromUtf8(path));
  // The input and output result is collected by hand, once after the opening and once after the
  // lines; reading starts only if the opening gave 0.
  int code = unchecked.TakeCode();
  bool withinLimit = true;
  if (code == 0) {
    withinLimit = ReadStimulusLines(
        file, [&](StimulusLine& line) { files.stimuli.push_back(std::move(line.text)); });
    code = unchecked.TakeCode();
  }
  // A read error is reported before the limit and the empty list, because after one the number of
  // stimuli says nothing.
  if (code != 0) {
    failure = path + ": " + squarecheck::FailureReason(path, code);
    return false;
  }
  if (!withinLimit) {
    failure = path + ": more than " + std::to_string(MaxStimuli) + " stimuli";
    return false;
  }
  if (files.stimuli.empty()) {
    failure = path + ": no stimuli";
    return false;
  }
  files.stimuliSha256 = DigestOf(path, watch, failure);
  // Depends on `failure` being empty on entry, since DigestOf only writes to it. Both callers pass
  // it cleared.
  return failure.empty();
}

// The square as the check before a run reads it, which keeps the lines a run
// offers.
bool ReadSquare(const std::string& path, StudyFiles& files, std::string& failure) {
  textio::TextFile file;
  FileWatch watch(file);
  // The check is given the number of stimuli, so ReadStimuli must have filled files.stimuli first.
  squarecheck::SquareFileCheck check =
      squarecheck::CheckSquareFile(file, path, static_cast<int>(files.stimuli.size()));
  if (check.failure) {
    failure = path + ": " + squarecheck::FailureReason(path, check.failure->code);
    return false;
  }
  // Taken from the check's own result, so the square is read once, and the digest below is of the
  // very reading that gave these lines.
  files.lines = std::move(check.runLines);
  files.squareSha256 = DigestOf(path, watch, failure);
  return failure.empty();
}

// A rest comes after every rest_every trials but never after the last: with
// no fewer stimuli than that, none comes at all.
void WarnOfRestsThatNeverCome(StudyReading& reading) {
  const Study& study = reading.study;
  if (study.restEvery == 0 || !reading.filesKnown) return;
  StudyFiles files;
  std::string failure;
  // Why the file could not be read is dropped here: without a trial count there is simply no
  // warning to give.
  if (!ReadStimuli(study.stimuli, files, failure)) return;
  const std::size_t trials = files.stimuli.size();
  // With 20 trials, rest_every = 19 gives a rest after trial 19, while 20 would put it after the
  // last one, so 20 and above are warned of.
  if (static_cast<std::size_t>(study.restEvery) < trials) return;
  reading.findings.push_back(
      {Severity::Warning, reading.restEveryLine,
       "rest_every " + std::to_string(study.restEvery) + " is not below the " +
           std::to_string(trials) + " trials: no rest ever comes"});
}

}  // namespace

std::string FormatSubjectFileFindings(const StudyReading& reading, bool errorsOnly) {
  std::string out;
  // Each file's findings are printed under its own path, and errorsOnly filters the warnings out.
  for (const auto& [file, list] : reading.fileFindings) {
    out += findings::FormatFindings(
        file, list, errorsOnly ? std::optional(Severity::Error) : std::nullopt);
  }
  return out;
}

// Warnings do not count. CheckStudy asks after adding its own findings, so those weigh in the
// result too.
bool StudyReading::HasErrors() const {
  return !failure.empty() ||
         std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.severity == Severity::Error; }) ||
         std::any_of(fileFindings.begin(), fileFindings.end(),
                     [](const auto& file) { return file.second.errors > 0; });
}

StudyReading ReadStudy(const std::string& path) {
  StudyReading reading;
  reading.study.file = path;
  // A file that is missing, unreadable or over the size limit ends here with `failure` set and no
  // findings.
  WholeFile file = ReadWholeFile(path, MaxStudyBytes, "a study file");
  if (!file.failure.empty()) {
    reading.failure = std::move(file.failure);
    return reading;
  }
  const std::string bytes = std::move(file.bytes);
  // Digest and parser take the same bytes from memory, so the recorded SHA-256 is that of the text
  // the study was read from, even if the file changes meanwhile.
  reading.study.sha256 = Sha256Hex(bytes);

  toml::table table;
  try {
    table = toml::parse(std::string_view(bytes), std::string_view(path));
  } catch (const toml::parse_error& error) {
    // A syntax error leaves no table to check, so it is the one finding, and the study keeps its
    // defaults.
    reading.findings.push_back(
        {Severity::Error, static_cast<int>(error.source().begin.line), SyntaxError(error)});
    return reading;
  }
  StudyChecker(table, reading).Run();
  WarnOfRestsThatNeverCome(reading);
  // The checks go by key and not by place in the file, so the sort comes last, once the warning
  // about rests has been added.
  SortByLine(reading.findings);
  return reading;
}

std::string FormatStudyFindings(const StudyReading& reading) {
  std::string out;
  for (const Finding& f : reading.findings)
    out += findings::FormatFinding(reading.study.file, f) + "\n";
  return out;
}

std::vector<Finding> StationFindings(const StudyReading& reading) {
  std::vector<Finding> found;
  // Without an accepted pattern there is no data folder to look at, and the pattern's own error is
  // already in the reading.
  if (!reading.patternKnown) return found;
  const Study& study = reading.study;
  const auto error = [&](std::string text) {
    found.push_back({Severity::Error, reading.dataLine, std::move(text)});
  };
  const auto why = [](int error) { return std::string(std::strerror(error)); };

  // The data folder, or the nearest folder above it that stands, which the
  // run would make it in.
  const std::string folder = DataFolder(study);
  std::string standing = folder;
  struct stat info {};
  while (fileops::Stat(standing, info) != 0) {
    const std::string parent = fileops::FolderOf(standing);
    // Climbs only while the folder does not exist. For "out/day1/raw" with only "out" present,
    // `standing` ends as "out". Another error, such as a folder that may not be searched, stops
    // the climb, and so does a path that is its own parent, which would otherwise loop without
    // end.
    if (errno != ENOENT || parent == standing) {
      error("data folder " + folder + " cannot be looked at: " + why(errno));
      return found;
    }
    standing = parent;
  }
  // True where the data folder itself exists. The messages below use it to tell a fault of that
  // folder from one of a parent that keeps it from being made.
  const bool made = standing == folder;
  if (!S_ISDIR(info.st_mode)) {
    error(made ? "data folder " + folder + " is not a folder"
               : "data folder " + folder + " cannot be made: " + standing + " is not a folder");
    return found;
  }
  // Making a file or folder inside a folder takes both write and search permission. The finding
  // does not end the checks; the lock file and the name lengths are still looked at.
  if (fileops::Accessible(standing, W_OK | X_OK) != 0) {
    error(made ? "data folder " + folder + " is not writable by this user: " + why(errno)
               : "data folder " + folder + " cannot be made by this user: " + standing +
                     " is not writable: " + why(errno));
  }

  // The lock file, only where it stands: nothing is made.
  const std::string lock = StudyLockFile(study);
  // Asks about the name itself without following a link, which is how a symbolic link can be
  // recognised and refused. If the data folder has yet to be made there can be no lock file in it.
  if (made && fileops::LinkStat(lock, info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      error("lock file " + lock + " is " +
            (S_ISLNK(info.st_mode)    ? "a symbolic link"
             : S_ISDIR(info.st_mode)  ? "a folder"
             : S_ISFIFO(info.st_mode) ? "a FIFO"
                                      : "a device") +
            ", not a regular file");
    } else if (const int fd = fileops::Open(lock, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW |
                                                      O_CLOEXEC);
               fd < 0) {
      // The file is opened for writing, without creating it or following a link, and O_NONBLOCK
      // keeps the check from waiting at the opening.
      error("lock file " + lock + " cannot be opened by this user: " + why(errno));
    } else {
      // A shared lock, let go at once; one a station holds counts as
      // lockable, since it is.
      if (fileops::Lock(fd, LOCK_SH | LOCK_NB) == 0) {
        if (fileops::Lock(fd, LOCK_UN) != 0) {
          // Closing the file below drops it all the same.
        }
      } else if (errno != EWOULDBLOCK) {
        // EWOULDBLOCK only says that another process holds an exclusive lock, which shows that
        // locking works; other errors mean that this file cannot be locked.
        error("lock file " + lock + " cannot be locked: " + why(errno));
      }
      fileops::CloseQuietly(fd);
    }
  }

  // The longest name the study makes: a session log retired by --retire,
  // for an ID of the 19 characters the subject box takes.
  const long limit = fileops::NameLengthLimit(standing);
  // A limit of 0 or less gives nothing to compare with, so the length checks are skipped.
  if (limit > 0) {
    // Built by the same DataFileName that names real files, with a full-length ID of ASCII
    // letters, then extended by the log suffix, a dot and the stamp. Only the last path part
    // counts against the limit.
    const std::string longest = fileops::BaseName(
        DataFileName(study, std::u32string(SubjectIdLength, U'x')) +
        std::string(SessionLogSuffix) + "." + std::string(RetiredStampLength, '0'));
    // The ID is already counted at one byte a character, and UTF-8 takes at most four, hence three
    // more for each: 19 characters add 57, so a name of 210 bytes could reach 267. That is a
    // warning, because it depends on the IDs used; too long with ASCII alone is an error.
    const std::size_t wide = longest.size() + SubjectIdLength * 3;
    if (longest.size() > static_cast<std::size_t>(limit)) {
      error("the names of a 19-character ID's files reach " + std::to_string(longest.size()) +
            " bytes; the file system of " + standing + " takes " + std::to_string(limit));
    } else if (wide > static_cast<std::size_t>(limit)) {
      found.push_back({Severity::Warning, reading.dataLine,
                       "the names of a 19-character ID of characters outside ASCII reach up to " +
                           std::to_string(wide) + " bytes; the file system of " + standing +
                           " takes " + std::to_string(limit)});
    }
  }
  return found;
}

CheckOutcome CheckStudy(const std::string& path) {
  StudyReading reading = ReadStudy(path);
  // Code 2 marks a study that could not be read, against 1 for errors found and 0 for none or
  // warnings only.
  if (!reading.failure.empty()) return {2, {}, path + ": " + reading.failure};
  // What the running user's rights allow here, and whether the data folder
  // is this study's alone, after the study's own findings.
  for (Finding& f : StationFindings(reading))
    reading.findings.push_back(std::move(f));
  // The question is put only with a known pattern, as it is the pattern that tells which folder to
  // look in. An answer is a ready message, added as an error on the data line.
  if (reading.patternKnown) {
    if (const std::optional<std::string> other = SessionOfAnotherStudy(reading.study)) {
      reading.findings.push_back({Severity::Error, reading.dataLine, *other});
    }
  }
  // Made after the added findings, so that code and report include them. These stay behind the
  // sorted ones, since nothing is sorted again.
  CheckOutcome outcome{reading.HasErrors() ? 1 : 0,
                       FormatStudyFindings(reading) + FormatSubjectFileFindings(reading), {}};
  // Without both names the files cannot be checked, and the report says so instead of leaving the
  // reader to think they passed.
  if (!reading.filesKnown) {
    outcome.report += "stimulus and square files not checked\n";
    return outcome;
  }
  // A study's files are named in the study, never typed in a dialog; the
  // summary's totals count the study's own findings too.
  CheckContext context;
  context.typedNames = false;
  for (const Finding& f : reading.findings)
    ++(f.severity == Severity::Error ? context.errorsBefore : context.warningsBefore);
  for (const auto& [file, list] : reading.fileFindings) {
    context.errorsBefore += list.errors;
    context.warningsBefore += list.warnings;
  }
  const CheckOutcome files = CheckFiles(reading.study.stimuli, reading.study.square, context);
  outcome.report += files.report;
  outcome.trouble = files.trouble;
  // The worse of the two results wins: a study without errors whose square file gives 1 ends with
  // 1.
  outcome.code = std::max(outcome.code, files.code);
  return outcome;
}

// The path to open for a subject. It starts from dataPath, which includes the study's folder.
std::string DataFileName(const Study& study, std::u32string_view id) {
  std::string name = study.dataPath;
  // The last occurrence is the pattern's own, since that stands in the file's name; an earlier one
  // could come from a folder the study lies in.
  const std::size_t at = name.rfind(Placeholder);
  if (at != name.npos) name.replace(at, Placeholder.size(), text::ToUtf8(id));
  return name;
}

// The same name as the study file would write it, relative to its folder, from the pattern and not
// the joined path.
std::string DataFileNameInStudy(const Study& study, std::u32string_view id) {
  std::string name = study.dataPattern;
  const std::size_t at = name.rfind(Placeholder);
  if (at != name.npos) name.replace(at, Placeholder.size(), text::ToUtf8(id));
  return name;
}

std::string DataFolder(const Study& study) {
  return fileops::FolderOf(study.dataPath);
}

std::string StudyLockFile(const Study& study) {
  return Joined(DataFolder(study), std::string(StudyLockName));
}

// The reverse of DataFileName for a bare file name, without its folder. It only matches the text
// around the ID and does not judge whether what lies between is a valid ID.
std::optional<std::u32string> SubjectOfName(const Study& study, std::string_view name) {
  const PatternParts parts = SplitPattern(study.dataPath);
  // The length test comes first: it refuses an empty ID and keeps prefix and suffix from sharing
  // characters. With "s{subject}.txt" the name "s.txt" is refused, while "s07.txt" gives "07".
  if (name.size() <= parts.prefix.size() + parts.suffix.size() || !name.starts_with(parts.prefix) ||
      !name.ends_with(parts.suffix)) {
    return std::nullopt;
  }
  return text::FromUtf8(
      name.substr(parts.prefix.size(), name.size() - parts.prefix.size() - parts.suffix.size()));
}

std::optional<StudyFiles> ReadStudyFiles(const Study& study, std::string& failure) {
  failure.clear();
  StudyFiles files;
  // The order matters: the square is checked against the number of stimuli, and a failed stimulus
  // file stops here, so `failure` holds the first reason only.
  if (!ReadStimuli(study.stimuli, files, failure) || !ReadSquare(study.square, files, failure)) {
    return std::nullopt;
  }
  return files;
}

}  // namespace quorvel
