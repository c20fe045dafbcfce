# Front door over CMake. `make run` and `make test` work from a clean clone.
# One job per processor, less the load already running (at least two), so
# that several builds at once on one machine do not run it out of memory.
JOBS ?= $(shell awk -v n="$$(nproc)" '{ j = int(n - $$1); print (j < 2 ? 2 : j) }' /proc/loadavg)
# Tests mostly wait on files and child programs: one per processor whatever the load.
TEST_JOBS ?= $(shell nproc)
BUILD ?= build
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps build run test test-asan bench fuzz fuzz-build clean install

all: build

deps:
	@scripts/deps

build: deps
	@cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	@cmake --build $(BUILD)/release -j $(JOBS)

# The program, its manual page and its bash completion under $(DESTDIR)$(PREFIX).
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD)/release --prefix "$(PREFIX)"

# Opens the converter on a scratch copy of the bundled samples.
run: build
	@scripts/run-samples $(BUILD)/release/quarvel

test: build
	@cd $(BUILD)/release && ctest --output-on-failure -j $(TEST_JOBS)

test-asan: deps
	@cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_SANITIZE=ON $(CMAKE_FLAGS)
	@cmake --build $(BUILD)/asan -j $(JOBS)
	@cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-suppressions.txt UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(TEST_JOBS)

bench:
	@scripts/deps --bench
	@cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DQUARVEL_BENCH=ON $(CMAKE_FLAGS)
	@cmake --build $(BUILD)/bench -j $(JOBS)
	@bench/run $(BUILD)/bench

fuzz-build:
	@scripts/deps --fuzz
	@CC=clang-14 CXX=clang++-14 cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_FUZZ=ON $(CMAKE_FLAGS)
	@cmake --build $(BUILD)/fuzz -j $(JOBS)

# Runs every fuzz target for FUZZ_SECONDS (or only FUZZ_TARGET=name).
fuzz: fuzz-build
	@scripts/run-fuzzers $(BUILD)/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGET)

# The release assets for this machine and their checksums, in build/dist: on
# Linux the portable archive and the Debian package.
.PHONY: release deb archive
release: build
	@scripts/release $(BUILD)/release $(BUILD)/dist

# build/dist/quarvel_VERSION_ARCH.deb, checked by lintian.
deb: build
	@scripts/deb $(BUILD)/release $(BUILD)/dist

# build/dist/quarvel-linux-ARCH.tar.gz: the executable with every library it needs
# but the system's C and C++ libraries.
archive: build
	@scripts/archive $(BUILD)/release $(BUILD)/dist

clean:
	rm -rf $(BUILD)
