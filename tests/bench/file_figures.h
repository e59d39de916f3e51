// Files at the speed of the disk: a file of 1 GiB without a line end read as
// the stimulus file, the square file and the shuffler input by the programs'
// own stages, beside `wc -l` on the same file, each the best of three runs;
// then the real programs reading a file that never ends (/dev/zero) in each
// of those places, and how soon Ctrl-C ends them.
#pragma once

namespace files {

void Measure();

}  // namespace files
