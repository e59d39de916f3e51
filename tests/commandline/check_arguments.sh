#!/usr/bin/env bash
# The command-line conventions every program of the tree keeps: -h/--help and
# -V/--version answer on standard output with 0 (also abbreviated, and first
# come first served); an output that cannot be written gives 1 and one line
# on standard error; an unknown option, a value where none belongs or an
# argument the program does not take gives 2 and one line on standard error
# naming --help. Usage: check_arguments.sh PROGRAM VERSION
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

# Runs the program with the arguments (one word each), standard output to
# `target`; sets `code`.
run() {
  local target=$1
  shift
  set +e
  "$program" "$@" >"$target" 2>"$err" </dev/null
  code=$?
  set -e
}

usage_line="^Usage: $name "
version_line="^$name $version\$"

# Runs one case: the exit code, standard output's first line and standard
# error (extended regular expressions; "" for nothing at all), then the
# arguments.
expect() {
  local expected_code=$1 expected_out=$2 expected_err=$3
  shift 3
  local shown="'$*'"
  run "$out" "$@"
  [ "$code" -eq "$expected_code" ] || fail "$shown exits $code, not $expected_code"
  if [ -z "$expected_out" ]; then
    [ ! -s "$out" ] || fail "$shown writes to standard output: $(head -c 200 "$out")"
  else
    head -n 1 "$out" | grep -Eq -- "$expected_out" || fail "$shown writes '$(head -n 1 "$out")'"
  fi
  if [ -z "$expected_err" ]; then
    [ ! -s "$err" ] || fail "$shown writes to standard error: $(cat "$err")"
  else
    [ "$(wc -l <"$err")" -eq 1 ] || fail "$shown writes $(wc -l <"$err") lines of error"
    grep -Eq -- "$expected_err" "$err" || fail "$shown: the error says '$(cat "$err")'"
  fi
}

usage="^Usage: $name "
version_line="^$name $version\$"
see="; see '$name --help'\$"

expect 0 "$usage" "" --help
expect 0 "$usage" "" -h
expect 0 "$usage" "" --he
expect 0 "$usage" "" --help extra
expect 0 "$version_line" "" --version
expect 0 "$version_line" "" -V
expect 0 "$version_line" "" --version --help
expect 2 "" "^$name: unknown option '-x'$see" -x
expect 2 "" "^$name: unknown option '--verbose'$see" --verbose
expect 2 "" "^$name: option '--help' takes no value$see" --help=yes
expect 2 "" "^$name: unknown option '--bogus'$see" --bogus --help
# After -- nothing is an option: --help is an argument, refused or not a count.
expect 2 "" "^$name: .*'--help'.*$see" -- --help
if [ "$name" != digram-square ]; then
  expect 2 "" "^$name: takes no argument 'data.txt'$see" data.txt
fi
if [ "$name" = quorvel ]; then
  expect 2 "" "^quorvel: --check needs a study file, or a stimulus file and a square file$see" \
    --check
  expect 2 "" "^quorvel: --check needs a study file, or a stimulus file and a square file$see" \
    --check a b c
  expect 2 "" "^quorvel: data.txt: no such file\$" --check data.txt
  expect 2 "" "^quorvel: --collect needs a study file$see" --collect
  expect 2 "" "^quorvel: option '--study' needs a value$see" --study
  expect 2 "" "^quorvel: --study needs a study file$see" --study=
  expect 2 "" "^quorvel: --study is given twice$see" --study a.toml --study b.toml
  expect 2 "" "^quorvel: takes no argument 'b.toml'$see" --study a.toml b.toml
  expect 2 "" "^quorvel: --check and --study do not go together$see" --check --study study.toml
  expect 2 "" "^quorvel: --collect and --study do not go together$see" --collect a --study s
  expect 2 "" "^quorvel: -o goes with --collect$see" --study study.toml -o table.csv
  expect 2 "" "^quorvel: /no/such/study.toml: no such folder\$" --study /no/such/study.toml
  expect 2 "" "^quorvel: --check and --collect do not go together$see" --check --collect study.toml
  expect 2 "" "^quorvel: -o goes with --collect$see" -o table.csv --check study.toml
  expect 2 "" "^quorvel: --practice goes with --collect$see" --practice --check study.toml
  expect 2 "" "^quorvel: option '-o' needs a value$see" --collect study.toml -o
  expect 2 "" "^quorvel: /no/such/study.toml: no such folder\$" --collect /no/such/study.toml
  expect 2 "" "^quorvel: --retire needs a study file and a subject ID$see" --retire study.toml
  expect 2 "" "^quorvel: --retire needs a study file and a subject ID$see" --retire a b c
  expect 2 "" "^quorvel: --force goes with --retire$see" --collect study.toml --force
  expect 2 "" "^quorvel: --collect and --retire do not go together$see" --collect --retire a b
  expect 2 "" "^quorvel: /no/such/study.toml: no such folder\$" --retire /no/such/study.toml S1
  # The table never replaces a file: refused before any work.
  expect 2 "" "^quorvel: $err: exists; --collect writes only a new file\$" \
    --collect /no/such/study.toml -o "$err"
  expect 2 "" "^quorvel: /no/such/stimuli.txt: no such folder\$" \
    --check /no/such/stimuli.txt /no/such/square.txt
fi

if [ "$name" = velkora ]; then
  expect 2 "" "^velkora: option '--seed' needs a value$see" --seed
  for seed in -1 4294967296 12x "" 0x10; do
    expect 2 "" "^velkora: --seed takes a number from 0 to 4294967295, not '$seed'$see" --seed="$seed"
  done
  expect 2 "" "^velkora: --seed is given twice$see" --seed 1 --seed 2
fi

# Help and version that cannot be written: exit 1, and say why.
for option in --help --version; do
  run /dev/full "$option"
  [ "$code" -eq 1 ] || fail "$option > /dev/full exits $code, not 1"
  grep -Eq "^$name: cannot write standard output: No space left on device\$" "$err" ||
    fail "$option > /dev/full: the error says '$(cat "$err")'"
done

[ "$failures" -eq 0 ]
