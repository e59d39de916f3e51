#!/usr/bin/env bash
# The programs take no arguments but the two everyone tries: --help and
# --version answer on standard output with 0, anything else is refused with
# one line on standard error naming --help, and exit code 2.
set -euo pipefail

program=$1
name=$(basename "$program")
version=$2
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
failures=0

fail() {
  echo "FAIL: $name $*" >&2
  failures=$((failures + 1))
}

# Runs the program with the given arguments; sets `code`.
run() {
  set +e
  "$program" "$@" >"$out" 2>"$err" </dev/null
  code=$?
  set -e
}

run --help
[ "$code" -eq 0 ] || fail "--help exits $code"
head -n 1 "$out" | grep -q "^Usage: $name " || fail "--help does not begin with its usage line"
[ ! -s "$err" ] || fail "--help writes to standard error"

run --version
[ "$code" -eq 0 ] || fail "--version exits $code"
[ "$(cat "$out")" = "$name $version" ] || fail "--version says '$(cat "$out")'"

for arguments in "-x" "data.txt" "--help extra" "--version --help" "--verbose"; do
  # shellcheck disable=SC2086  # each case is a list of words
  run $arguments
  [ "$code" -eq 2 ] || fail "'$arguments' exits $code, not 2"
  [ ! -s "$out" ] || fail "'$arguments' writes to standard output"
  [ "$(wc -l <"$err")" -eq 1 ] || fail "'$arguments' writes $(wc -l <"$err") lines of error"
  grep -q -- "--help" "$err" || fail "'$arguments': the error does not name --help"
done

[ "$failures" -eq 0 ]
