// Whole-screen snapshots of the screen model, one text file a screen under
// tests/golden: the characters, then the attribute of every cell as two
// grids of hex digits (background and blink, foreground), then the cursor.
// A change that moves one cell or one colour fails with the cells it changed;
// UPDATE_GOLDEN=1 in the environment writes the files from the screens as
// they are now.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

namespace support {

// Compares the screen as it stands with the snapshot `name`
// (tests/golden/<name>.txt), cell for cell; with UPDATE_GOLDEN=1 writes it.
testing::AssertionResult MatchesGolden(std::string_view name);

}  // namespace support
