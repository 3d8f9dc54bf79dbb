# Tessaly: `make` builds the image, `make test` runs every test, `make run`
# boots the image in QEMU with OVMF (`make run ARCH=aa64`: the AArch64 image
# with AAVMF), `make check` checks its report against the disks' own tables.
# CMake does the building; this file only names the steps and
# installs what a fresh Debian 12 machine lacks.

BUILD_PACKAGES := clang-14 lld-14 llvm-14 cmake ninja-build libgtest-dev libclang-rt-14-dev
RUN_PACKAGES := qemu-system-x86 ovmf mtools gdisk fdisk dosfstools xorriso
# The AArch64 machine (QEMU and AAVMF) and U-Boot, for make test and
# make run ARCH=aa64.
AA64_RUN_PACKAGES := qemu-system-arm qemu-efi-aarch64
FIRMWARE_PACKAGES := $(AA64_RUN_PACKAGES) u-boot-qemu
BENCH_PACKAGES := libbenchmark-dev libefivar-dev
# The tools that write the partition tables partcheck's unit tests read.
TABLE_PACKAGES := gdisk fdisk dosfstools xorriso

# make fuzz: how long each fuzz target runs (make test runs each for 20 s).
FUZZ_SECONDS ?= 300

# make run ARCH=aa64 boots the AArch64 image; ARCH=x64 is the default.
ARCH ?= x64
EFI_PRESET_x64 := efi
EFI_PRESET_aa64 := efi-aa64
EFI_PRESET := $(EFI_PRESET_$(ARCH))
ifeq ($(EFI_PRESET),)
$(error ARCH=$(ARCH): use x64 or aa64)
endif

.PHONY: all efi efi-aa64 host test unit run check clean build-deps run-deps firmware-deps table-deps fuzz bench bench-deps

all: efi

build-deps:
	@scripts/ensure-packages.sh $(BUILD_PACKAGES)

run-deps:
	@scripts/ensure-packages.sh $(RUN_PACKAGES) $(if $(filter aa64,$(ARCH)),$(AA64_RUN_PACKAGES))

firmware-deps:
	@scripts/ensure-packages.sh $(FIRMWARE_PACKAGES)

bench-deps:
	@scripts/ensure-packages.sh $(BENCH_PACKAGES)

table-deps:
	@scripts/ensure-packages.sh $(TABLE_PACKAGES)

efi: build-deps
	cmake --preset efi
	cmake --build --preset efi

# The AArch64 image, build/efi-aa64/Tessaly.efi.
efi-aa64: build-deps
	cmake --preset efi-aa64
	cmake --build --preset efi-aa64

host: build-deps table-deps
	cmake --preset host
	cmake --build --preset host

# Unit tests, short fuzz runs and end-to-end tests in real firmware.
# The end-to-end tests boot both images, under OVMF, AAVMF and U-Boot.
test: efi efi-aa64 host run-deps firmware-deps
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
	build/host/tests/bench/tessaly_bench

# The build's progress goes to stderr, so stdout carries the report alone.
# FIRMWARE=code.fd VARS=vars.fd boot the user's own firmware build instead
# of Debian's; they reach the scripts through the environment, as given.
run check: export TESSALY_FIRMWARE = $(FIRMWARE)
run check: export TESSALY_VARS = $(VARS)
run: build-deps run-deps
	@{ cmake --preset $(EFI_PRESET) && cmake --build --preset $(EFI_PRESET); } >&2
	@TESSALY_ARCH=$(ARCH) scripts/run.sh $(IMAGES)

# Boots as make run does, then checks every record Tessaly reported against
# the partition tables of the same image files (tools/partcheck).
check: build-deps run-deps
	@{ cmake --preset $(EFI_PRESET) && cmake --build --preset $(EFI_PRESET) && \
	  { [ -f build/host/build.ninja ] || cmake --preset host; } && \
	  cmake --build --preset host --target partcheck; } >&2
	@TESSALY_ARCH=$(ARCH) scripts/check.sh $(IMAGES)

clean:
	rm -rf build
