#!/usr/bin/env bash
# The one-way rules between the folders, read from the include lines: each
# folder may include its own headers and those of the layers below it, never
# one above or beside it. The target links state the same rules; this check
# also catches an include of a header whose code is inline.
# Usage: check_includes.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 1

# folder (its files only, not its subfolders) | the include prefixes it may use
rules=(
  "screenkit/screen-model|screenkit/screen.h screenkit/text.h screenkit/colours.h"
  "screenkit/terminal|screenkit/terminal/ screenkit/screen.h screenkit/text.h screenkit/colours.h"
  "screenkit/textio|screenkit/textio/ screenkit/terminal/signalend.h screenkit/screen.h screenkit/text.h screenkit/colours.h"
  "screenkit|screenkit/"
  "squares|squares/ screenkit/"
  "presenter|presenter/ squares/ screenkit/"
  "study|study/ presenter/ squares/ screenkit/"
  "quorvel|quorvel/ study/ presenter/ screenkit/"
  "shuffler|shuffler/ screenkit/"
  "tools/digram-square|squares/ screenkit/"
  "web|web/ screenkit/textio/ screenkit/text.h screenkit/commandline.h study/study.h study/studyrun.h"
)

files_of() {
  case $1 in
    screenkit/screen-model) ls screenkit/screen.* screenkit/text.* screenkit/colours.h ;;
    screenkit) ls screenkit/*.cpp screenkit/*.h ;;
    *) ls "$1"/*.cpp "$1"/*.h 2>/dev/null ;;
  esac
}

failures=0
checked=0
for rule in "${rules[@]}"; do
  folder=${rule%%|*}
  read -r -a allowed <<<"${rule#*|}"
  for file in $(files_of "$folder"); do
    checked=$((checked + 1))
    while IFS= read -r header; do
      ok=0
      for prefix in "${allowed[@]}"; do
        [[ $header == "$prefix"* ]] && ok=1
      done
      if [ $ok = 0 ]; then
        echo "FAIL: $file includes $header, which $folder may not use"
        failures=$((failures + 1))
      fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
  done
done
if [ $checked -lt 40 ]; then
  echo "FAIL: only $checked files found; is $1 the source tree?"
  exit 1
fi
echo "$checked files, $failures wrong includes"
[ $failures = 0 ]
