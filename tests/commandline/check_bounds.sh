#!/usr/bin/env bash
# Both checks on a square file of 3 million short lines, each line wrong in
# several ways: they must end with exit status 1 and a bounded report (at most
# 200 lines, the summary with the totals last) under a limit on the address
# space far below what keeping the lines would take (the peak memory itself is
# a figure of make bench). Usage: check_bounds.sh QUORVEL DIGRAM_SQUARE LIMIT_KIB
# (LIMIT_KIB 0: no limit, for builds whose sanitizers reserve the address space).
set -euo pipefail

quorvel=$1
digram_square=$2
limit_kib=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Four lines over and over: one short, one with a bad token and numbers
# outside 1 to 4, one empty, one whole.
awk 'BEGIN { for (k = 0; k < 750000; k++) printf "1 2 4 3\n2 3\n5 x 1 1\n\n" }' >"$dir/square.txt"
printf 'a\r\nb\r\nc\r\nd\r\n' >"$dir/stimuli.txt"

# check NAME SUMMARY-PATTERN COMMAND...
check() {
  local name=$1 summary=$2
  shift 2
  set +e
  (
    [ "$limit_kib" -eq 0 ] || ulimit -v "$limit_kib"
    exec "$@"
  ) >"$dir/out" 2>"$dir/err"
  local code=$?
  set -e
  [ "$code" -eq 1 ] || fail "$name exits $code, not 1: $(head -c 300 "$dir/err")"
  [ ! -s "$dir/err" ] || fail "$name writes to standard error: $(head -c 300 "$dir/err")"
  local lines
  lines=$(wc -l <"$dir/out")
  [ "$lines" -le 200 ] || fail "$name writes $lines lines"
  grep -qx '… and [0-9]* more like it' "$dir/out" || fail "$name does not say how many more"
  tail -n 1 "$dir/out" | grep -Eq -- "$summary" || fail "$name ends with '$(tail -n 1 "$dir/out")'"
}

lines_summary='square of 2999999 lines \(4 expected\), 2249999 not usable; neither digram-balanced nor Latin; [0-9]+ errors$'
check "quorvel --check" "^4 stimuli; $lines_summary" \
  "$quorvel" --check "$dir/stimuli.txt" "$dir/square.txt"
check "digram-square --check" "^$dir/square.txt: 4 stimuli; $lines_summary" \
  "$digram_square" --check="$dir/square.txt"

[ "$failures" -eq 0 ]
