# Front door: `make demo` runs the main job, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo bench test-asan test-tsan format clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 900

# The goal benchmarks on the real path; writes bench/RESULTS.md and its plots (BENCH_FLAGS=--quick: 10-minute
# sessions instead of 60).
BENCH_FLAGS ?=
bench: build
	@python3 bench/harness.py --build $(BUILD) $(BENCH_FLAGS)

test-asan:
	@$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVT_SANITIZE=address -DVT_BUILD_BENCH=OFF"

test-tsan:
	@$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DVT_SANITIZE=thread -DVT_BUILD_BENCH=OFF"

demo: build
	@if [ -x scripts/run-demo.sh ]; then bash scripts/run-demo.sh $(BUILD); \
	else echo "The demo is not there yet: the build works, but no demo host app exists to run."; fi

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf build build-asan build-tsan
