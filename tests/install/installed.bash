# Checks of installed programs, sourced by check_install.sh (a `cmake
# --install` tree) and check_package.sh (the Debian package, extracted): the
# programs run from where they are installed, the manual pages are the
# repository's with the version filled in, the bash completions offer what
# the programs take, the examples pass quorvel --check. Each failure goes
# through `fail`, which the sourcing script defines.

programs=(quorvel velkora digram-square quorvel-web)
# The page quorvel-web serves, under share/.
web_page=(quorvel-web/index.html quorvel-web/app.js quorvel-web/style.css
  quorvel-web/xterm/xterm.js quorvel-web/xterm/xterm.css quorvel-web/xterm/LICENSE)

# The installed examples that quorvel --check must pass, one per line: the
# arguments after --check (names in the examples folder), then what it prints.
example_checks=(
  "stimuli.txt square.txt|6 stimuli; square of 6 lines, each usable; digram-balanced and Latin"
  "study.toml|6 stimuli; square of 6 lines, each usable; digram-balanced and Latin"
)

# The manual pages of the source tree, as SECTION/NAME.
source_pages() {
  local source=$1 page
  for page in "$source"/man/*.[1-8]; do
    [[ -f $page ]] && echo "${page##*.}/${page##*/}"
  done
}

# Runs an installed program away from the build tree.
run_installed() {
  local program=$1
  shift
  (cd / && env -u LD_LIBRARY_PATH "$program" "$@" </dev/null 2>&1)
}

# check_versions BIN_DIR VERSION
check_versions() {
  local bin=$1 version=$2 program out
  for program in "${programs[@]}"; do
    [[ -x $bin/$program ]] || continue
    if ! out=$(run_installed "$bin/$program" --version); then
      fail "$program --version ended with an error: $out"
    elif [[ $out != "$program $version" ]]; then
      fail "$program --version says '$out', not '$program $version'"
    fi
  done
}

# check_examples BIN_DIR EXAMPLES_DIR
check_examples() {
  local bin=$1 examples=$2 check arguments expected out
  for check in "${example_checks[@]}"; do
    arguments=${check%%|*}
    expected=${check#*|}
    # shellcheck disable=SC2086 # the arguments are plain names, one word each
    if ! out=$(cd "$examples" && env -u LD_LIBRARY_PATH "$bin/quorvel" --check $arguments 2>&1); then
      fail "quorvel --check $arguments in the installed examples failed: $out"
    elif [[ $out != "$expected" ]]; then
      fail "quorvel --check $arguments in the installed examples says '$out', not '$expected'"
    fi
  done
}

# check_page INSTALLED SOURCE VERSION: the installed page (plain or gzipped)
# is the source's with @PROJECT_VERSION@ filled in, headed with its name and
# the version, and renders without a warning.
check_page() {
  local installed=$1 source=$2 version=$3 text name section header warnings
  if [[ $installed == *.gz ]]; then
    text=$(gzip -dc "$installed") || { fail "$installed is not gzip"; return; }
  else
    text=$(cat "$installed")
  fi
  [[ $text == "$(sed "s/@PROJECT_VERSION@/$version/g" "$source")" ]] ||
    fail "${installed##*/} is not ${source##*/} with the version filled in"
  name=${source##*/}
  section=${name##*.}
  name=${name%.*}
  header=$(head -n 1 <<<"$text")
  # The source named in the header is the page's program, or the package.
  [[ $header == ".TH ${name^^} $section "*"\"$name $version\""* ||
    $header == ".TH ${name^^} $section "*"\"quorvel $version\""* ]] ||
    fail "${installed##*/} is headed '$header', not with ${name^^} $section and \"$name $version\""
  if command -v groff >/dev/null; then
    if ! warnings=$(groff -ww -man -z <<<"$text" 2>&1) || [[ -n $warnings ]]; then
      fail "groff -ww -man -z ${installed##*/}: ${warnings:-failed}"
    fi
  fi
}

# The long and short options a program's --help names.
help_options() {
  local help=$1
  {
    grep -oE -- '--[a-z][a-z-]*' <<<"$help"
    grep -oE -- '(^|[^A-Za-z0-9-])-[A-Za-z]\b' <<<"$help" | grep -oE -- '-[A-Za-z]$'
  } | sort -u
}

# complete_words COMPLETION_FILE WORD...: what the completion that the file
# registers for the first word offers for the last one, one per line, sorted.
# A word "=" stands for the '=' that bash splits off "--name=value".
complete_words() {
  local file=$1
  shift
  bash --norc --noprofile -c '
    compopt() { :; }  # only valid inside a real completion
    source "$1" || exit 1
    shift
    completion=$(complete -p "$1") || exit 1
    function=${completion#*-F }
    function=${function%% *}
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' complete "$file" "$@" | sed '/^$/d' | sort
}

# completion_cases: PROGRAM WORDS...|OFFERED, where the folder holds the files
# alpha.txt and beta.txt; OFFERED is what comes back, blank-separated.
completion_cases=(
  "quorvel --check al|alpha.txt"
  "quorvel --study al|alpha.txt"
  "quorvel --study = al|alpha.txt"
  "quorvel --check alpha.txt |alpha.txt beta.txt"
  "velkora al|"
  "digram-square --check al|alpha.txt"
  "digram-square --check = al|alpha.txt"
  "digram-square --check =|alpha.txt beta.txt"
  "digram-square -o be|beta.txt"
  "digram-square --output = be|beta.txt"
  "digram-square --seed al|"
  "digram-square 6 --fo|--force"
  "digram-square al|"
)

# check_completions COMPLETIONS_DIR BIN_DIR: one file per program, named as
# the program, offering every option the program's --help names and nothing
# else, and files where a file name belongs.
check_completions() {
  local completions=$1 bin=$2 program file help offered expected folder check words
  for program in "${programs[@]}"; do
    file=$completions/$program
    [[ -f $file ]] || continue
    bash -n "$file" 2>/dev/null || { fail "the completion $program is not valid bash"; continue; }
    [[ -x $bin/$program ]] || continue
    help=$(run_installed "$bin/$program" --help) || { fail "$program --help failed"; continue; }
    expected=$(help_options "$help")
    offered=$(complete_words "$file" "$program" -)
    [[ $offered == "$expected" ]] ||
      fail "the completion of '$program -' offers '$(echo $offered)', not --help's '$(echo $expected)'"
  done
  folder=$(mktemp -d)
  touch "$folder/alpha.txt" "$folder/beta.txt"
  for check in "${completion_cases[@]}"; do
    read -r -a words <<<"${check%%|*}"
    [[ ${check%%|*} == *" " ]] && words+=("")
    expected=$(tr ' ' '\n' <<<"${check#*|}" | sed '/^$/d' | sort)
    [[ -f $completions/${words[0]} ]] || continue
    offered=$(cd "$folder" && complete_words "$completions/${words[0]}" "${words[@]}")
    [[ $offered == "$expected" ]] ||
      fail "the completion of '${check%%|*}' offers '$(echo $offered)', not '${check#*|}'"
  done
  rm -rf "$folder"
}
