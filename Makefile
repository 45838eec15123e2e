# Front door: `make demo` and `make test`. Everything else is plain CMake.
BUILD          ?= build
SANITIZE_BUILD ?= build-sanitize
CMAKE_FLAGS    ?=

.PHONY: all build demo test deps sanitize clean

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

sanitize:
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSLIMTUNE_SANITIZE=ON >/dev/null
	cmake --build $(SANITIZE_BUILD)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j2

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
