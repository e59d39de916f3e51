# A thin wrapper over CMake; every target configures the build on first use,
# after installing the Debian packages it needs and the machine lacks
# ($(SETUP): as root with apt-get, otherwise it names the command to run).
BUILD ?= build
# The unit and program tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_BUILD ?= build-sanitize
# The fuzz targets (fuzz/), built with clang and libFuzzer. `make fuzz` runs
# each for FUZZ_SECONDS; `make test` replays their corpus once.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
# The stripped release build that `make package` makes the Debian package of.
PACKAGE_BUILD ?= build-package
# `make install`: PREFIX/bin, PREFIX/share/...; DESTDIR, when given, is put
# before PREFIX (a staging root).
PREFIX ?= /usr/local
SETUP := tools/setup-deps.sh

# Read when a recipe runs, after $(SETUP) may have installed clang or Ninja.
FUZZ_CXX ?= $$(command -v clang++-14 || command -v clang++)
GENERATOR ?= $$(command -v ninja >/dev/null && echo Ninja || echo 'Unix Makefiles')
# Configures BUILD unless it is; without GoogleTest it is configured without
# the tests (CMakeLists.txt), which `make test` then turns on.
CONFIGURE = test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -G "$(GENERATOR)"

.PHONY: all test fuzz bench mutants run run-velkora install install-strip package clean

all:
	@$(SETUP) build
	@$(CONFIGURE)
	cmake --build $(BUILD)

# Every stage (tests/suite.sh): the main build's tests, the Debian package's
# (with lintian), the sanitizer build's, the fuzz corpus replayed; it ends
# with one line "N passed, N failed".
test:
	@$(SETUP) test
	@if grep -qs '^QUORVEL_TESTS:BOOL=OFF' $(BUILD)/CMakeCache.txt; then \
	  cmake -S . -B $(BUILD) -DQUORVEL_TESTS=ON >/dev/null; fi
	@BUILD="$(BUILD)" SANITIZE_BUILD="$(SANITIZE_BUILD)" FUZZ_BUILD="$(FUZZ_BUILD)" \
	  PACKAGE_BUILD="$(PACKAGE_BUILD)" FUZZ_CXX="$(FUZZ_CXX)" GENERATOR="$(GENERATOR)" \
	  tests/suite.sh

fuzz:
	@$(SETUP) test
	@test -n "$(FUZZ_CXX)" || { echo "make fuzz needs clang++ (clang-14 and libclang-rt-14-dev)"; exit 1; }
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || \
	  cmake -S fuzz -B $(FUZZ_BUILD) -G "$(GENERATOR)" -DCMAKE_CXX_COMPILER="$(FUZZ_CXX)"
	cmake --build $(FUZZ_BUILD)
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Every figure beside its floor and its peers, measured in one run on the
# real programs under pseudo-terminals; a few minutes, one table.
bench:
	@$(SETUP) test
	@$(CONFIGURE)
	@if grep -qs '^QUORVEL_TESTS:BOOL=OFF' $(BUILD)/CMakeCache.txt; then \
	  cmake -S . -B $(BUILD) -DQUORVEL_TESTS=ON >/dev/null; fi
	cmake --build $(BUILD) --target bench repaint_bytes
	./$(BUILD)/tests/bench/bench
	./$(BUILD)/tests/bench/repaint_bytes

# Every fault under tests/mutations/ put into a scratch copy of the tree one
# at a time: each must fail the tests it names. Not part of `make test`.
mutants:
	@$(SETUP) test
	@GENERATOR="$(GENERATOR)" tests/mutations/run.sh

# Each builds only the program it starts.
run:
	@$(SETUP) build
	@$(CONFIGURE)
	cmake --build $(BUILD) --target quorvel
	./$(BUILD)/quorvel

run-velkora:
	@$(SETUP) build
	@$(CONFIGURE)
	cmake --build $(BUILD) --target velkora
	./$(BUILD)/velkora

# The three programs, their manual pages, their bash completions, and the
# README, NEWS, LICENSE and examples under PREFIX/share/doc/quorvel.
install:
	@$(SETUP) build
	@$(CONFIGURE)
	cmake --build $(BUILD) --target quorvel velkora digram-square
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The same with the programs stripped of their debugging symbols.
install-strip:
	@$(SETUP) build
	@$(CONFIGURE)
	cmake --build $(BUILD) --target quorvel velkora digram-square
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# BUILD/quorvel_VERSION_ARCH.deb, from a stripped release build of its own.
package:
	@$(SETUP) package
	@GENERATOR="$(GENERATOR)" packaging/build-deb.sh $(PACKAGE_BUILD) $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)
