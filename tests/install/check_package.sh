#!/usr/bin/env bash
# The Debian package that `make package` made, checked without installing it:
# its control fields, every file in its place under /usr and nothing else,
# the programs stripped and running from the extracted tree, the manual pages
# gzipped and the repository's, the completions, the documents, the copyright
# file and a changelog whose version is the package's.
#
# Usage: check_package.sh DEB SOURCE_DIR VERSION
set -euo pipefail
export LC_ALL=C

if [[ $# -ne 3 ]]; then
  echo "usage: $0 DEB SOURCE_DIR VERSION" >&2
  exit 2
fi
deb=$1
source=$2
version=$3

if [[ ! -f $deb ]]; then
  echo "FAIL: there is no $deb: make package makes it" >&2
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# shellcheck source=tests/install/installed.bash
. "$(dirname "$0")/installed.bash"

root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-package.XXXXXX")
trap 'rm -rf -- "$root"' EXIT
dpkg-deb -x "$deb" "$root"
tree=$root/usr

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == quorvel ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', not $version"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] ||
  fail "Architecture is '$(field Architecture)'"
[[ $(field Section) == science ]] || fail "Section is '$(field Section)'"
[[ $(field Priority) == optional ]] || fail "Priority is '$(field Priority)'"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "Maintainer is '$(field Maintainer)', not NAME <ADDRESS>"
# From the binaries: the C library and the terminfo library at least.
depends=$(field Depends)
# libunistring for the subject IDs' Unicode rules.
for library in libc6 libstdc++6 libtinfo6 libunistring2; do
  [[ ", $depends," == *", $library ("* ]] || fail "Depends '$depends' lacks $library (>= ...)"
done
description=$(field Description)
[[ $(head -n 1 <<<"$description") == *" "*" "* ]] || fail "the synopsis is '$(head -n 1 <<<"$description")'"
(($(wc -l <<<"$description") >= 5)) || fail "the long description has fewer than 4 lines"

# Every file in its place, and nothing else.
doc=share/doc/quorvel
expected=()
for program in "${programs[@]}"; do
  expected+=("bin/$program" "share/bash-completion/completions/$program")
done
while IFS= read -r page; do
  expected+=("share/man/man$page.gz")
done < <(source_pages "$source")
expected+=("$doc/README.md.gz" "$doc/NEWS.gz" "$doc/changelog.gz" "$doc/copyright")
for file in "${web_page[@]}"; do
  expected+=("share/$file")
done
expected+=("lib/systemd/system/quorvel-web.service")
while IFS= read -r example; do
  expected+=("$doc/examples/$example")
done < <(cd "$source/examples" && find . -type f | sed 's|^\./||')
for file in "${expected[@]}"; do
  [[ -f $tree/$file ]] || fail "/usr/$file is missing"
done
unexpected=$(comm -13 <(printf 'usr/%s\n' "${expected[@]}" | sort) \
  <(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort))
[[ -z $unexpected ]] || fail "packaged but not expected: $(tr '\n' ' ' <<<"$unexpected")"

# The owners and modes as dpkg will install them.
while read -r mode owner _ _ _ path; do
  case $path in
    */) [[ $mode == drwxr-xr-x ]] || fail "$path is $mode" ;;
    ./usr/bin/*) [[ $mode == -rwxr-xr-x ]] || fail "$path is $mode" ;;
    *) [[ $mode == -rw-r--r-- ]] || fail "$path is $mode" ;;
  esac
  [[ $owner == root/root ]] || fail "$path belongs to $owner"
done < <(dpkg-deb -c "$deb")

for program in "${programs[@]}"; do
  [[ -f $tree/bin/$program ]] || continue
  [[ $(file -b "$tree/bin/$program") == *", stripped"* ]] || fail "bin/$program is not stripped"
done
check_versions "$tree/bin" "$version"
check_examples "$tree/bin" "$tree/$doc/examples"
while IFS= read -r page; do
  [[ -f $tree/share/man/man$page.gz ]] &&
    check_page "$tree/share/man/man$page.gz" "$source/man/${page#*/}" "$version"
done < <(source_pages "$source")
check_completions "$tree/share/bash-completion/completions" "$tree/bin"

# The documents: the repository's, gzipped as Debian keeps them (no name, no
# time in the header), the licence in the copyright file.
for file in README.md NEWS; do
  [[ -f $tree/$doc/$file.gz ]] || continue
  gzip -dc "$tree/$doc/$file.gz" | cmp -s - "$source/$file" || fail "$doc/$file.gz is not $file"
done
for file in "$tree"/share/man/man*/*.gz "$tree/$doc"/*.gz; do
  [[ -f $file ]] || continue
  # Bytes 4 to 8 of a gzip header: the flags (a name is 0x08) and the time.
  [[ $(od -An -tx1 -j3 -N5 "$file" | tr -d ' \n') == 0000000000 ]] ||
    fail "${file#"$root"} carries a name or a time stamp"
done
if [[ -f $tree/$doc/copyright ]]; then
  cmp -s "$tree/$doc/copyright" "$source/packaging/copyright" ||
    fail "$doc/copyright is not packaging/copyright"
  head -n 1 "$tree/$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
    fail "$doc/copyright is not in the machine-readable format"
  # The licence's text is LICENSE's, from the permission notice on.
  diff <(awk 'on; prev == "" && /^License: Expat$/ { on = 1 } { prev = $0 }' "$tree/$doc/copyright" |
    sed 's/^ //; s/^\.$//') \
    <(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE") >/dev/null ||
    fail "$doc/copyright's Expat licence is not LICENSE's text"
fi
if [[ -f $tree/$doc/changelog.gz ]]; then
  gzip -dc "$tree/$doc/changelog.gz" >"$root/changelog"
  if ! top=$(dpkg-parsechangelog -l "$root/changelog" -S Version 2>&1); then
    fail "changelog.gz does not parse: $top"
  elif [[ $top != "$version" ]]; then
    fail "changelog.gz begins with $top, not $version"
  fi
fi

if ((failures > 0)); then
  echo "$failures check(s) of $deb failed" >&2
  exit 1
fi
echo "$deb is in order"
