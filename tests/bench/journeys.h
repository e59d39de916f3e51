// The way through each program from its start to its end: every prompt,
// where it shows, and what is typed at it, with the files it asks for made
// in a folder of its own.
#pragma once

#include <span>
#include <string_view>

#include "bench/driven_program.h"
#include "support/temp_dir.h"

namespace journeys {

struct Step {
  std::string_view prompt;
  // Text that shows at (x, y) once the prompt is up.
  int x;
  int y;
  std::string_view text;
  std::string_view keys;
};

enum class Which { Quorvel, Velkora };

class Journey {
 public:
  explicit Journey(Which which);

  driven::Program& Program() { return program_; }
  const Step& Here() const { return steps_[at_]; }

  // Waits until the current prompt shows.
  bool Arrive();
  // Types all of the current prompt's keys but the last, so that the last
  // alone brings the next screen.
  void TypeAllButLast();
  // Types the current prompt's keys (those not typed yet) and goes on to the
  // next; when they were sent.
  driven::Clock::time_point Answer();
  bool Advance();
  // Answers every prompt before `prompt`, then waits until it shows.
  bool GoTo(std::string_view prompt);

 private:
  support::TempDir dir_;
  std::span<const Step> steps_;
  std::size_t at_ = 0;
  std::size_t typed_ = 0;  // of the current prompt's keys
  // Last, so that the program ends before its folder goes.
  driven::Program program_;
};

}  // namespace journeys
