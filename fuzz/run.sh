#!/usr/bin/env bash
# Runs each fuzz target for a set time, starting from its seed corpus in
# fuzz/corpus/<target>. New inputs go to a scratch folder that is thrown away,
# never into the repo; a finding is kept under BUILD/findings/<target>.
#   fuzz/run.sh BUILD SECONDS [TARGET ...]
set -euo pipefail

build=$(cd "$1" && pwd)
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(text_files real_number integer_token line_editor quorvel_run velkora_run
                               study_file study_sessions)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-XXXXXX")
# The files of the whole-run targets, in memory where possible: every record
# they write is synced to its file.
files=$(mktemp -d /dev/shm/fuzz-files-XXXXXX 2>/dev/null || mktemp -d "$scratch/files-XXXXXX")
trap 'rm -rf "$scratch" "$files"' EXIT

# Long enough for a shuffler input past 170 lines and a read window's refill.
declare -A maxLen=([text_files]=9000 [quorvel_run]=4096 [velkora_run]=4096 [study_file]=2048
                   [study_sessions]=4096)

failed=0
printf '%-14s %12s %10s %8s %8s  %s\n' target executions exec/s cov corpus result
for target in "${targets[@]}"; do
  work="$scratch/$target"
  mkdir -p "$work/corpus" "$work/artifacts"
  options=(-max_total_time="$seconds" -timeout=20 -print_final_stats=1
           -max_len="${maxLen[$target]:-512}" -artifact_prefix="$work/artifacts/")
  [ -f "$here/$target.dict" ] && options+=(-dict="$here/$target.dict")
  result=ok
  # The targets change their working directory: every path given is absolute.
  if ! FUZZ_WORK_ROOT="$files" "$build/$target" "${options[@]}" "$work/corpus" "$here/corpus/$target" >"$work/log" 2>&1; then
    result=FAILED
    failed=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2 || true)
  corpus=$(grep -o 'corp: [0-9]*' "$work/log" | tail -1 | cut -d' ' -f2 || true)
  printf '%-14s %12s %10s %8s %8s  %s\n' "$target" "${runs:-?}" "${speed:-?}" "${cov:-?}" \
    "${corpus:-?}" "$result"
  if [ "$result" != ok ]; then
    mkdir -p "$build/findings/$target"
    cp "$work/log" "$build/findings/$target/log"
    cp "$work"/artifacts/* "$build/findings/$target/" 2>/dev/null || true
    grep -E -m1 -A12 'INVARIANT VIOLATED|ERROR: (libFuzzer|AddressSanitizer)|runtime error' "$work/log" || tail -20 "$work/log"
    echo "  the log and the failing input are in $build/findings/$target/"
  fi
done
exit "$failed"
