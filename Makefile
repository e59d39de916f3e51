# A thin wrapper over CMake; every target configures the build on first use.
BUILD ?= build
# The unit and program tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_BUILD ?= build-sanitize
# The fuzz targets (fuzz/), built with clang and libFuzzer. `make fuzz` runs
# each for FUZZ_SECONDS, `make test` for FUZZ_TEST_SECONDS.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_TEST_SECONDS ?= 20
FUZZ_CXX ?= $(shell command -v clang++-14 || command -v clang++)
GENERATOR := $(if $(shell command -v ninja),Ninja,Unix Makefiles)

.PHONY: all test fuzz bench run run-velkora clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)"

test: all $(SANITIZE_BUILD)/CMakeCache.txt $(FUZZ_BUILD)/CMakeCache.txt
	ctest --test-dir $(BUILD) --output-on-failure
	cmake --build $(SANITIZE_BUILD)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure
	cmake --build $(FUZZ_BUILD)
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_TEST_SECONDS)

$(SANITIZE_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE_BUILD) -G "$(GENERATOR)" -DQUORVEL_SANITIZE=ON -DQUORVEL_E2E=OFF

fuzz: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD)
	fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

$(FUZZ_BUILD)/CMakeCache.txt:
	cmake -S fuzz -B $(FUZZ_BUILD) -G "$(GENERATOR)" -DCMAKE_CXX_COMPILER=$(FUZZ_CXX)

# Figures for the terminal layer against its goals, measured on the real
# programs under a pseudo-terminal; takes about a minute and prints a table.
bench: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target terminal_bench repaint_bytes
	./$(BUILD)/tests/e2e/terminal_bench
	./$(BUILD)/tests/e2e/repaint_bytes

run: all
	./$(BUILD)/quorvel

run-velkora: all
	./$(BUILD)/velkora

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
