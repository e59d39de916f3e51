/*
 * Holds the script of each program as a fixed table of steps and walks a running program through
 * it. A Journey writes the input files, starts the program in their folder, and then alternates
 * between Arrive, which waits for the current step's text, and Answer, which types its keys and
 * moves on. The position only goes forward, and once it has passed the last step nothing more is
 * typed.
 */
#include "bench/journeys.h"

#include <array>
#include <string>

namespace journeys {
namespace {

constexpr std::array<Step, 14> QuorvelSteps{{
    {"the title screen", 52, 22, "Hit Any Key to Continue", " "},
    {"the stimulus file prompt", 13, 5, "Name (and Path) of the File containing Stimuli Names?",
     "stimuli.txt\r"},
    {"the square file prompt", 13, 5, "Name (and Path) of the File containing Digram Square?",
     "square.txt\r"},
    {"the square line prompt", 16, 7, "  What line of the Digram Square is to be used? ", "2\r"},
    {"the data file prompt", 16, 5, "Name of Output File for Data (Include Path)?", "data.txt\r"},
    {"the response kind prompt", 24, 7, "Respond [R, I, S or X to Exit]", "s\r"},
    {"the S notice", 21, 14, "Maximum String Length is 19 characters", " "},
    {"the subject ID prompt", 22, 15, "Subject ID? - 19 characters maximum", "S01\r"},
    {"trial 1", 26, 15, "     Presentation 1 of 6", "red\r"},
    {"trial 2", 26, 15, "     Presentation 2 of 6", "red\r"},
    {"trial 3", 26, 15, "     Presentation 3 of 6", "red\r"},
    {"trial 4", 26, 15, "     Presentation 4 of 6", "red\r"},
    {"trial 5", 26, 15, "     Presentation 5 of 6", "red\r"},
    {"trial 6", 26, 15, "     Presentation 6 of 6", "red\r"},
}};
// The exit prompt is the same in both programs.
constexpr Step ExitPrompt{"the exit prompt", 56, 22, "Hit Any Key to Exit", " "};

// The input file prompt is answered with the name that Prepare writes for this program.
constexpr std::array<Step, 3> VelkoraSteps{{
    {"the title screen", 52, 22, "Hit Any Key to Continue", " "},
    {"the input file prompt", 16, 5, "Name (and Path) of the File you want Randomized?",
     "in.txt\r"},
    {"the output file prompt", 14, 5, "Name of Output File for Stimuli (Include Path)?",
     "out.txt\r"},
}};

// Copies the steps and puts the exit prompt after them, so 14 steps become 15 and 3 become 4.
template <std::size_t N>
constexpr std::array<Step, N + 1> WithExit(const std::array<Step, N>& steps) {
  std::array<Step, N + 1> all{};
  for (std::size_t i = 0; i < N; ++i)
    all[i] = steps[i];
  all[N] = ExitPrompt;
  return all;
}

// Each Journey keeps only a span over one of these arrays, so they have to stay at namespace scope
// and outlive it.
constexpr auto QuorvelJourney = WithExit(QuorvelSteps);
constexpr auto VelkoraJourney = WithExit(VelkoraSteps);

// Writes the files the program is to be given into `dir`; returns its path.
const std::string& Prepare(const support::TempDir& dir, Which which) {
  if (which == Which::Quorvel) {
    dir.Write("stimuli.txt", "apple\r\ncaf\xC3\xA9\r\nhouse\r\nriver\r\ncandle\r\ngarden\r\n");
    dir.Write("square.txt",
              "1 2 6 3 5 4\r\n2 3 1 4 6 5\r\n3 4 2 5 1 6\r\n4 5 3 6 2 1\r\n5 6 4 1 3 2\r\n"
              "6 1 5 2 4 3\r\n");
  } else {
    // The most the program holds: 170 lines of 255 characters.
    std::string input;
    // 252 letters and a number from 100 to 269, which always has three digits, make 255
    // characters. The number also keeps lines with the same letter apart.
    for (int i = 0; i < 170; ++i)
      input += std::string(252, static_cast<char>('a' + i % 26)) + std::to_string(100 + i) + "\r\n";
    dir.Write("in.txt", input);
  }
  return dir.path();
}

}  // namespace

// Prepare runs while program_ is being initialised, when dir_ already exists, so the files are in
// place before the program starts.
Journey::Journey(Which which)
    : steps_(which == Which::Quorvel ? std::span<const Step>(QuorvelJourney)
                                     : std::span<const Step>(VelkoraJourney)),
      program_({which == Which::Quorvel ? QUORVEL_PATH : VELKORA_PATH}, Prepare(dir_, which)) {}

// Waits without moving on, so it can be called again for the same step; past the last step it is
// false at once.
bool Journey::Arrive() {
  if (at_ >= steps_.size()) return false;
  const Step& step = steps_[at_];
  return program_.WaitForText(step.x, step.y, step.text);
}

// For "stimuli.txt\r", 12 keys, this types 11 and leaves the Enter to Answer. A second call types
// nothing more, and neither does a step with a single key. The keys must not be empty, as the size
// less one would wrap round.
void Journey::TypeAllButLast() {
  if (at_ >= steps_.size()) return;
  const std::string_view keys = steps_[at_].keys;
  program_.Type(keys.substr(typed_, keys.size() - 1 - typed_));
  typed_ = keys.size() - 1;
}

// Does not check that the prompt is up; the caller waits with Arrive first. Past the last step it
// types nothing and returns the present time.
driven::Clock::time_point Journey::Answer() {
  if (at_ >= steps_.size()) return driven::Clock::now();
  const driven::Clock::time_point sent = program_.Type(steps_[at_].keys.substr(typed_));
  ++at_;
  typed_ = 0;
  return sent;
}

// False after the exit prompt too, as no step is left to arrive at.
bool Journey::Advance() {
  Answer();
  return Arrive();
}

// Searches forward only: a name that was already passed or is in no step has every remaining
// prompt answered, the exit prompt included, and ends in false. It also stops at the first prompt
// that does not show.
bool Journey::GoTo(std::string_view prompt) {
  while (at_ < steps_.size() && steps_[at_].prompt != prompt) {
    if (!Arrive()) return false;
    Answer();
  }
  return Arrive();
}

}  // namespace journeys
