# Front door: `make demo` and `make test`. Everything else is plain CMake.
BUILD          ?= build
SANITIZE_BUILD ?= build-sanitize
CMAKE_FLAGS    ?=

.PHONY: all build demo test deps sanitize fuzz bench clean

all: build

build:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)

# Optimises a generated example module in a scratch folder.
demo: build
	rm -rf $(BUILD)/demo && mkdir -p $(BUILD)/demo
	$(BUILD)/make_example $(BUILD)/demo/EXAMPLE.XM
	cd $(BUILD)/demo && ../slimtune '*.xm'
	@ls -l $(BUILD)/demo

deps:
	@bash tools/test-deps.sh

# Every test, then every test again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: deps build
	cd $(BUILD) && ctest --output-on-failure -j2
	$(MAKE) sanitize
	$(MAKE) fuzz

# Replays the fuzzer's regression inputs, then fuzzes for about a minute (needs clang).
fuzz:
	@if [ -x tools/fuzz.sh ]; then tools/fuzz.sh; else echo "fuzz: tools/fuzz.sh not present"; fi

# Speed and memory against cp; see bench/README.
bench: build
	@if [ -x bench/run.sh ]; then bench/run.sh $(BUILD); else echo "bench: bench/run.sh not present"; fi

sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSLIMTUNE_SANITIZE=ON >/dev/null
	cmake --build $(SANITIZE_BUILD)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j2

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
