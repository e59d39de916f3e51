/*
 * Compares the current screen with a stored text file, or writes that file when an update is asked
 * for. Take turns the live frame into a Snapshot, FileText prints one as three grids and a cursor
 * line, and Parse reads such text back into a Snapshot. Differences and FirstRowCompared then
 * explain a mismatch cell by cell. FileText and Parse share one layout and have to change
 * together, and any change to the printed text makes existing files fail until they are rewritten.
 */
#include "support/golden.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "screenkit/screen.h"
#include "screenkit/text.h"

namespace support {
namespace {

// Parse takes any line with '|' as its third byte for a grid row, so no heading or legend line may
// have one there.
constexpr std::string_view TextHeading = "text";
constexpr std::string_view BackgroundHeading =
    "background (the attribute's high digit: colour 0-7, 8-F the same with blinking text)";
constexpr std::string_view ForegroundHeading = "foreground (the attribute's low digit)";
constexpr std::string_view Legend =
    "colours: 0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey,\n"
    "8 dark grey, 9 light blue, A light green, B light cyan, C light red, D light magenta,\n"
    "E yellow, F white; - the terminal's own colours (a cell nothing has drawn, or one the\n"
    "end restored). A wide character stands for its two cells, a combining mark joins the\n"
    "character before it.";
// A cell in the terminal's own colours, in both attribute grids.
constexpr char OwnColours = '-';
// How many differing cells a failure names.
constexpr int CellsNamed = 8;

// Three spaces match the width of RowStart, so the marks stand over their columns. Every tenth
// column shows its tens digit: 1 over column 10, 8 over column 80.
std::string Ruler() {
  std::string ruler = "   ";
  for (int x = 1; x <= screen::Columns; ++x)
    ruler += x % 10 == 0 ? static_cast<char>('0' + x / 10) : '.';
  return ruler + "\n";
}

// "NN|" before a row of the grids, so that rows can be found by eye.
std::string RowStart(int y) {
  // Row 7 gives \" 7|\" and row 12 gives \"12|\": the bar is at index 2 either way, which is where
  // Parse looks for it.
  std::string start = std::to_string(y) + "|";
  return start.size() < 3 ? " " + start : start;
}

char HexDigit(int value) {
  // The mask lets a caller pass a whole attribute to get its low digit: 0x1E gives E, and 0x1E >>
  // 4 gives 1.
  return "0123456789ABCDEF"[value & 0xF];
}

// A cell as the screen shows it: its glyph and marks (nothing for the right
// half of a wide character), its attribute, and whether it is in the
// terminal's own colours instead.
struct Shown {
  std::u32string glyph = U" ";
  std::uint8_t attr = 0;
  bool ownColours = false;
  // Compares the attribute even when both cells are in the terminal's own colours, so Parse has to
  // fill one in for such cells.
  friend bool operator==(const Shown&, const Shown&) = default;
};

struct Snapshot {
  std::array<Shown, screen::Columns * screen::Rows> cells{};
  int cursorX = 0;
  int cursorY = 0;
  // Coordinates count from 1 and are not checked: At(1, 1) is cells[0], and At(1, 2) is the cell
  // one full row later.
  Shown& At(int x, int y) { return cells[(y - 1) * screen::Columns + (x - 1)]; }
  const Shown& At(int x, int y) const { return cells[(y - 1) * screen::Columns + (x - 1)]; }
};

Snapshot Take(const screen::Frame& frame) {
  Snapshot shot;
  for (int y = 1; y <= screen::Rows; ++y) {
    for (int x = 1; x <= screen::Columns; ++x) {
      const screen::Cell& cell = frame.At(x, y);
      std::u32string glyph = screen::CellText(cell);
      // Only the base character is mapped and its marks stay as they are. The right half of a wide
      // character has no text, hence the test before glyph[0].
      if (!glyph.empty()) glyph[0] = text::GlyphFor(glyph[0]);
      shot.At(x, y) = {glyph, cell.attr, cell.ownColours};
    }
  }
  shot.cursorX = frame.cursorX;
  shot.cursorY = frame.cursorY;
  return shot;
}

enum class Grid { Characters, Background, Foreground };

// One row of a grid between its bars: the characters, or the high or the low
// digit of each cell's attribute.
std::string GridRow(const Snapshot& shot, Grid grid, int y) {
  std::string out = RowStart(y);
  for (int x = 1; x <= screen::Columns; ++x) {
    const Shown& cell = shot.At(x, y);
    switch (grid) {
      case Grid::Characters:
        // A right half appends nothing, so a row with a wide character has fewer characters than
        // cells. CellsOf puts the missing cell back when the file is read.
        text::AppendUtf8(cell.glyph, out);
        break;
      case Grid::Background:
        out += cell.ownColours ? OwnColours : HexDigit(cell.attr >> 4);
        break;
      case Grid::Foreground:
        out += cell.ownColours ? OwnColours : HexDigit(cell.attr);
        break;
    }
  }
  return out + "|\n";
}

std::string FileText(const Snapshot& shot) {
  std::string out;
  // Parse tells the grids apart by this order alone and does not read the headings.
  const std::pair<Grid, std::string_view> grids[] = {{Grid::Characters, TextHeading},
                                                     {Grid::Background, BackgroundHeading},
                                                     {Grid::Foreground, ForegroundHeading}};
  for (const auto& [grid, heading] : grids) {
    out.append(heading).append("\n").append(Ruler());
    for (int y = 1; y <= screen::Rows; ++y)
      out += GridRow(shot, grid, y);
  }
  out += "cursor at column " + std::to_string(shot.cursorX) + ", row " +
         std::to_string(shot.cursorY) + "\n";
  return out.append(Legend).append("\n");
}

// Takes capitals only, as HexDigit writes them; a lower-case digit gives -1, and Parse then
// rejects the file.
int HexValue(char32_t digit) {
  if (digit >= U'0' && digit <= U'9') return static_cast<int>(digit - U'0');
  if (digit >= U'A' && digit <= U'F') return static_cast<int>(digit - U'A') + 10;
  return -1;
}

// The cells of a row between its bars, as the screen takes them: a wide
// character and the continuation after it, a mark joined to its character.
std::vector<std::u32string> CellsOf(std::u32string_view row) {
  std::vector<std::u32string> cells;
  for (const char32_t ch : row) {
    const int width = screen::CellWidth(ch);
    // A mark at the very start of a row has nothing to join and becomes a cell of its own.
    if (width == 0 && !cells.empty()) {
      cells.back() += ch;
      continue;
    }
    cells.emplace_back(1, ch);
    // The empty second cell matches what Take stores for a right half, so both snapshots compare
    // equal there.
    if (width == 2) cells.emplace_back();
  }
  return cells;
}

// Reads a snapshot file back; nullopt with `problem` set when it is not one.
std::optional<Snapshot> Parse(const std::string& content, std::string& problem) {
  std::vector<std::vector<std::u32string>> rows;  // the 75 grid rows, cell by cell
  std::istringstream in(content);
  int lineNumber = 0;
  Snapshot shot;
  bool cursorRead = false;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    // Both numbers must be read for the line to count as the cursor line; any other line falls
    // through to the row test.
    if (std::sscanf(line.c_str(), "cursor at column %d, row %d", &shot.cursorX, &shot.cursorY) ==
        2) {
      cursorRead = true;
      continue;
    }
    // Passes over headings, rulers and the legend, none of which has a bar in third place.
    if (line.size() < 3 || line[2] != '|') continue;
    const std::u32string between = text::FromUtf8(line.substr(3));
    std::vector<std::u32string> cells;
    // Only the last bar is stripped, so a '|' drawn on the screen stays a cell. Without a closing
    // bar, or with a carriage return after it, cells stays empty and the size test below reports
    // the line.
    if (!between.empty() && between.back() == U'|') {
      cells = CellsOf(std::u32string_view(between).substr(0, between.size() - 1));
    }
    if (cells.size() != screen::Columns) {
      problem = "line " + std::to_string(lineNumber) + " is not a row of 80 cells between bars";
      return std::nullopt;
    }
    rows.push_back(std::move(cells));
  }
  // The indexing below relies on this check: three full grids must be there before any row is
  // looked up.
  if (rows.size() != 3 * screen::Rows || !cursorRead) {
    problem = "it holds " + std::to_string(rows.size()) + " grid rows of 75" +
              (cursorRead ? "" : " and no cursor line");
    return std::nullopt;
  }
  for (int y = 1; y <= screen::Rows; ++y) {
    for (int x = 1; x <= screen::Columns; ++x) {
      const auto column = static_cast<std::size_t>(x - 1);
      // Rows 0 to 24 hold the characters, 25 to 49 the high digits and 50 to 74 the low ones. For
      // y = 3 the three indexes are 2, 27 and 52.
      const std::u32string& high = rows[static_cast<std::size_t>(screen::Rows + y - 1)][column];
      const std::u32string& low = rows[static_cast<std::size_t>(2 * screen::Rows + y - 1)][column];
      // Both grids must have the '-'. With it in only one, HexValue gives -1 for that digit and
      // the file is rejected.
      const bool own = high == std::u32string(1, OwnColours) && low == high;
      const int highValue = high.size() == 1 ? HexValue(high[0]) : -1;
      const int lowValue = low.size() == 1 ? HexValue(low[0]) : -1;
      if (!own && (highValue < 0 || lowValue < 0)) {
        problem = "the attribute of column " + std::to_string(x) + ", row " + std::to_string(y) +
                  " is neither two hex digits nor two '-'";
        return std::nullopt;
      }
      // The file does not keep the attribute of a cell in its own colours, so the start attribute
      // stands in. Otherwise digits 1 and E join as 1 << 4 | 14, which is 0x1E.
      const auto attr = own ? screen::StartAttribute
                            : static_cast<std::uint8_t>(highValue << 4 | lowValue);
      shot.At(x, y) = {rows[static_cast<std::size_t>(y - 1)][column], attr, own};
    }
  }
  return shot;
}

std::string Describe(const Shown& cell) {
  char attr[8];
  std::snprintf(attr, sizeof attr, "%02X", cell.attr);
  const std::string glyph = cell.glyph.empty() ? "right half" : "'" + text::ToUtf8(cell.glyph) + "'";
  return glyph + " " + (cell.ownColours ? std::string("own colours") : std::string(attr));
}

// Returns an empty string exactly when all cells and the cursor agree, which MatchesGolden takes
// as a match. Every differing cell is counted but only the first few are described. The cursor has
// its own line and is not in the count.
std::string Differences(const Snapshot& expected, const Snapshot& actual) {
  std::string out;
  int differing = 0;
  for (int y = 1; y <= screen::Rows; ++y) {
    for (int x = 1; x <= screen::Columns; ++x) {
      if (expected.At(x, y) == actual.At(x, y)) continue;
      if (++differing <= CellsNamed) {
        out += "  column " + std::to_string(x) + ", row " + std::to_string(y) + ": expected " +
               Describe(expected.At(x, y)) + ", actual " + Describe(actual.At(x, y)) + "\n";
      }
    }
  }
  std::string summary;
  if (differing > 0) {
    summary = std::to_string(differing) + (differing == 1 ? " cell differs" : " cells differ") +
              " (character, attribute in hex)" +
              (differing > CellsNamed ? "; the first " + std::to_string(CellsNamed) : "") + ":\n";
  }
  if (expected.cursorX != actual.cursorX || expected.cursorY != actual.cursorY) {
    out += "  the cursor: expected column " + std::to_string(expected.cursorX) + ", row " +
           std::to_string(expected.cursorY) + ", actual column " + std::to_string(actual.cursorX) +
           ", row " + std::to_string(actual.cursorY) + "\n";
  }
  return summary + out;
}

// The first row that differs, as the file has it and as the screen shows it.
std::string FirstRowCompared(const Snapshot& expected, const Snapshot& actual) {
  for (int y = 1; y <= screen::Rows; ++y) {
    bool same = true;
    for (int x = 1; x <= screen::Columns; ++x)
      same = same && expected.At(x, y) == actual.At(x, y);
    if (same) continue;
    std::string out = "row " + std::to_string(y) + ", expected and actual:\n" + Ruler();
    for (const Snapshot* shot : {&expected, &actual}) {
      for (Grid grid : {Grid::Characters, Grid::Background, Grid::Foreground})
        out += GridRow(*shot, grid, y);
    }
    return out;
  }
  return {};
}

std::string ReadFile(const std::string& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  // An empty file still counts as found; Parse then rejects it for having no grid rows.
  found = static_cast<bool>(in);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool Updating() {
  const char* update = std::getenv("UPDATE_GOLDEN");
  return update != nullptr && std::string_view(update) == "1";
}

}  // namespace

testing::AssertionResult MatchesGolden(std::string_view name) {
  const std::string path = std::string(GOLDEN_DIR) + "/" + std::string(name) + ".txt";
  const Snapshot actual = Take(screen::CurrentFrame());
  // An update overwrites the file without comparing and reports success, so such a run checks
  // nothing about the screen.
  if (Updating()) {
    // Binary mode keeps the line ends as FileText made them, which the byte comparison further
    // down depends on.
    std::ofstream out(path, std::ios::binary);
    out << FileText(actual);
    if (!out) return testing::AssertionFailure() << "cannot write " << path;
    return testing::AssertionSuccess();
  }
  bool found = false;
  const std::string content = ReadFile(path, found);
  if (!found) {
    return testing::AssertionFailure()
           << "there is no golden screen " << path << ": UPDATE_GOLDEN=1 writes it";
  }
  std::string problem;
  const std::optional<Snapshot> expected = Parse(content, problem);
  if (!expected) {
    return testing::AssertionFailure()
           << path << " is not a golden screen (" << problem << "): UPDATE_GOLDEN=1 rewrites it";
  }
  const std::string differences = Differences(*expected, actual);
  if (differences.empty()) {
    // The same screen, but a file the writer would not write (an old legend,
    // a row edited by hand): an update would change it for no reason, which
    // would hide the screens it really changes.
    if (content == FileText(actual)) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << path << " shows this screen but is not written as the snapshots are now: "
           << "UPDATE_GOLDEN=1 rewrites it";
  }
  return testing::AssertionFailure() << "the screen differs from " << path << "\n"
                                     << differences << FirstRowCompared(*expected, actual)
                                     << "(UPDATE_GOLDEN=1 writes the screen as it is now)";
}

}  // namespace support
