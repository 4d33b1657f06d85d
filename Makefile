# Tavelin: two commands do all set-up on a fresh Debian 12 machine.
#   make run   installs what is missing, builds and starts the application
#   make test  installs what is missing, builds with sanitizers (warnings are errors), compiles every
#              benchmark without running it, and runs every test headless (CTEST_ARGS="-R regex" runs a
#              part)
#   make bench builds optimised and runs the benchmarks
#   make install installs the application, its desktop entry, icon and MIME type (PREFIX, DESTDIR)
#   make screenshots writes the screenshot tour into build/screenshots/

JOBS ?= $(shell nproc)
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
CTEST_ARGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps build build-test run test bench install screenshots clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_BUILD_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The test build compiles the benchmarks too, never runs them: an interface change that breaks one
# stops `make test` instead of `make bench` long after.
build-test: deps
	@cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVELIN_SANITIZE=ON -DTAVELIN_BUILD_BENCH=ON -DTAVELIN_WERROR=ON >/dev/null
	@cmake --build $(TEST_BUILD_DIR) -j $(JOBS) --target all benches

run: build
	@$(BUILD_DIR)/tavelin

test: build-test
	@bash scripts/run-tests.sh $(TEST_BUILD_DIR) $(JOBS) $(CTEST_ARGS)

bench: build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benches
	@bash scripts/run-benches.sh $(BUILD_DIR)

install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"
	@bash scripts/post-install.sh "$(DESTDIR)$(PREFIX)"

screenshots: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVELIN_BUILD_TESTS=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target screenshot_tour
	@bash scripts/screenshots.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR)
