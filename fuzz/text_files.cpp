// Arbitrary bytes as the three text files the programs read: a stimulus file,
// a square file (with a chosen line) and a shuffler input. What the readers
// take must match the reading rules as modelled in fuzz_support, whatever
// the bytes and wherever the kit's read window happens to split them.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "presenter/state.h"
#include "presenter/stimuli.h"
#include "screenkit/text.h"
#include "screenkit/textio/textio.h"
#include "shuffler/shuffler.h"

namespace {

using fuzzsupport::Require;

std::u32string FileName() {
  return text::FromUtf8(fuzzsupport::WorkDir() + "/f");
}

// A stimulus file: 1 to 85 lines of at most 19 characters; no line, or an
// 86th, ends the run with the error box.
void CheckStimulusFile(const std::vector<std::string_view>& lines) {
  auto state = std::make_unique<quorvel::PresentationState>();
  state->StimulusFileName = FileName();
  scripted::ScriptedBackend backend;
  const scripted::RunResult result =
      scripted::Run(backend, [&] { quorvel::ReadStimulusFile(*state); });
  if (lines.empty() || lines.size() > quorvel::MaxStimuli) {
    // The limit box ends the run as a failure.
    Require(!result.returned && result.code == 1 && backend.Clock() >= 4000,
            "no stimulus line, or an 86th, ends the run with the error box");
    return;
  }
  Require(result.returned, "a stimulus file of at most 85 lines is read", result.report);
  Require(state->NextStimulusSlot - 1 == static_cast<int>(lines.size()), "one stimulus per line");
  for (std::size_t k = 1; k <= lines.size(); ++k) {
    Require(state->StimulusList[k] == fuzzsupport::FirstChars(lines[k - 1], 19),
            "a stimulus is the first 19 characters of its line", std::to_string(k));
  }
}

// A shuffler input: up to 170 lines, each its first 255 characters as the
// bytes they stand in.
void CheckShufflerInput(const std::vector<std::string_view>& lines) {
  auto state = std::make_unique<velkora::ShufflerState>();
  state->InputName = FileName();
  scripted::ScriptedBackend backend;
  const scripted::RunResult result =
      scripted::Run(backend, [&] { velkora::ReadInputLines(*state); });
  Require(result.returned, "any shuffler input is read", result.report);
  const std::size_t taken = std::min<std::size_t>(lines.size(), velkora::MaxLines);
  Require(state->ReadIndex - 1 == static_cast<int>(taken), "at most 170 lines are taken");
  for (std::size_t k = 1; k <= taken; ++k) {
    Require(state->LineTable[k] == fuzzsupport::FirstCharBytes(lines[k - 1], velkora::LineLength),
            "a shuffler line is its first 255 characters, bytes unchanged", std::to_string(k));
  }
}

// The numbers of the chosen square line by the reading rules: line ends read
// as CR, a Ctrl-Z as the end, numbers separated by characters up to code 32,
// and blanks after the last number ending the line like its line end.
struct SquareModel {
  std::vector<std::int32_t> numbers;
  bool badToken = false;
};

SquareModel ReadSquareModel(std::string_view bytes, int row) {
  const std::vector<std::string_view> lines = fuzzsupport::LinesModel(bytes);
  const auto chosen = static_cast<std::size_t>(row);
  std::u32string stream;
  for (std::size_t k = 1; k <= std::min(lines.size(), chosen); ++k) {
    // The lines before the chosen one are only passed over: their ends are
    // all that counts of them.
    if (k == chosen) stream += fuzzsupport::FirstChars(lines[k - 1], lines[k - 1].size());
    stream += U'\r';
  }
  // The last line's end is only there when the file has one.
  const std::string_view beforeEnd = bytes.substr(0, std::min(bytes.find('\x1A'), bytes.size()));
  if (chosen >= lines.size() && !stream.empty() && !beforeEnd.empty() && beforeEnd.back() != '\r' &&
      beforeEnd.back() != '\n') {
    stream.pop_back();
  }
  std::size_t i = 0;
  const auto at = [&] { return i < stream.size() ? stream[i] : textio::EndOfData; };
  for (int line = 1; line < row; ++line) {
    while (at() != U'\r' && at() != textio::EndOfData)
      ++i;
    if (at() == U'\r') ++i;
  }
  SquareModel model;
  const auto skipBlanks = [&] {
    while (at() <= 32 && at() != U'\r')
      ++i;
  };
  skipBlanks();
  while (at() != U'\r' && at() != textio::EndOfData) {
    while (at() <= 32)
      ++i;
    std::int32_t value = 0;
    if (at() != textio::EndOfData) {
      std::u32string token;
      while (token.size() < 32 && at() > 32 && at() != textio::EndOfData)
        token += stream[i++];
      if (!textio::ParseIntegerToken(token, value)) {
        model.badToken = true;
        return model;
      }
    }
    model.numbers.push_back(value);
    if (model.numbers.size() == quorvel::StimulusSlots) break;
    skipBlanks();
  }
  return model;
}

void CheckSquareFile(std::string_view bytes, std::uint8_t selector) {
  const int row = 1 + selector % 8;
  const SquareModel model = ReadSquareModel(bytes, row);
  // Half the cases give the stimulus count the line holds, so that the
  // accepted path is reached as often as the refusals.
  int stimuli = (selector >> 3) % (quorvel::MaxStimuli + 1);
  if ((selector & 0x80) != 0 && !model.numbers.empty() &&
      model.numbers.size() <= quorvel::MaxStimuli) {
    stimuli = static_cast<int>(model.numbers.size());
  }

  auto state = std::make_unique<quorvel::PresentationState>();
  state->NextStimulusSlot = static_cast<std::int16_t>(stimuli + 1);
  state->SquareRow = static_cast<std::int16_t>(row);
  scripted::ScriptedBackend backend;
  // The error box is on screen during its pause; the screen is restored after.
  std::string message;
  backend.OnWait([&](int) { message = scripted::TextAt(6, 7, 69); });
  const scripted::RunResult result = scripted::Run(backend, [&] {
    textio::OpenForReading(state->SquareFile, FileName());
    quorvel::ReadSquareRow(*state);
  });

  if (model.badToken) {
    Require(result.code == 106 && result.report.rfind("Runtime error 106 at ", 0) == 0,
            "a malformed number on the chosen line is error 106", result.report);
    return;
  }
  const auto shows = [&](std::string_view text) {
    return !result.returned && result.code == 1 && message.find(text) != std::string::npos;
  };
  if (model.numbers.size() > quorvel::MaxStimuli) {
    Require(shows("Too many Conditions in Digram Square (Max = 85)!!!"),
            "more than 85 numbers show the limit message", message);
    return;
  }
  if (static_cast<int>(model.numbers.size()) != stimuli) {
    Require(shows("# of Conditions in Digram Square DOES NOT EQUAL # of Stimuli!!!"),
            "a count unlike the stimuli's shows the count message", message);
    return;
  }
  bool outside = false;
  for (std::int32_t number : model.numbers)
    outside = outside || number < 1 || number > stimuli;
  if (outside) {
    Require(shows("Digram Square holds a Stimulus # outside 1 to"),
            "a number outside the stimuli shows its message", message);
    return;
  }
  Require(result.returned, "a line of n numbers from 1 to n is accepted", result.report);
  for (std::size_t k = 1; k <= model.numbers.size(); ++k) {
    Require(state->ConditionOrder[k] == model.numbers[k - 1], "the order is the line's numbers",
            std::to_string(k));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::uint8_t selector = size > 0 ? data[0] : 0;
  // Some cases start the fuzzed bytes just before the end of the first read
  // window, so that characters and line ends straddle a refill: after a line
  // of letters, or after blanks that run on into them, so that passing over
  // blanks straddles it too.
  if ((selector & 0x40) != 0) {
    const std::size_t length = textio::ReadBlockSize - 10 + selector % 8;
    bytes.insert(0, (selector & 0x20) != 0 ? std::string(length + 2, ' ')
                                           : std::string(length, 'p') + "\r\n");
  }
  fuzzsupport::WriteFile(fuzzsupport::WorkDir() + "/f", bytes);
  const std::vector<std::string_view> lines = fuzzsupport::LinesModel(bytes);
  CheckStimulusFile(lines);
  CheckShufflerInput(lines);
  CheckSquareFile(bytes, selector);
  return 0;
}
