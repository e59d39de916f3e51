# A thin wrapper over CMake; every target configures the build on first use.
BUILD ?= build
# The unit and program tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_BUILD ?= build-sanitize
GENERATOR := $(if $(shell command -v ninja),Ninja,Unix Makefiles)

.PHONY: all test run run-velkora clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G "$(GENERATOR)"

test: all $(SANITIZE_BUILD)/CMakeCache.txt
	ctest --test-dir $(BUILD) --output-on-failure
	cmake --build $(SANITIZE_BUILD)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure

$(SANITIZE_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SANITIZE_BUILD) -G "$(GENERATOR)" -DQUORVEL_SANITIZE=ON -DQUORVEL_E2E=OFF

run: all
	./$(BUILD)/quorvel

run-velkora: all
	./$(BUILD)/velkora

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
