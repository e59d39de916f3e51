#!/usr/bin/env bash
# `make install PREFIX=/opt/quorvel DESTDIR=ROOT` for a build, then checks the
# installed tree: every file in its place under ROOT/opt/quorvel and nothing
# else anywhere under ROOT, the programs running from there, the manual pages,
# the completions and the documentation being the repository's.
#
# Usage: check_install.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
export LC_ALL=C

if [[ $# -ne 3 ]]; then
  echo "usage: $0 BUILD_DIR SOURCE_DIR VERSION" >&2
  exit 2
fi
build=$1
source=$2
version=$3

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# shellcheck source=tests/install/installed.bash
. "$(dirname "$0")/installed.bash"

root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-install.XXXXXX")
trap 'rm -rf -- "$root"' EXIT
prefix=/opt/quorvel
tree=$root$prefix

# The make that runs this test (make test) is not the one asked here.
if ! log=$(env -u MAKEFLAGS -u MAKELEVEL make -C "$source" --no-print-directory install \
  BUILD="$build" PREFIX="$prefix" DESTDIR="$root" 2>&1); then
  echo "$log" >&2
  echo "FAIL: make install BUILD=$build PREFIX=$prefix DESTDIR=$root" >&2
  exit 1
fi

doc=share/doc/quorvel
expected=()
for program in "${programs[@]}"; do
  expected+=("bin/$program" "share/bash-completion/completions/$program")
  [[ -f $tree/bin/$program && -x $tree/bin/$program ]] ||
    fail "bin/$program is missing or not executable"
done
while IFS= read -r page; do
  expected+=("share/man/man$page")
done < <(source_pages "$source")
expected+=("$doc/README.md" "$doc/NEWS" "$doc/LICENSE")
for file in "${web_page[@]}"; do
  expected+=("share/$file")
done
while IFS= read -r example; do
  expected+=("$doc/examples/$example")
done < <(cd "$source/examples" && find . -type f | sed 's|^\./||')
for file in "${expected[@]}"; do
  if [[ ! -f $tree/$file ]]; then
    fail "$file is missing"
  elif [[ $file != bin/* && -x $tree/$file ]]; then
    fail "$file is executable"
  fi
done

# And nothing else, under the prefix or beside it.
unexpected=$(comm -13 <(printf "${prefix#/}/%s\n" "${expected[@]}" | sort) \
  <(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort))
[[ -z $unexpected ]] || fail "installed but not expected: $(tr '\n' ' ' <<<"$unexpected")"

check_versions "$tree/bin" "$version"
check_examples "$tree/bin" "$tree/$doc/examples"
while IFS= read -r page; do
  [[ -f $tree/share/man/man$page ]] && check_page "$tree/share/man/man$page" "$source/man/${page#*/}" "$version"
done < <(source_pages "$source")
check_completions "$tree/share/bash-completion/completions" "$tree/bin"

if [[ -x $tree/bin/velkora ]]; then
  if ! out=$(run_installed "$tree/bin/velkora" --help); then
    fail "bin/velkora --help ended with an error: $out"
  elif [[ $(head -n 1 <<<"$out") != "Usage: velkora [-h | --help | -V | --version]" ]]; then
    fail "bin/velkora --help does not begin with its usage line: $out"
  fi
fi

# A page links only to pages that are installed.
while IFS= read -r page; do
  installed=$tree/share/man/man$page
  [[ -f $installed ]] || continue
  while IFS=' ' read -r linked section; do
    [[ -f $tree/share/man/man$section/$linked.$section ]] ||
      fail "${page#*/} links to $linked($section), not installed"
  done < <(sed -n 's/^\.BR \([^ ]*\) (\([1-8]\)).*/\1 \2/p' "$installed" | sed 's/\\-/-/g')
done < <(source_pages "$source")

# The documentation is the repository's.
for file in README.md NEWS LICENSE; do
  cmp -s "$tree/$doc/$file" "$source/$file" || fail "$doc/$file differs from $file"
done
diff -r "$source/examples" "$tree/$doc/examples" >/dev/null ||
  fail "$doc/examples differs from examples/"

if ((failures > 0)); then
  echo "$failures check(s) of the installed tree failed" >&2
  exit 1
fi
echo "the installed tree is in order"
