#!/usr/bin/env bash
# Writes the Debian changelog of the package to standard output, made from
# NEWS: one entry per release, its items as the entry's lines, signed on the
# release's date. NEWS's newest release must be VERSION, so that a new
# version cannot be packaged without its notes.
#
# NEWS holds, newest first, for each release a heading line
#   Quorvel 1.1.0 (2026-12-25)
# underlined with '=', then items: "- " begins one, and lines indented by two
# blanks go on with it.
#
# Usage: changelog.sh NEWS VERSION MAINTAINER
set -euo pipefail
export LC_ALL=C

if [[ $# -ne 3 ]]; then
  echo "usage: $0 NEWS VERSION MAINTAINER" >&2
  exit 2
fi
news=$1
version=$2
maintainer=$3

newest=$(sed -nE '/^Quorvel /{s/^Quorvel ([^ ]+) .*/\1/p;q}' "$news")
if [[ $newest != "$version" ]]; then
  echo "$news: the newest release is '${newest:-none}', not $version: add $version's notes" >&2
  exit 1
fi

heading='^Quorvel ([0-9][0-9A-Za-z.+~]*) \(([0-9]{4}-[0-9]{2}-[0-9]{2})\)$'
open=false
line_number=0
end_entry() {
  $open || return 0
  printf '\n -- %s  %s\n' "$maintainer" "$signed"
  open=false
}
while IFS= read -r line || [[ -n $line ]]; do
  line_number=$((line_number + 1))
  if [[ $line =~ $heading ]]; then
    if $open; then end_entry && echo; fi
    signed=$(date -u -d "${BASH_REMATCH[2]} 12:00" '+%a, %d %b %Y %H:%M:%S +0000') || {
      echo "$news:$line_number: not a date: ${BASH_REMATCH[2]}" >&2
      exit 1
    }
    printf 'quorvel (%s) stable; urgency=medium\n\n' "${BASH_REMATCH[1]}"
    open=true
  elif [[ $line == Quorvel\ * ]]; then
    echo "$news:$line_number: a heading is 'Quorvel VERSION (YYYY-MM-DD)': $line" >&2
    exit 1
  elif [[ $line == "- "* ]]; then
    $open && printf '  * %s\n' "${line#- }"
  elif [[ $line == "  "* ]]; then
    $open && printf '    %s\n' "${line#  }"
  fi
done <"$news"
end_entry
