// Whole runs of velkora against the scripted backend: a fuzzed input file and
// fuzzed keystrokes. Every run must end (a key script that runs dry is a
// normal end of the case) with a code the program uses, and every file it
// writes must hold the input's lines, each exactly once.
//
// Input: input file ||| keys (see fuzzsupport::TypeKeys) ||| the room left on
// the disk, in bytes (none given: no limit). The input file is "s" in the
// work folder, so "s\n" names it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "shuffler/shuffler.h"

namespace {

using fuzzsupport::Require;

// The output for these input lines, in some order: every line once, each cut
// to 255 characters, CR LF between them and none after the last.
bool HoldsEachLineOnce(std::string_view output, std::vector<std::string> lines) {
  if (lines.empty()) return output.empty();
  std::vector<std::string> written;
  std::size_t start = 0;
  for (;;) {
    const std::size_t stop = output.find("\r\n", start);
    written.emplace_back(output.substr(start, stop - start));
    if (stop == std::string_view::npos) break;
    start = stop + 2;
  }
  std::sort(lines.begin(), lines.end());
  std::sort(written.begin(), written.end());
  return written == lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::EnterWorkDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto sections = fuzzsupport::Sections(data, size, 3);
  fuzzsupport::ClearWorkDir();
  fuzzsupport::WriteFile("s", sections[0]);

  std::vector<std::string> lines;
  for (std::string_view line : fuzzsupport::LinesModel(sections[0])) {
    if (lines.size() == velkora::MaxLines) break;
    lines.push_back(fuzzsupport::FirstCharBytes(line, velkora::LineLength));
  }

  scripted::ScriptedBackend backend;
  fuzzsupport::TypeKeys(backend, sections[1]);
  std::optional<int> code;
  {
    const fuzzsupport::FileSizeLimit room(sections[2]);
    code = fuzzsupport::RunToAnEnd(backend, velkora::RunShuffler);
  }

  const std::vector<std::string> files = fuzzsupport::FilesInWorkDir();
  // The input and at most one output: a replacement that failed is removed.
  Require(files.size() <= 2, "a run leaves no file but its output", std::to_string(files.size()));
  for (const std::string& name : files) {
    const std::string bytes = fuzzsupport::ReadFile(name);
    fuzzsupport::Note("file " + name, bytes);
    // The input as it was: not chosen as the output, or replaced only once
    // the shuffled lines were complete, which a full disk prevented.
    if (name == "s" && bytes == sections[0]) continue;
    // A full disk while a new output is handed on leaves it empty, never part-written.
    if (code == 101 && bytes.empty()) continue;
    Require(HoldsEachLineOnce(bytes, lines), "the output holds every input line exactly once",
            name);
  }
  return 0;
}
