// Whole runs of quorvel against the scripted backend: fuzzed stimulus and
// square files and fuzzed keystrokes. Every run must end (a key script that
// runs dry is a normal end of the case) with a code the program uses, and
// every data file it leaves must hold only complete fixed-width records, its
// session log only whole lines under the log's own head.
//
// Input: stimulus file ||| square file ||| keys (see fuzzsupport::TypeKeys)
// ||| the room left on the disk, in bytes (none given: no limit).
// The two files are "s" and "q" in the work folder, so "s\n" names the
// stimulus file; any other name typed is a file of the work folder too.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "presenter/presentation.h"

namespace {

constexpr std::string_view LogSuffix = ".session.csv";

// The session log beside a data file of the run: its data file is there too,
// and it starts as every log does (or holds nothing, its head cut off by a
// full disk). A data file could bear such a name, but not such a start.
bool IsSessionLog(const std::string& name, const std::string& bytes,
                  const std::vector<std::string>& files) {
  if (!name.ends_with(LogSuffix)) return false;
  const std::string dataFile = name.substr(0, name.size() - LogSuffix.size());
  if (std::find(files.begin(), files.end(), dataFile) == files.end()) return false;
  return bytes.empty() || bytes.starts_with("# program: quorvel ");
}

void CheckSessionLog(const std::string& bytes) {
  fuzzsupport::Require(bytes.empty() || bytes.ends_with("\r\n"), "a session log ends inside a line",
                       bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::EnterWorkDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto sections = fuzzsupport::Sections(data, size, 4);
  fuzzsupport::ClearWorkDir();
  fuzzsupport::WriteFile("s", sections[0]);
  fuzzsupport::WriteFile("q", sections[1]);

  scripted::ScriptedBackend backend;
  fuzzsupport::TypeKeys(backend, sections[2]);
  {
    const fuzzsupport::FileSizeLimit room(sections[3]);
    fuzzsupport::RunToAnEnd(backend, quorvel::RunPresentation);
  }

  // The input files are left alone unless the operator chose one of them as
  // the data file and confirmed the overwrite; every other file is a data file.
  const std::vector<std::string> files = fuzzsupport::FilesInWorkDir();
  for (const std::string& name : files) {
    const std::string bytes = fuzzsupport::ReadFile(name);
    fuzzsupport::Note("file " + name, bytes);
    if (name == "s" && bytes == sections[0]) continue;
    if (name == "q" && bytes == sections[1]) continue;
    if (IsSessionLog(name, bytes, files)) {
      CheckSessionLog(bytes);
      continue;
    }
    fuzzsupport::CheckDataFile(name, bytes);
  }
  return 0;
}
