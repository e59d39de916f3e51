# A thin wrapper over CMake; every target configures the build on first use.
BUILD ?= build
GENERATOR := $(if $(shell command -v ninja),Ninja,Unix Makefiles)

.PHONY: all test run run-velkora clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)"

test: all
	ctest --test-dir $(BUILD) --output-on-failure

run: all
	./$(BUILD)/quorvel

run-velkora: all
	./$(BUILD)/velkora

clean:
	rm -rf $(BUILD)
