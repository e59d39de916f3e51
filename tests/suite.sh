#!/usr/bin/env bash
# `make test`: four stages, each a build and a parallel ctest run, then one
# line over all of them.
#   main       every test of the tree (BUILD) but the package's
#   package    the Debian package made (make package, PACKAGE_BUILD), its
#              tests (ctest -L package in BUILD), and lintian on it
#   sanitizer  the same but the tests that need tmux, under AddressSanitizer
#              and UndefinedBehaviorSanitizer with the asserts in (SANITIZE_BUILD)
#   fuzz       every fuzz seed and kept crash input replayed once (FUZZ_BUILD,
#              built with FUZZ_CXX)
# A stage whose compiler cannot link its sanitizers is skipped with a line
# saying so. The exit status is 1 when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
SANITIZE_BUILD=${SANITIZE_BUILD:-build-sanitize}
FUZZ_BUILD=${FUZZ_BUILD:-build-fuzz}
PACKAGE_BUILD=${PACKAGE_BUILD:-build-package}
FUZZ_CXX=${FUZZ_CXX-$(command -v clang++-14 || command -v clang++ || true)}
GENERATOR=${GENERATOR:-$(command -v ninja >/dev/null && echo Ninja || echo "Unix Makefiles")}
jobs=$(nproc 2>/dev/null || echo 4)

passed=0
failed=0
skipped=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Whether `compiler` links a program with `flags`; `entry` is the program's
# entry (main, or the fuzz target's for libFuzzer's own main).
links() {
  local compiler=$1 flags=$2 entry=$3
  [ -n "$compiler" ] || return 1
  echo "$entry" >"$scratch/probe.cpp"
  "$compiler" $flags "$scratch/probe.cpp" -o "$scratch/probe" 2>/dev/null
}

# Adds a ctest run's verdict, from its log, to the totals.
count() {
  local log=$1 line total bad none
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -z "$line" ]; then
    echo "*** ctest gave no verdict"
    failed=$((failed + 1))
    return
  fi
  total=${line##* out of }
  bad=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")
  none=$(grep -c '(Skipped)$' "$log")
  passed=$((passed + total - bad - none))
  failed=$((failed + bad))
  skipped=$((skipped + none))
}

# stage NAME BUILD_DIR CMAKE_ARGUMENTS...: configures once, builds, tests;
# the package's tests wait for the package stage.
stage() {
  local name=$1 dir=$2
  shift 2
  echo "=== $name stage ($dir)"
  if { [ ! -f "$dir/CMakeCache.txt" ] && ! cmake -B "$dir" -G "$GENERATOR" "$@"; } ||
    ! cmake --build "$dir"; then
    echo "*** the $name build failed"
    failed=$((failed + 1))
    return
  fi
  ctest --test-dir "$dir" -j "$jobs" -LE package --output-on-failure | tee "$scratch/$name.log"
  count "$scratch/$name.log"
}

stage main "$BUILD" -S .

echo "=== package stage ($PACKAGE_BUILD)"
if ! packaging/build-deb.sh "$PACKAGE_BUILD" "$BUILD"; then
  echo "*** the package build failed"
  failed=$((failed + 1))
else
  deb=$BUILD/$(sed -n 's/^QUORVEL_DEB_FILE=//p' "$PACKAGE_BUILD/packaging/deb-file")
  ctest --test-dir "$BUILD" -j "$jobs" -L package --output-on-failure | tee "$scratch/package.log"
  count "$scratch/package.log"
  if command -v lintian >/dev/null; then
    # Errors fail; warnings and notes are shown.
    lintian --fail-on error --display-info "$deb" >"$scratch/lintian.log" 2>&1
    status=$?
    grep -v '^running with root privileges' "$scratch/lintian.log"
    if [ "$status" -eq 0 ]; then
      echo "lintian: no error in $deb"
      passed=$((passed + 1))
    else
      echo "*** lintian found errors in $deb"
      failed=$((failed + 1))
    fi
  else
    echo "=== lintian skipped: not installed (apt-get install lintian)"
  fi
fi

if links "${CXX:-c++}" "-fsanitize=address,undefined" 'int main() {}'; then
  stage sanitizer "$SANITIZE_BUILD" -S . -DQUORVEL_SANITIZE=ON -DQUORVEL_E2E=OFF
else
  echo "=== sanitizer stage skipped: ${CXX:-c++} cannot link -fsanitize=address,undefined"
fi

if links "$FUZZ_CXX" "-fsanitize=fuzzer,address,undefined" \
  'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }'; then
  stage fuzz "$FUZZ_BUILD" -S fuzz -DCMAKE_CXX_COMPILER="$FUZZ_CXX"
else
  echo "=== fuzz stage skipped: no clang++ links -fsanitize=fuzzer,address,undefined" \
    "(clang-14 and libclang-rt-14-dev)"
fi

summary="$passed passed, $failed failed"
[ "$skipped" -eq 0 ] || summary+=", $skipped skipped"
echo "$summary"
[ "$failed" -eq 0 ]
