# Tessaly: `make` builds the image, `make test` runs every test, `make run`
# boots the image in QEMU with OVMF (`make run ARCH=aa64`: the AArch64 image
# with AAVMF; ARCH=ia32 and ARCH=arm: the 32-bit images), `make shell` boots
# the same machine into the firmware's UEFI shell, `make check` checks its
# report against the disks' own tables, `make partcheck` builds that checker
# alone (for checking a real PC), `make usb` writes the USB stick image and
# `make sign` signs the images for Secure Boot.
# CMake does the building; this file only names the steps and installs what
# a fresh Debian 12 machine lacks.

BUILD_PACKAGES := clang-14 lld-14 llvm-14 cmake ninja-build libgtest-dev libclang-rt-14-dev
RUN_PACKAGES := qemu-system-x86 ovmf mtools gdisk fdisk dosfstools xorriso
# The AArch64 machine (QEMU and AAVMF) and U-Boot, for make test and
# make run ARCH=aa64.
AA64_RUN_PACKAGES := qemu-system-arm qemu-efi-aarch64
# The 32-bit machines: OVMF for IA32 (QEMU's x86 package has
# qemu-system-i386) and AAVMF32, for make test and make run ARCH=ia32|arm.
IA32_RUN_PACKAGES := ovmf-ia32
ARM_RUN_PACKAGES := qemu-system-arm qemu-efi-arm
FIRMWARE_PACKAGES := $(AA64_RUN_PACKAGES) u-boot-qemu $(IA32_RUN_PACKAGES) $(ARM_RUN_PACKAGES)
BENCH_PACKAGES := libbenchmark-dev libefivar-dev valgrind
USB_PACKAGES := mtools gdisk dosfstools
# Signing, and the Secure Boot tests' keys made at test time.
SIGN_PACKAGES := sbsigntool openssl

# Every EFI image the project builds, one CMake preset each (its tree is
# build/<preset>): make usb puts each on the stick, make sign signs each.
EFI_PRESETS := efi efi-aa64 efi-ia32 efi-arm
EFI_IMAGES := $(EFI_PRESETS:%=build/%/Tessaly.efi)
USB_IMAGE := build/tessaly-usb.img
SIGNED_DIR := build/signed
# The tools that write the partition tables partcheck's unit tests read,
# and real media no one here made: memtest86+'s ISO, and grub-rescue-pc's
# hybrid ISO (also an MBR disk) that the make check tests attach as a disk.
TABLE_PACKAGES := gdisk fdisk dosfstools xorriso memtest86+ grub-rescue-pc
# partcheck's HTML page: the tests parse it with html5lib (for Debian's own
# /usr/bin/python3) and render it in headless Chromium.
PAGE_PACKAGES := python3-html5lib
BROWSER_PACKAGES := chromium

# make fuzz: how long each fuzz target runs (make test runs each for 20 s).
FUZZ_SECONDS ?= 300

# make run (and make shell, make check) ARCH=aa64 boots the AArch64 image,
# ARCH=ia32 the IA32 one and ARCH=arm the 32-bit ARM one; ARCH=x64 is the
# default.
ARCH ?= x64
EFI_PRESET_x64 := efi
EFI_PRESET_aa64 := efi-aa64
EFI_PRESET_ia32 := efi-ia32
EFI_PRESET_arm := efi-arm
EFI_PRESET := $(EFI_PRESET_$(ARCH))
ifeq ($(EFI_PRESET),)
$(error ARCH=$(ARCH): use x64, aa64, ia32 or arm)
endif

.PHONY: all efi efi-aa64 efi-ia32 efi-arm host test unit run shell check partcheck clean build-deps run-deps \
  firmware-deps table-deps page-deps browser-deps fuzz bench bench-deps usb usb-deps sign sign-deps

all: efi

build-deps:
	@scripts/ensure-packages.sh $(BUILD_PACKAGES)

run-deps:
	@scripts/ensure-packages.sh $(RUN_PACKAGES) $(if $(filter aa64,$(ARCH)),$(AA64_RUN_PACKAGES)) \
	  $(if $(filter ia32,$(ARCH)),$(IA32_RUN_PACKAGES)) $(if $(filter arm,$(ARCH)),$(ARM_RUN_PACKAGES))

