// Stimuli and file names in every script, as the operator and the subject see
// them: each character in the columns it takes, marks on their letters.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "presenter/presentation.h"
#include "screenkit/screen.h"
#include "support/golden.h"
#include "support/scripted_backend.h"
#include "support/temp_dir.h"

namespace {

using scripted::AttrAt;
using scripted::TextAt;

struct ScriptCase {
  const char* name;
  std::string text;  // UTF-8
  int columns;
};

const ScriptCase scriptCases[] = {
    {"LatinWithCombiningMarks", "Cafe\xCC\x81 Vie\xCC\xA3\xCC\x82t", 9},
    {"Greek",
     "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
     "\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5",
     14},
    {"Cyrillic",
     "\xD0\x97\xD0\xB4\xD1\x80\xD0\xB0\xD0\xB2\xD1\x81\xD1\x82\xD0\xB2\xD1\x83"
     "\xD0\xB9, \xD0\xBC\xD0\xB8\xD1\x80",
     15},
    {"Cjk",
     "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C\xEF\xBC\x8C\xE6\x97\xA5\xE6\x9C"
     "\xAC\xE8\xAA\x9E",
     16},
    {"Devanagari",
     "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 "
     "\xE0\xA4\xA6\xE0\xA5\x81\xE0\xA4\xA8\xE0\xA4\xBF\xE0\xA4\xAF\xE0\xA4\xBE",
     10},
    {"Emoji", "\xF0\x9F\x98\x80 smile \xF0\x9F\x91\x8D", 11},
};

// Each case runs in a folder of its own under short names, so that its
// screens read the same in every run and can be kept as golden screens.
class Scripts : public testing::TestWithParam<ScriptCase> {
 protected:
  // Runs Quorvel on `keys` until it waits for a key the script does not hold.
  void RunOn(const std::string& keys) {
    backend.Type(keys);
    EXPECT_THROW(scripted::Run(backend, quorvel::RunPresentation), scripted::ScriptRanDry);
  }

  std::string Golden(std::string_view screen) const {
    std::string name = GetParam().name;
    for (char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "scripts-" + name + "-" + std::string(screen);
  }

  scripted::ScriptedBackend backend;
  support::TempDir dir;
  support::WorkingDirectory here{dir.path()};
};

// The stimulus box's row 6 from the screen's left edge to the box's right
// edge: the stimulus from column 14, then blanks.
TEST_P(Scripts, TrialShowsTheStimulusInTheColumnsItTakes) {
  const ScriptCase& c = GetParam();
  dir.Write("stimuli.txt", c.text + "\r\n");
  dir.Write("square.txt", "1\r\n");
  RunOn(" stimuli.txt\rsquare.txt\r1\rdata.txt\rs\rkS07\r");
  EXPECT_EQ(TextAt(1, 6, 37), "  \u2551          " + c.text +
                                  std::string(static_cast<std::size_t>(23 - c.columns), ' ') +
                                  "\u2551");
  for (int x = 14; x < 14 + c.columns; ++x)
    EXPECT_EQ(AttrAt(x, 6), 0x67) << "column " << x;
  EXPECT_TRUE(support::MatchesGolden(Golden("trial")));
}

// The "Does Not Exist" box centres the name by its columns, and the typed
// name echoes in them.
TEST_P(Scripts, DialogCentresTheNameByItsColumns) {
  const ScriptCase& c = GetParam();
  RunOn(" " + c.text + "\r");
  const int before = (60 - c.columns) / 2 - 1;
  EXPECT_EQ(TextAt(11, 17, 59),
            std::string(static_cast<std::size_t>(before), ' ') + c.text +
                std::string(static_cast<std::size_t>(59 - before - c.columns), ' '));
  EXPECT_EQ(TextAt(32, 7, c.columns + 1), c.text + " ");
  EXPECT_TRUE(support::MatchesGolden(Golden("missing")));
}

INSTANTIATE_TEST_SUITE_P(EveryScript, Scripts, testing::ValuesIn(scriptCases),
                         [](const testing::TestParamInfo<ScriptCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
