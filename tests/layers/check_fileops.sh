#!/usr/bin/env bash
# Every file-system call of the programs goes through the file table
# (screenkit/textio/fileops), so that a test can make any of them fail; and
# no result of one is dropped without a word on why.
#   - No system or library call that reaches the disk outside fileops.cpp.
#     The terminal layer (screenkit/terminal/) talks to its terminal and its
#     signal pipe, neither on the disk, and may not use the table; nor does
#     web/ptyrun.cpp, which makes a run's pseudo-terminal and pipe and, in the
#     child before exec, may only call the system directly; a write to
#     standard error is no file operation either.
#   - No failure taken from an UncheckedIo only to be forgotten.
#   - A result cast to void says why, on its own line or the two above.
# Usage: check_fileops.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 1

folders=(screenkit presenter study quorvel shuffler squares tools web)
calls='open|openat|creat|read|write|pread|pwrite|fsync|fdatasync|sync_file_range|ftruncate|truncate|rename|renameat|unlink|unlinkat|flock|lockf|close|link|linkat|symlink|fchmod|chmod|fchown|chown|umask|mkdir|mkdirat|rmdir|stat|lstat|fstat|fstatat|statx|opendir|fdopendir|readdir|closedir|scandir|fcntl|lseek|realpath|faccessat|access|fopen|freopen|fclose|remove|mkstemp|readlink|dup|dup2'

sources() {
  find "${folders[@]}" \( -name '*.cpp' -o -name '*.h' \) -not -path 'screenkit/terminal/*' \
    -not -path 'web/ptyrun.cpp' |
    sort
}

failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

checked=0
for file in $(sources); do
  checked=$((checked + 1))
  [ "$file" = screenkit/textio/fileops.cpp ] && continue
  # A call is a name not reached through an object (x.open, x->read) or a
  # namespace of ours (fileops::Open), with the global or std qualifier or none.
  while IFS= read -r hit; do
    case $hit in
      *STDERR_FILENO*) ;;
      *) fail "$file:$hit: a file-system call outside fileops" ;;
    esac
  done < <(sed 's://.*$::' "$file" |
    grep -nE "(^|[^A-Za-z0-9_.>:]|[^A-Za-z0-9_]::|std::)($calls)[[:space:]]*\(" |
    grep -vE "(fileops|textio|text|screen|boxes|dialogs|numentry|program|commandline|quorvel|velkora|squares|squarecheck|findings|signalend|terminal)::($calls)[[:space:]]*\(" |
    grep -vE "^[0-9]+:[[:space:]]*(int|bool|void|ssize_t|std::string|static|inline|[A-Za-z_:<>]+)[[:space:]&*]+($calls)[[:space:]]*\(")
  while IFS= read -r hit; do
    fail "$file:$hit: the disk reached past the table"
  done < <(grep -nE 'std::filesystem::[a-z_]+\(|std::(i|o)?fstream|\bfopen\(' "$file" |
    grep -vE 'lexically_normal|filesystem::path\(')
  while IFS= read -r hit; do
    fail "$file:$hit: a failure read only to be forgotten"
  done < <(grep -nE '^[[:space:]]*[A-Za-z_.]*(Take|TakeCode)\(\);' "$file")
  # A void cast with no comment on its line or the two above.
  while IFS= read -r number; do
    near=$(sed -n "$((number > 2 ? number - 2 : 1)),${number}p" "$file")
    if [[ $near != *//* ]]; then
      fail "$file:$number: a result dropped without saying why"
    fi
  done < <(grep -nE 'static_cast<void>\(|\(void\)[[:space:]]*[A-Za-z_]' "$file" | cut -d: -f1)
done
if [ $checked -lt 60 ]; then
  echo "FAIL: only $checked files found; is $1 the source tree?"
  exit 1
fi
echo "$checked files, $failures calls past the table or results dropped"
[ $failures = 0 ]
