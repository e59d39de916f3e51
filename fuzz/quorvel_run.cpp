// Whole runs of quorvel against the scripted backend: fuzzed stimulus and
// square files and fuzzed keystrokes. Every run must end (a key script that
// runs dry is a normal end of the case) with a code the program uses, and
// every data file it leaves must hold only complete fixed-width records.
//
// Input: stimulus file ||| square file ||| keys (see fuzzsupport::TypeKeys)
// ||| the room left on the disk, in bytes (none given: no limit).
// The two files are "s" and "q" in the work folder, so "s\n" names the
// stimulus file; any other name typed is a file of the work folder too.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "presenter/presentation.h"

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
  for (const std::string& name : fuzzsupport::FilesInWorkDir()) {
    const std::string bytes = fuzzsupport::ReadFile(name);
    fuzzsupport::Note("file " + name, bytes);
    if (name == "s" && bytes == sections[0]) continue;
    if (name == "q" && bytes == sections[1]) continue;
    fuzzsupport::CheckDataFile(name, bytes);
  }
  return 0;
}
