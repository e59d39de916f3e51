// The operator's wait for a stimulus file of 1 GiB: from the Enter that names
// it to the next prompt, in the real program on a pseudo-terminal, which reads
// the file once and takes its SHA-256 for the session log in the same pass;
// beside `openssl dgst -sha256` of the same file, each the best of three runs.
#pragma once

namespace hashing {

void Measure();

}  // namespace hashing
