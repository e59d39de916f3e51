/*
 * Turns the bytes of a page file into pages with their findings, and shows pages one at a time
 * until the subject turns them. Parsing goes line by line: each line is decoded and checked, then
 * either joins the open page or, as a separator, closes it. Mistakes are gathered in the result
 * and never stop the parse, so one pass reports on the whole file. On the screen a page is drawn
 * first and its key awaited after, and the answer moves an index through the pages.
 */
#include "presenter/pages.h"


#include <array>
#include <cstdio>

#include "presenter/filefacts.h"
#include "presenter/keypress.h"
#include "presenter/texts.h"
#include "presenter/wholefile.h"
#include "screenkit/boxes.h"
#include "screenkit/colours.h"
#include "screenkit/screen.h"
#include "screenkit/text.h"

namespace quorvel {
namespace {

using findings::Severity;

// The kinds of finding of a page file, for the bound on how many of one kind
// are shown.
enum class Kind { NotUtf8, Tab, Control, Wide, Long, Empty, Large };

constexpr std::u32string_view Separator = U"---";
// Interior: columns 5 to 76, rows 3 to 20; the text stands one column in.
constexpr boxes::Rect PageBox{4, 2, 77, 21};
constexpr int HintRow = 23;
constexpr boxes::Rect NoticeBox{5, 10, 76, 14};

// Every finding made here is an error; the kind goes along as a plain number, since the findings
// know nothing of this file's enum.
void Fail(PageFile& file, Kind kind, std::int64_t line, std::string text) {
  findings::Add(file.findings, {Severity::Error, line, std::move(text), static_cast<int>(kind)});
}

// Pads to four hexadecimal digits and grows past that: 0x1B gives "U+001B", 0x1F600 gives
// "U+1F600".
std::string CodePoint(char32_t ch) {
  std::array<char, 16> name{};
  std::snprintf(name.data(), name.size(), "U+%04X", static_cast<unsigned>(ch));
  return name.data();
}

// Covers the ranges below the blank and from 0x7F to 0x9F. A tab is among them, so CheckLine must
// test for the tab first to give it its own message.
bool IsControl(char32_t ch) {
  return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F);
}

// An empty line counts as blank; a line holding a tab does not.
bool IsBlankLine(std::u32string_view line) {
  return line.find_first_not_of(U' ') == std::u32string_view::npos;
}

// "---" and "---  " separate pages; " ---" and "----" are ordinary text.
bool IsSeparator(std::u32string_view line) {
  return line.starts_with(Separator) && IsBlankLine(line.substr(Separator.size()));
}

// One line's characters and what is wrong with them.
std::u32string CheckLine(PageFile& file, std::string_view bytes, std::int64_t number) {
  std::u32string line;
  bool notUtf8 = false;
  for (std::size_t at = 0; at < bytes.size();) {
    const text::Decoded d = text::DecodeFront(bytes.substr(at), true);
    // A byte read alone as its code-page-437 character was no UTF-8.
    if (d.length == 1 && static_cast<unsigned char>(bytes[at]) >= 0x80) notUtf8 = true;
    line += d.ch;
    // A decoded length of 0 still moves on one byte, or the loop would never end.
    at += d.length == 0 ? 1 : d.length;
  }
  // Reported once a line, however many bytes were bad.
  if (notUtf8) Fail(file, Kind::NotUtf8, number, "not UTF-8");
  // Stops at the first tab or control character, so a line gets at most one finding of the two.
  // The place counts decoded characters from 1, not bytes.
  for (std::size_t i = 0; i < line.size(); ++i) {
    const std::string place = " (character " + std::to_string(i + 1) + ")";
    if (line[i] == U'\t') {
      Fail(file, Kind::Tab, number, "a tab" + place + "; a page is laid out with blanks");
      break;
    }
    if (IsControl(line[i])) {
      Fail(file, Kind::Control, number, "a control character, " + CodePoint(line[i]) + place);
      break;
    }
  }
  if (const int columns = screen::TextColumns(line); columns > PageColumns) {
    Fail(file, Kind::Wide, number,
         std::to_string(columns) + " columns wide; a page's line takes at most " +
             std::to_string(PageColumns));
  }
  return line;
}

void EndPage(PageFile& file, Page page) {
  // Blank lines at the end go before the count, so they neither make a page too long nor keep an
  // empty one from being reported.
  while (!page.lines.empty() && IsBlankLine(page.lines.back()))
    page.lines.pop_back();
  const int number = static_cast<int>(file.pages.size()) + 1;
  if (page.lines.empty()) {
    Fail(file, Kind::Empty, page.line, "page " + std::to_string(number) + " is empty");
  } else if (page.lines.size() > static_cast<std::size_t>(PageLines)) {
    Fail(file, Kind::Long, page.line,
         "page " + std::to_string(number) + " has " + std::to_string(page.lines.size()) +
             " lines; a page takes at most " + std::to_string(PageLines));
  }
  // A faulty page is kept too: the next page's number comes from the size of this list.
  file.pages.push_back(std::move(page));
}

// The cursor in the screen's last cell, blue on blue, where it does not show:
// a page is read, not typed on.
void HideCursor() {
  // The viewport is left one cell large, so whatever draws next has to set its own.
  screen::SetViewport(screen::Columns, screen::Rows, screen::Columns, screen::Rows);
  screen::SetBackground(colours::Blue);
  screen::SetForeground(colours::Blue);
  screen::ClearViewport();
}

}  // namespace

