# A thin wrapper over CMake; every target configures the build on first use.
BUILD ?= build
# The unit and program tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_BUILD ?= build-sanitize
# The fuzz targets (fuzz/), built with clang and libFuzzer. `make fuzz` runs
# each for FUZZ_SECONDS; `make test` replays their corpus once.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_CXX ?= $(shell command -v clang++-14 || command -v clang++)
GENERATOR := $(if $(shell command -v ninja),Ninja,Unix Makefiles)

.PHONY: all test fuzz bench run run-velkora clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)"

# Every stage (tests/suite.sh): the main build's tests, the sanitizer build's,
# the fuzz corpus replayed; it ends with one line "N passed, N failed".
test:
	@BUILD="$(BUILD)" SANITIZE_BUILD="$(SANITIZE_BUILD)" FUZZ_BUILD="$(FUZZ_BUILD)" \
	  FUZZ_CXX="$(FUZZ_CXX)" GENERATOR="$(GENERATOR)" tests/suite.sh

fuzz: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD)
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

$(FUZZ_BUILD)/CMakeCache.txt:
	@test -n "$(FUZZ_CXX)" || { echo "make fuzz needs clang++ (clang-14 and libclang-rt-14-dev)"; exit 1; }
	cmake -S fuzz -B $(FUZZ_BUILD) -G "$(GENERATOR)" -DCMAKE_CXX_COMPILER=$(FUZZ_CXX)

# Every figure beside its floor and its peers, measured in one run on the
# real programs under pseudo-terminals; about a minute and a half, one table.
bench: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target bench repaint_bytes
	./$(BUILD)/tests/bench/bench
	./$(BUILD)/tests/bench/repaint_bytes

# Each builds only the program it starts.
run: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target quorvel
	./$(BUILD)/quorvel

run-velkora: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target velkora
	./$(BUILD)/velkora

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
