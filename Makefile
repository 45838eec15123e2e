# Front door: `make demo` and `make test`. Everything else is plain CMake.
BUILD          ?= build
DEMO_BUILD     ?= build-demo
SANITIZE_BUILD ?= build-sanitize
CMAKE_FLAGS    ?=
PREFIX         ?= /usr/local

.PHONY: all build demo demo-deps install test deps lint sanitize fuzz bench clean

all: build

# The build the tests and the benchmark use.
build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSLIMTUNE_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD)

# A release build of the program and the example writer only (no tests, so no GoogleTest),
# which then optimises a generated example module in a scratch folder.
demo: demo-deps
	cmake -S . -B $(DEMO_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSLIMTUNE_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(DEMO_BUILD) --target slimtune make_example
	rm -rf $(DEMO_BUILD)/demo && mkdir -p $(DEMO_BUILD)/demo
	$(DEMO_BUILD)/make_example $(DEMO_BUILD)/demo/EXAMPLE.XM
	cd $(DEMO_BUILD)/demo && ../slimtune '*.xm'
	@ls -l $(DEMO_BUILD)/demo

# The release build installed under PREFIX (and DESTDIR, for packages): the program, its man
# page, SLIMTUNE.TXT and the bash completion.
install: demo-deps
	cmake -S . -B $(DEMO_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DSLIMTUNE_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX="$(PREFIX)" $(CMAKE_FLAGS) >/dev/null
	cmake --build $(DEMO_BUILD) --target slimtune
	DESTDIR="$(DESTDIR)" cmake --install $(DEMO_BUILD) --prefix "$(PREFIX)"

demo-deps:
	@bash tools/demo-deps.sh

deps:
	@bash tools/test-deps.sh

# Every test, then every test again under AddressSanitizer and UndefinedBehaviorSanitizer, then
# the code's habits: its formatting and clang-tidy's checks.
test: deps build
	cd $(BUILD) && ctest --output-on-failure -j2
	$(MAKE) sanitize
	$(MAKE) fuzz
	$(MAKE) lint

# clang-format and clang-tidy over the sources (see tools/lint.sh).
lint: build
	@bash tools/lint.sh $(BUILD)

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
	rm -rf $(BUILD) $(DEMO_BUILD) $(SANITIZE_BUILD)
