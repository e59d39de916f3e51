#!/usr/bin/env bash
# Installs the Debian packages a job needs and this machine lacks:
#   build    the programs (make, make run, make run-velkora, make install)
#   package  the build and the Debian package (make package)
#   test     everything make test builds and runs (make test, make fuzz, make bench, .ci/run)
# What is present is checked by its files and commands, without asking apt,
# so a machine that has everything pays a few milliseconds. As root the
# missing packages are installed with apt-get; otherwise they are listed with
# the command that installs them, and the exit status is 1.
#
# Usage: tools/setup-deps.sh build|package|test
set -euo pipefail

usage() {
  echo "usage: $0 build|package|test" >&2
  exit 2
}
[[ $# -eq 1 ]] || usage
case $1 in
  build | package | test) job=$1 ;;
  *) usage ;;
esac

missing=()
# need PACKAGE TEST...: PACKAGE is missing unless every TEST holds; a TEST is
# a command name, or a path (it starts with /) that must exist.
need() {
  local package=$1 test
  shift
  for test in "$@"; do
    if [[ $test == /* ]]; then
      [[ -e $test ]] || { missing+=("$package"); return; }
    else
      command -v "$test" >/dev/null || { missing+=("$package"); return; }
    fi
  done
}

# The build.
need make make
need g++ g++
need cmake cmake
need ninja-build ninja
# The terminal's capabilities are read from the terminfo database.
need libncurses-dev /usr/include/term.h
# pkg-config gives the flags of Nettle, toml++ and libvterm.
need pkgconf pkg-config
need nettle-dev /usr/include/nettle/sha2.h
need libtomlplusplus-dev /usr/include/toml++/toml.h
# NFC, case folding and the general categories of subject IDs.
need libunistring-dev /usr/include/uninorm.h
# quorvel-web: HTTP and WebSocket from Boost.Beast and Asio, the control
# messages in JSON.
need libboost-dev /usr/include/boost/beast.hpp
need nlohmann-json3-dev /usr/include/nlohmann/json.hpp

if [[ $job != build ]]; then
  # The Debian package: CPack's shlibdeps runs dpkg-shlibdeps on what file(1)
  # calls an executable.
  need dpkg-dev dpkg-shlibdeps dpkg-deb
  need file file
fi

if [[ $job == test ]]; then
  need tmux tmux
  # The xterm tests: a real xterm on a virtual X display, keys pressed through
  # the X server, the display's pixels read back.
  need xvfb Xvfb
  need xterm xterm
  # xterm's default font, "fixed", and the display's.
  need xfonts-base /usr/share/fonts/X11/misc/6x13.pcf.gz
  need xdotool xdotool
  need imagemagick import
  # The fault tests fail one file's writes (a full disk for it alone) with
  # strace's fault injection.
  need strace strace
  need libgtest-dev /usr/include/gtest/gtest.h
  need libvterm-dev /usr/include/vterm.h
  # The locale tests make the locales they need with localedef, from the
  # definitions and character maps of the locales package.
  need locales /usr/share/i18n/charmaps
  # The install tests render the manual pages to check them for warnings.
  need groff-base groff
  need lintian lintian
  # The page of quorvel-web in a real browser: headless Chromium through
  # Debian's Selenium.
  need chromium /usr/bin/chromium
  need chromium-driver /usr/bin/chromedriver
  need python3-selenium /usr/lib/python3/dist-packages/selenium/__init__.py
  # The fuzz build needs a clang that links libFuzzer with the address and
  # undefined-behaviour sanitizers (their runtimes are in libclang-rt-14-dev).
  # Where clang has its fuzzer runtime that is taken as enough; otherwise a
  # program is linked to find out.
  clangxx=$(command -v clang++-14 || command -v clang++ || true)
  fuzz_ok=false
  if [[ -n $clangxx ]]; then
    runtime=$("$clangxx" -print-resource-dir 2>/dev/null)/lib/linux/libclang_rt.fuzzer-$(uname -m).a
    if [[ -f $runtime ]]; then
      fuzz_ok=true
    else
      probe=$(mktemp -d)
      echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
        >"$probe/probe.cpp"
      "$clangxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
        2>/dev/null && fuzz_ok=true
      rm -rf "$probe"
    fi
  fi
  $fuzz_ok || missing+=(clang-14 libclang-rt-14-dev)
fi

[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  {
    echo "$0: $job needs these Debian packages, not installed here: ${missing[*]}"
    echo "Install them with:"
    echo "  sudo apt-get install ${missing[*]}"
  } >&2
  exit 1
fi
echo "$0: installing with apt-get: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