PageFile ParsePages(std::string_view bytes) {
  PageFile file;
  // Taken before the cuts below, so the digest also covers a byte order mark and all that follows
  // a Ctrl-Z.
  file.sha256 = Sha256Hex(bytes);
  // A Ctrl-Z ends a text file; a byte order mark at its start is no character.
  if (const std::size_t end = bytes.find('\x1A'); end != bytes.npos) bytes = bytes.substr(0, end);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  Page page{1, {}};
  std::int64_t number = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find_first_of("\r\n", at);
    const std::string_view raw = bytes.substr(at, end == bytes.npos ? bytes.npos : end - at);
    // CR LF, a lone CR and a lone LF each end one line. In "a\r\nb" the first line end is found at
    // 1, the next line starts at 3, and "b" runs to the end. A line end closing the file adds no
    // empty line after it.
    at = end == bytes.npos                                  ? bytes.size()
         : bytes[end] == '\r' && bytes.substr(end, 2) == "\r\n" ? end + 2
                                                            : end + 1;
    ++number;
    std::u32string line = CheckLine(file, raw, number);
    if (IsSeparator(line)) {
      EndPage(file, std::move(page));
      page = Page{number + 1, {}};
    } else {
      page.lines.push_back(std::move(line));
    }
  }
  // What follows the last separator is a page as well: a file ending in "---" gets an empty last
  // page, and an empty file an empty page 1, both reported as errors.
  EndPage(file, std::move(page));
  return file;
}

PageFile ReadPageFile(const std::string& path) {
  const WholeFile file = ReadWholeFile(path, MaxPageFileBytes, "a page file");
  if (!file.failure.empty()) {
    PageFile failed;
    failed.failure = file.failure;
    return failed;
  }
  const std::string& bytes = file.bytes;
  return ParsePages(bytes);
}

void ShowPage(const Page& page, std::u32string_view hint) {
  boxes::ClearScreen(colours::Blue);
  boxes::DrawBox(PageBox, colours::Blue, boxes::DoubleLine, colours::Blue, colours::LightGrey);
  screen::SetForeground(colours::White);
  // Draws no more than the box holds, even of a page already found too long.
  for (std::size_t k = 0; k < page.lines.size() && k < static_cast<std::size_t>(PageLines); ++k) {
    screen::MoveCursor(2, static_cast<int>(k) + 1);
    screen::PutText(page.lines[k]);
  }
  // The hint's row lies below the box, so it is placed on the whole screen.
  screen::SetViewport(1, 1, screen::Columns, screen::Rows);
  screen::SetBackground(colours::Blue);
  screen::SetForeground(colours::Yellow);
  boxes::CenterText(1, screen::Columns, HintRow, hint);
  HideCursor();
}

void ShowNotice(std::u32string_view text, const PresentationState& state) {
  boxes::ClearScreen(colours::Blue);
  boxes::DrawBox(NoticeBox, colours::Blue, boxes::DoubleLine, colours::Blue, colours::LightGrey);
  screen::SetForeground(colours::White);
  boxes::CenterInBox(NoticeBox, text);
  HideCursor();
  TakePageKey(state, false);
}

bool TakePageKey(const PresentationState& state, bool backAllowed) {
  // Keys come as single presses while a page stands, whatever the trials take.
  screen::SetSinglePresses(true);
  const screen::Instant shown = screen::PresentTimed();
  keypress::HeldKeys held(state.RepeatMilliseconds);
  const std::u32string_view keys = backAllowed ? std::u32string_view(U" \b") : U" ";
  const keypress::Press press =
      keypress::TakeFreshPress(shown, PageFreshMilliseconds, held, keys);
  // Set from the response kind rather than put back to an earlier value: single presses stay on
  // only where trials are answered by a key.
  screen::SetSinglePresses(state.ResponseKind == ResponseKind::Key);
  return press.key == U' ';
}

// Backspace is not offered on the first page, so the index cannot drop below 0. With two pages,
// Space, Backspace, Space, Space takes it through 1, 0, 1 and 2, which ends the loop. No pages, no
// wait.
void TurnPages(const std::vector<Page>& pages, const PresentationState& state) {
  for (std::size_t k = 0; k < pages.size();) {
    const bool last = k + 1 == pages.size();
    ShowPage(pages[k], last ? state.Texts.begin : state.Texts.nextPage);
    if (TakePageKey(state, k > 0)) {
      ++k;
    } else {
      --k;
    }
  }
}

}  // namespace quorvel
