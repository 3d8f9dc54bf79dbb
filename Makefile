# Tessaly: `make` builds the image, `make test` runs every test, `make run`
# boots the image in QEMU with OVMF. CMake does the building; this file only
# names the steps and installs what a fresh Debian 12 machine lacks.

BUILD_PACKAGES := clang-14 lld-14 llvm-14 cmake ninja-build libgtest-dev libclang-rt-14-dev
RUN_PACKAGES := qemu-system-x86 ovmf mtools gdisk fdisk dosfstools xorriso
BENCH_PACKAGES := libbenchmark-dev libefivar-dev

# make fuzz: how long each fuzz target runs (make test runs each for 20 s).
FUZZ_SECONDS ?= 300

.PHONY: all efi host test unit run clean build-deps run-deps fuzz bench bench-deps

all: efi

build-deps:
	@scripts/ensure-packages.sh $(BUILD_PACKAGES)

run-deps:
	@scripts/ensure-packages.sh $(RUN_PACKAGES)

bench-deps:
	@scripts/ensure-packages.sh $(BENCH_PACKAGES)

efi: build-deps
	cmake --preset efi
	cmake --build --preset efi

host: build-deps
	cmake --preset host
	cmake --build --preset host

# Unit tests, short fuzz runs and end-to-end tests in real firmware.
test: efi host run-deps
	ctest --preset host

# Unit tests alone, in seconds.
unit: host
	ctest --preset unit

# The fuzz targets at once, each for FUZZ_SECONDS: executions, coverage,
# findings.
fuzz: host
	@tests/fuzz/fuzz-all.sh build/host $(FUZZ_SECONDS)

# Benchmarks against snprintf and libefivar, built optimised and without
# sanitizers; the figures go in README.md.
bench: build-deps bench-deps
	cmake --preset host
	cmake --build --preset host --target tessaly_bench
	build/host/tests/bench/tessaly_bench --benchmark_color=false

# The build's progress goes to stderr, so stdout carries the report alone.
run: build-deps run-deps
	@{ cmake --preset efi && cmake --build --preset efi; } >&2
	@scripts/run.sh $(IMAGES)

clean:
	rm -rf build
