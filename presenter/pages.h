// Pages of text the subject reads and turns: a study's instructions before
// the trials and its closing pages after them. A page file is UTF-8 text
// with the stimulus file's line ends; a line holding only "---" (blanks
// after it allowed) ends a page. Each page is drawn as written, left-aligned
// in a double-line box on the blue screen, with a hint below it, and is
// turned only by a fresh Space (forward) or Backspace (back).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "presenter/state.h"
#include "squares/findings.h"

namespace quorvel {

// A page file past this is no page file: it is not read further.
inline constexpr std::size_t MaxPageFileBytes = 256 * 1024;
// The least time a page stands before a Space turns it.
inline constexpr int PageFreshMilliseconds = 300;

struct Page {
  std::int64_t line = 0;  // the file's line where the page begins
  std::vector<std::u32string> lines;
};

struct PageFile {
  std::vector<Page> pages;
  std::string sha256;  // of the file's bytes as read
  findings::FileFindings findings;
  // Why the file could not be read at all ("no such file"); then nothing
  // else is known.
  std::string failure;
};

// Reads and checks a page file: not UTF-8, a tab or another control
// character, a line wider than the box, a page of too many lines and an
// empty page are errors, each with its line.
PageFile ReadPageFile(const std::string& path);
// The same over bytes already read.
PageFile ParsePages(std::string_view bytes);

// Draws one page on the blue screen with `hint` below its box.
void ShowPage(const Page& page, std::u32string_view hint);

// Waits for a key that turns a page or ends a rest: a Space, or where
// `backAllowed` a Backspace, a fresh press (no held key's repeat) at least
// PageFreshMilliseconds after the page appeared; every other key is dropped.
// True for Space.
bool TakePageKey(const PresentationState& state, bool backAllowed);

// Shows the pages in turn, Space forward and Backspace back (nothing on the
// first page), each with the "next page" hint and the last with the "begin"
// one, until a Space on the last page.
void TurnPages(const std::vector<Page>& pages, const PresentationState& state);

// One line of text in a box on the blue screen (the practice-done page, a
// rest), until a fresh Space.
void ShowNotice(std::u32string_view text, const PresentationState& state);

}  // namespace quorvel
