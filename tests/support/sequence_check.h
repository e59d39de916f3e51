// What libvterm cannot judge, judged over the bytes themselves: that a
// terminal gets only what its setup understands. libvterm erases in the
// current colour and runs ECH whatever the terminfo entry says, and passes
// over SGR values and modes it does not know; a terminal without bce would
// erase in its default colours, one without ECH would show garbage, and an
// unknown value does whatever that terminal makes of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "screenkit/terminal/render.h"

namespace seqcheck {

class Checker {
 public:
  explicit Checker(terminal::RenderOptions options) : options_(options) {}

  // The first fault in `bytes`, the whole of one frame; empty when there is none.
  std::string Feed(std::string_view bytes);

 private:
  std::string Sequence(std::string_view bytes, std::size_t& used);
  std::string Csi(std::string_view params, char final);
  std::string Sgr(std::string_view params);

  terminal::RenderOptions options_;
  // The background the terminal erases in, where it erases in the current one.
  bool colouredBackground_ = false;
  // A combining mark joins the character just written, and nothing else.
  bool afterCharacter_ = false;
};

}  // namespace seqcheck
