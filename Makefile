# Front door: `make demo` runs the main job, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test demo demo-serve bench test-asan test-tsan format tidy fuzz clean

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

# The demo needs its host, the SDK it loads and the server it records to; no test or benchmark.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vistrel-demo vistrel-server
	@bash scripts/run-demo.sh $(BUILD)

# The same, then the server keeps serving the dashboard (the summary's links work) until Ctrl-C.
demo-serve: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vistrel-demo vistrel-server
	@bash scripts/run-demo.sh $(BUILD) --serve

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

# Static checks of .clang-tidy over everything the builds compile: the SDK, the platform, the server, the
# tests, benchmarks and examples (the build's compile commands), and the fuzz targets (those of the clang
# fuzz build, configured only). Not a CI stage: a whole run takes about 20 minutes on 6 cores.
TIDY_SOURCES = '^$(CURDIR)/(src|platform|server|tests|bench|examples)/.*\.cpp$$'
tidy: configure
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVT_BUILD_FUZZ=ON -DVT_BUILD_TESTS=OFF -DVT_BUILD_BENCH=OFF >/dev/null
	@run-clang-tidy -p $(BUILD) -j $(JOBS) -quiet $(TIDY_SOURCES) >$(BUILD)/tidy.log 2>&1; status=$$?; \
	run-clang-tidy -p build-fuzz -j $(JOBS) -quiet '^$(CURDIR)/fuzz/.*\.cpp$$' >>$(BUILD)/tidy.log 2>&1 || status=1; \
	sed 's/\x1b\[[0-9;]*m//g' $(BUILD)/tidy.log | grep -E '(warning|error): ' | sort -u; \
	if [ $$status -ne 0 ]; then echo "tidy: findings above (full log: $(BUILD)/tidy.log)"; exit 1; fi; echo "tidy: clean"

# Fuzz targets with clang's libFuzzer: FUZZ_SECONDS each (30), from their seed corpora.
FUZZ_SECONDS ?= 30
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVT_BUILD_FUZZ=ON -DVT_BUILD_TESTS=OFF -DVT_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@bash scripts/run-fuzz.sh build-fuzz $(FUZZ_SECONDS)

clean:
	@rm -rf build build-asan build-tsan build-fuzz
