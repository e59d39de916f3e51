#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks the installed tree: every
# file in its place and nothing else, the programs running from there, the
# manual pages rendering without warnings, and the documentation being the
# repository's own.
#
# Usage: check_install.sh CMAKE BUILD_DIR CONFIG SOURCE_DIR VERSION
set -euo pipefail
export LC_ALL=C

if [[ $# -ne 5 ]]; then
  echo "usage: $0 CMAKE BUILD_DIR CONFIG SOURCE_DIR VERSION" >&2
  exit 2
fi
cmake=$1
build=$2
config=$3
source=$4
version=$5

prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-install.XXXXXX")
trap 'rm -rf -- "$prefix"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if ! log=$("$cmake" --install "$build" --prefix "$prefix" --config "$config" 2>&1); then
  echo "$log" >&2
  echo "FAIL: cmake --install $build --prefix $prefix" >&2
  exit 1
fi

programs=(quorvel velkora digram-square)
pages=(quorvel.1 velkora.1 digram-square.1 quorvel-study.5)
doc=share/doc/quorvel

# Every file in its place, the programs executable and the rest not.
expected=()
for program in "${programs[@]}"; do
  expected+=("bin/$program")
  [[ -f $prefix/bin/$program && -x $prefix/bin/$program ]] ||
    fail "bin/$program is missing or not executable"
done
others=()
for page in "${pages[@]}"; do others+=("share/man/man${page##*.}/$page"); done
others+=("$doc/README.md")
while IFS= read -r example; do
  others+=("$doc/examples/$example")
done < <(cd "$source/examples" && find . -type f | sed 's|^\./||' | sort)
for file in "${others[@]}"; do
  expected+=("$file")
  if [[ ! -f $prefix/$file ]]; then
    fail "$file is missing"
  elif [[ -x $prefix/$file ]]; then
    fail "$file is executable"
  fi
done

# And nothing else.
unexpected=$(comm -13 <(printf '%s\n' "${expected[@]}" | sort) \
  <(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort))
[[ -z $unexpected ]] || fail "installed but not expected: $(tr '\n' ' ' <<<"$unexpected")"

# The programs run from the installed place, away from the build tree.
run_installed() {
  (cd / && env -u LD_LIBRARY_PATH "$prefix/bin/$1" "$2" </dev/null 2>&1)
}
for program in "${programs[@]}"; do
  [[ -x $prefix/bin/$program ]] || continue
  if ! out=$(run_installed "$program" --version); then
    fail "bin/$program --version ended with an error: $out"
  elif [[ $out != "$program $version" ]]; then
    fail "bin/$program --version says '$out', not '$program $version'"
  fi
done
if [[ -x $prefix/bin/velkora ]]; then
  if ! out=$(run_installed velkora --help); then
    fail "bin/velkora --help ended with an error: $out"
  elif [[ $(head -n 1 <<<"$out") != "Usage: velkora [-h | --help | -V | --version]" ]]; then
    fail "bin/velkora --help does not begin with its usage line: $out"
  fi
fi

# The manual pages: the repository's, headed with their name and this version,
# linking only to installed pages, and rendering without a warning.
for page in "${pages[@]}"; do
  section=${page##*.}
  installed=$prefix/share/man/man$section/$page
  [[ -f $installed ]] || continue
  cmp -s "$installed" "$source/man/$page" ||
    fail "share/man/man$section/$page differs from man/$page"
  name=${page%.*}
  program=${name%-study}
  header=$(head -n 1 "$installed")
  [[ $header == ".TH ${name^^} $section "*"\"$program $version\""* ]] ||
    fail "$page is headed '$header', not with ${name^^} $section and \"$program $version\""
  while IFS= read -r linked; do
    [[ -f $prefix/share/man/man1/$linked.1 ]] || fail "$page links to $linked(1), not installed"
  done < <(sed -n 's/^\.BR \([^ ]*\) (1).*/\1/p' "$installed" | sed 's/\\-/-/g')
done
if command -v groff >/dev/null; then
  for page in "${pages[@]}"; do
    installed=$prefix/share/man/man${page##*.}/$page
    [[ -f $installed ]] || continue
    if ! warnings=$(groff -ww -man -z "$installed" 2>&1) || [[ -n $warnings ]]; then
      fail "groff -ww -man -z $page: ${warnings:-failed}"
    fi
  done
else
  echo "SKIP: groff not found; the manual pages were not rendered"
fi

# The documentation is the repository's.
cmp -s "$prefix/$doc/README.md" "$source/README.md" || fail "$doc/README.md differs from README.md"
diff -r "$source/examples" "$prefix/$doc/examples" >/dev/null ||
  fail "$doc/examples differs from examples/"

if ((failures > 0)); then
  echo "$failures check(s) of the installed tree failed" >&2
  exit 1
fi
echo "the installed tree is in order"