firmware-deps:
	@scripts/ensure-packages.sh $(FIRMWARE_PACKAGES)

bench-deps:
	@scripts/ensure-packages.sh $(BENCH_PACKAGES)

usb-deps:
	@scripts/ensure-packages.sh $(USB_PACKAGES)

sign-deps:
	@scripts/ensure-packages.sh $(SIGN_PACKAGES)

table-deps:
	@scripts/ensure-packages.sh $(TABLE_PACKAGES)

page-deps:
	@scripts/ensure-packages.sh $(PAGE_PACKAGES)

browser-deps:
	@scripts/ensure-packages.sh $(BROWSER_PACKAGES)

# $(call build_efi,PRESET): configures and builds the EFI tree of PRESET.
build_efi = cmake --preset $(1) && cmake --build --preset $(1)

# One image a preset, build/<preset>/Tessaly.efi: efi is the x86-64 image,
# efi-aa64 the AArch64 one, efi-ia32 the IA32 one, efi-arm the 32-bit ARM
# one.
$(EFI_PRESETS): build-deps
	$(call build_efi,$@)

host: build-deps table-deps page-deps
	cmake --preset host
	cmake --build --preset host

# Unit tests, short fuzz runs and end-to-end tests in real firmware.
# The end-to-end tests boot the four images, under OVMF, AAVMF and U-Boot,
# and the USB stick image through the firmware's boot manager. First the
# packages, then the trees: the host tree and the four EFI trees (one after
# another) build side by side, each tree's output in build/test-build/, a
# line each on the terminal; then the USB image. The tests then run side by
# side on the cores this process may use (nproc), one line a test, ctest's
# whole output in build/test.log (scripts/test.sh).
TEST_BUILD_LOGS := build/test-build
# $(call test_build,NAME,COMMAND): COMMAND, its output in
# $(TEST_BUILD_LOGS)/NAME.log; on failure the log's end.
test_build = started=$$(date +%s); { $(2); } >$(TEST_BUILD_LOGS)/$(1).log 2>&1 && \
  echo "test: built $(1) in $$(($$(date +%s) - started)) s" || \
  { tail -n 40 $(TEST_BUILD_LOGS)/$(1).log; echo "test: $(1) failed; its whole output: $(TEST_BUILD_LOGS)/$(1).log"; exit 1; }

test:
	@scripts/ensure-packages.sh $(sort $(BUILD_PACKAGES) $(TABLE_PACKAGES) $(PAGE_PACKAGES) $(RUN_PACKAGES) \
	  $(FIRMWARE_PACKAGES) $(SIGN_PACKAGES) $(BROWSER_PACKAGES) $(USB_PACKAGES))
	@mkdir -p $(TEST_BUILD_LOGS)
	@echo "test: building the host tree and the EFI trees side by side ($(TEST_BUILD_LOGS)/)"
	@$(MAKE) --no-print-directory -j2 test-build-host test-build-efi
	@$(call test_build,usb,$(write_usb))
	@scripts/test.sh

.PHONY: test-build-host test-build-efi
test-build-host:
	@$(call test_build,host,cmake --preset host && cmake --build --preset host)

test-build-efi:
	@$(foreach preset,$(EFI_PRESETS),( $(call test_build,$(preset),$(call build_efi,$(preset))) ) && ) true

# Unit tests alone, in seconds.
unit: host
	ctest --preset unit

# The fuzz targets at once, each for FUZZ_SECONDS: executions, coverage,
# findings.
fuzz: host
	@tests/fuzz/fuzz-all.sh build/host $(FUZZ_SECONDS)

# Benchmarks against snprintf and libefivar, built with the image's
# optimisation and without sanitizers: times and callgrind instruction
# counts side by side, then every image's size by section and its node
# tables' bytes. The figures go in docs/size-and-speed.md.
bench: $(EFI_PRESETS) build-deps bench-deps
	cmake --preset host
	cmake --build --preset host --target tessaly_bench
	tests/bench/run-bench.sh build/host/tests/bench/tessaly_bench build/bench . $(EFI_IMAGES)

# The USB stick image: a GPT disk whose EFI system partition holds every
# image as its machine's removable-media boot file; the signed copies when
# make sign made them. Its last line says "signed" or "unsigned". Write it
# with dd (README.md).
write_usb = scripts/usb-image.sh $(USB_IMAGE) $(SIGNED_DIR) $(EFI_IMAGES)
usb: $(EFI_PRESETS) usb-deps
	$(write_usb)

