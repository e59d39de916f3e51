#!/usr/bin/env bash
# Runs a fuzz target once on one input, in a scratch folder of its own that is
# removed afterwards, even after a crash. ctest does this for every seed in
# fuzz/corpus/<target>/ and every input kept in fuzz/crashes/<target>/.
#   fuzz/replay.sh TARGET_BINARY INPUT
set -euo pipefail

scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-replay-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
# The run targets change directory: the input's path must be absolute.
input=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
FUZZ_WORK_ROOT="$scratch" "$1" -timeout=20 "$input"
