#!/usr/bin/env bash
# The README's commands, each in turn, in a copy of the tree's files as a
# fresh clone holds them, with a home of their own: every one must succeed.
# Those marked "# needs a real station" (installing the package system-wide,
# mounting a share, a run at a terminal) are left out. The build already
# made stands in for the one `make` makes in a fresh clone, so that the test
# does not build everything again.
#
# Usage: check_readme.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
export LC_ALL=C.UTF-8

if [[ $# -ne 2 ]]; then
  echo "usage: $0 BUILD_DIR SOURCE_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-readme.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
clone=$work/clone
home=$work/home
mkdir -p "$clone" "$home"

# The files a clone has: those git tracks, as they stand now.
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source" && git ls-files -z | xargs -0 tar --ignore-failed-read -cf - -- 2>/dev/null) |
    tar -xf - -C "$clone"
else
  cp -a "$source/." "$clone"
  rm -rf "$clone"/build*
fi
ln -s "$build" "$clone/build"

# The commands: the lines of the README's console blocks that start with "$ ".
mapfile -t commands < <(awk '
  /^ *```console/ { inside = 1; next }
  /^ *```/ { inside = 0; next }
  inside && /^ *\$ / { sub(/^ *\$ /, ""); print }
' "$source/README.md")
if ((${#commands[@]} < 8)); then
  echo "FAIL: only ${#commands[@]} commands found in README.md" >&2
  exit 1
fi

failures=0
ran=0
# The study it shows is the one shipped: its first TOML block is examples/study.toml.
shown=$(awk '/^```toml/ { inside = 1; next } inside && /^```/ { exit } inside { print }' \
  "$source/README.md")
if [[ $shown != "$(cat "$source/examples/study.toml")" ]]; then
  echo "FAIL: the README's study is not examples/study.toml" >&2
  failures=$((failures + 1))
fi
for command in "${commands[@]}"; do
  [[ $command == *"# needs a real station"* ]] && continue
  ran=$((ran + 1))
  # The make that runs this test is not the one the README asks for.
  if ! out=$(cd "$clone" && env -u MAKEFLAGS -u MAKELEVEL HOME="$home" bash -c "$command" 2>&1 </dev/null); then
    echo "FAIL: $command" >&2
    echo "$out" | tail -n 20 >&2
    failures=$((failures + 1))
  fi
done

# What the commands should have left: the table, the backup, and after the
# uninstall no file of the installation.
[[ -s $clone/table.csv ]] || { echo "FAIL: no table.csv" >&2; failures=$((failures + 1)); }
[[ -s $clone/lab-backup.tar.gz ]] || { echo "FAIL: no backup" >&2; failures=$((failures + 1)); }
left=$(find "$home/.local" -type f 2>/dev/null | head -n 5)
[[ -z $left ]] || { echo "FAIL: the uninstall left $left" >&2; failures=$((failures + 1)); }

echo "$ran commands of README.md run, $failures failed"
((failures == 0))