# Signs every image for Secure Boot into build/signed/, which is replaced
# only once every image is signed and verified:
#   make sign KEY=db.key CERT=db.crt
# A key's passphrase is asked for once on the terminal, or read from the
# first line of an open file descriptor: make sign ... PASSPHRASE_FD=3 3<file.
# The paths and the number reach the script through the environment as
# given, never through the shell's parsing of the command; relative paths
# are the caller's directory's, as IMAGES are.
sign: export TESSALY_SIGN_KEY = $(value KEY)
sign: export TESSALY_SIGN_CERT = $(value CERT)
sign: export TESSALY_SIGN_PASSPHRASE_FD = $(value PASSPHRASE_FD)
sign: export TESSALY_CALLER_DIR = $(value PWD)
sign: $(EFI_PRESETS) sign-deps
	scripts/sign-images.sh $${TESSALY_SIGN_PASSPHRASE_FD:+--passphrase-fd "$$TESSALY_SIGN_PASSPHRASE_FD"} \
	  "$$TESSALY_SIGN_KEY" "$$TESSALY_SIGN_CERT" $(SIGNED_DIR) $(EFI_IMAGES)

# make run, make shell and make check build the image ARCH names first,
# the build's progress going to stderr, so stdout carries the report alone.
# FIRMWARE=code.fd VARS=vars.fd boot the user's own firmware build instead
# of Debian's. IMAGES, FIRMWARE and VARS reach the scripts through the
# environment exactly as given, never through the shell's parsing of the
# recipe; run.sh splits IMAGES into entries by its own rule
# (rig/images.sh), and takes relative names from the directory make was
# started in (its PWD, which make -C leaves alone).
BUILD_ARCH = { $(call build_efi,$(EFI_PRESET)); } >&2
run shell check: export TESSALY_IMAGES = $(value IMAGES)
run shell check: export TESSALY_CALLER_DIR = $(value PWD)
run shell check: export TESSALY_FIRMWARE = $(value FIRMWARE)
run shell check: export TESSALY_VARS = $(value VARS)
run: build-deps run-deps
	@$(BUILD_ARCH)
	@TESSALY_ARCH=$(ARCH) scripts/run.sh

# The same machine, booted into the firmware's UEFI shell on this terminal,
# with Tessaly.efi on fs0: to start by hand.
shell: build-deps run-deps
	@$(BUILD_ARCH)
	@TESSALY_ARCH=$(ARCH) TESSALY_RUN_MODE=shell scripts/run.sh

# Boots as make run does, then checks every record Tessaly reported against
# the partition tables of the same image files (tools/partcheck).
# JUNIT=results.xml and JSON=results.json also write the results so,
# HTML=check.html as one page for a person.
check: export TESSALY_JUNIT = $(value JUNIT)
check: export TESSALY_JSON = $(value JSON)
check: export TESSALY_HTML = $(value HTML)
check: build-deps run-deps
	@$(BUILD_ARCH) && { { [ -f build/host/build.ninja ] || cmake --preset host; } && \
	  cmake --build --preset host --target partcheck; } >&2
	@TESSALY_ARCH=$(ARCH) scripts/check.sh

# partcheck alone, for the Linux machine where a user checks a PC against
# Tessaly's report (README.md, "Checking a real PC"): the host's own C++
# compiler and nothing else, no EFI toolchain, GoogleTest or CMake.
PARTCHECK := build/partcheck/partcheck
PARTCHECK_SOURCES := $(wildcard tools/partcheck/*.cpp)
PARTCHECK_CXX := $(or $(shell command -v g++ 2>/dev/null),$(shell command -v c++ 2>/dev/null),c++)

partcheck: $(PARTCHECK)

$(PARTCHECK): $(PARTCHECK_SOURCES) $(wildcard tools/partcheck/*.h)
	@mkdir -p $(dir $@)
	$(PARTCHECK_CXX) -std=c++20 -O2 -Wall -Wextra -fno-exceptions -fno-rtti -I. -o $@ $(PARTCHECK_SOURCES)

clean:
	rm -rf build
