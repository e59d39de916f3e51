#!/usr/bin/env bash
# Makes the Debian package: a release build of its own, with Debian's
# hardening flags, laid out for the package (QUORVEL_DEB), installed under
# /usr by CPack, stripped, its Depends computed by dpkg-shlibdeps; then
# copied to OUTPUT_DIR/quorvel_VERSION_ARCH.deb.
#
# Usage: packaging/build-deb.sh PACKAGE_BUILD_DIR OUTPUT_DIR
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ $# -ne 2 ]]; then
  echo "usage: $0 PACKAGE_BUILD_DIR OUTPUT_DIR" >&2
  exit 2
fi
build=$1
output=$2
generator=${GENERATOR:-$(command -v ninja >/dev/null && echo Ninja || echo "Unix Makefiles")}

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1"; }
# Debian builds with -O2 (dpkg-buildflags); the release type adds only NDEBUG.
configure=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG" -DQUORVEL_TESTS=OFF -DQUORVEL_DEB=ON
  "-DCMAKE_CXX_FLAGS=$(flags CPPFLAGS) $(flags CXXFLAGS)"
  "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)")
if [[ -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" "${configure[@]}" >/dev/null
else
  cmake -S . -B "$build" -G "$generator" "${configure[@]}" >/dev/null
fi
cmake --build "$build"
deb=$(sed -n 's/^QUORVEL_DEB_FILE=//p' "$build/packaging/deb-file")
rm -f "$build/$deb"
(cd "$build" && cpack -G DEB)
mkdir -p "$output"
cp "$build/$deb" "$output/$deb"
echo "$output/$deb"
