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
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 900 --repeat until-pass:2

# The goal benchmarks on the real path; writes bench/RESULTS.md and its plots (BENCH_FLAGS=--quick: 10-minute
# sessions instead of 60).
BENCH_FLAGS ?=
bench: build
	@python3 bench/harness.py --build $(BUILD) $(BENCH_FLAGS)

test-asan:
	@$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVT_SANITIZE=address -DVT_BUILD_BENCH=OFF"

test-tsan:
	@$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DVT_SANITIZE=thread -DVT_BUILD_BENCH=OFF"

# The demo needs its host, the SDK it loads and the server it records to; no test or benchmark.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vistrel-demo vistrel-server
	@bash scripts/run-demo.sh $(BUILD)

# Installs into a temporary prefix and builds and runs examples/minimal-host against the package.
check-install: build
	@bash scripts/check-install.sh $(BUILD)

# API documentation of the public headers (Doxygen), in $(BUILD)/docs/html.
docs: deps
	@mkdir -p $(BUILD)/docs
	@VT_SOURCE_DIR=$(CURDIR) VT_DOCS_OUTPUT=$(abspath $(BUILD))/docs \
	  VT_VERSION=$$(sed -n 's/^project(vistrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt) doxygen docs/Doxyfile
	@echo "API documentation: $(BUILD)/docs/html/index.html"

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf build build-asan build-tsan
