// quorvel --collect: every session of a study in one CSV table, one row per
// trial, checked against its data file, its log and the study's files, so
// that a lab gets one verified table after the last subject instead of a
// folder of files to merge by hand.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvel {

// The table's columns, in order.
inline constexpr std::string_view CollectHeader =
    "subject,session_start,square_line,trial,stimulus_number,stimulus,response,shown_at,"
    "first_key_ms,response_ms,refusals,session_end,data_file,phase,external_id";

struct CollectOutcome {
  int code = 0;          // 0 no errors (warnings allowed), 1 errors, 2 a study that cannot be used
  std::string table;     // the CSV table, header first; empty with code 2
  std::string findings;  // for standard error: "FILE: error: ...", then the summary line
  std::string trouble;   // for standard error with code 2: why nothing was collected
};

// The practice trials' rows (phase "practice") are in the table only where
// `practice` asks for them; they never count toward a session's completeness
// or the balance of the lines.
CollectOutcome CollectStudy(const std::string& studyPath, bool practice = false);

// The same with the table handed to `sink` piece by piece as it is made, the
// header first, then each session's rows, so that a study of any size is
// collected in the memory of one session; `table` stays empty. A sink that
// fails (false) ends the collection with code 2.
using TableSink = std::function<bool(std::string_view)>;
CollectOutcome CollectStudyInto(const std::string& studyPath, bool practice, const TableSink& sink);

// Why `output` cannot take the table: a name in the study's data folder
// that its pattern gives a session (or its log), which every later
// --collect would read as one. Empty when it can, or when the study cannot
// tell (--collect then says why).
std::string OutputInTheWay(const std::string& studyPath, const std::string& output);

// A new file written in pieces: to a file of its own beside `path` first,
// synced, then given the name, which must not exist; nothing is left behind
// when it is not finished.
class NewFile {
 public:
  NewFile() = default;
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  // Empty when begun, else why not ("exists", "access denied").
  [[nodiscard]] std::string Begin(const std::string& path);
  // False once a write has failed; Finish then tells why.
  bool Write(std::string_view bytes);
  // Empty when the file has its name, else why not.
  [[nodiscard]] std::string Finish();

 private:
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  int error_ = 0;
};
// The start of WriteNewFile's answer when the file stands complete under
// its name but the folder's sync failed, so that the name may not survive a
// power cut.
inline constexpr std::string_view NotSyncedFailure = "written, but its folder was not synced: ";

// Writes `bytes` as a new file `path`, in one piece: to a file of its own
// beside it first, synced, then given the name, which must not exist. Empty
// when done, else why not ("exists", "access denied", NotSyncedFailure and
// the error).
std::string WriteNewFile(const std::string& path, std::string_view bytes);

}  // namespace quorvel
