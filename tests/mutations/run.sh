#!/usr/bin/env bash
# `make mutants` (not part of `make test`): every patch here puts one fault
# into the code on purpose, and the tests its "Tests:" line names (a ctest -R
# pattern) must fail with it. The tree as it stands is copied once into a
# scratch folder and built there; each patch in turn is applied, built, its
# tests run, and taken back. One line per patch:
#   caught             its tests failed
#   SURVIVED           its tests passed: a rule nobody pins
#   does not build     the patch breaks the build; make it one that builds
#   no longer applies  the code moved: regenerate the patch (git diff of the
#                      same fault against the current tree)
# The exit status is 1 unless every patch was caught.
#   MUTANT_JOBS     build and test jobs (6)
#   MUTANT_TIMEOUT  seconds a test may take; a fault that makes one wait
#                   forever is caught by it (60)
set -uo pipefail
cd "$(dirname "$0")/../.."

jobs=${MUTANT_JOBS:-6}
timeout=${MUTANT_TIMEOUT:-60}
GENERATOR=${GENERATOR:-$(command -v ninja >/dev/null && echo Ninja || echo "Unix Makefiles")}
patches=("$PWD"/tests/mutations/*.patch)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-mutants.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
src=$scratch/src
mkdir "$src"
# The files of the tree as they are now, committed or not.
git ls-files -z --cached --others --exclude-standard |
  tar --null --ignore-failed-read -cf - -T - 2>/dev/null | tar -xf - -C "$src"

echo "=== building the tree unchanged in $src"
if ! cmake -S "$src" -B "$src/build" -G "$GENERATOR" -DQUORVEL_TESTS=ON -DQUORVEL_E2E=OFF \
  >"$scratch/configure.log" 2>&1 || ! cmake --build "$src/build" -j "$jobs" >"$scratch/build.log" 2>&1; then
  tail -20 "$scratch/configure.log" "$scratch/build.log"
  echo "*** the unchanged tree does not build"
  exit 1
fi

caught=0
others=0
for patch in "${patches[@]}"; do
  name=$(basename "$patch" .patch)
  tests=$(sed -n 's/^Tests: //p' "$patch" | head -1)
  what=$(sed -n 's/^Mutation: //p' "$patch" | head -1)
  verdict=""
  if ! (cd "$src" && git apply --check "$patch" 2>/dev/null); then
    verdict="no longer applies"
  else
    (cd "$src" && git apply "$patch")
    if ! cmake --build "$src/build" -j "$jobs" >"$scratch/$name.build.log" 2>&1; then
      verdict="does not build"
    else
      ctest --test-dir "$src/build" -R "$tests" -j "$jobs" --timeout "$timeout" \
        >"$scratch/$name.test.log" 2>&1
      status=$?
      if grep -q "No tests were found" "$scratch/$name.test.log"; then
        verdict="names no test"
      elif [ "$status" -ne 0 ]; then
        verdict="caught"
      else
        verdict="SURVIVED"
      fi
    fi
    (cd "$src" && git apply -R "$patch")
  fi
  if [ "$verdict" = caught ]; then caught=$((caught + 1)); else others=$((others + 1)); fi
  printf '%-18s %-40s %s\n' "$verdict" "$name" "$what"
done
echo "${#patches[@]} mutations: $caught caught, $others not"
[ "$others" -eq 0 ]
