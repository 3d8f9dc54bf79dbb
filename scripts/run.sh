#!/bin/bash
# make run: boots build/efi/Tessaly.efi in QEMU with the Debian ovmf firmware
# and prints its report (or another machine's image, below).
#
#   scripts/run.sh                 the sample machine: a GPT disk (SATA), an
#                                  MBR disk with logical partitions (NVMe)
#                                  and an El Torito CD (USB), the same disks
#                                  as the end-to-end test "sample"
#   scripts/run.sh ENTRY...        the user's raw disk images and ISO files
#                                  instead, attached read-only (an ISO 9660
#                                  file as a CD, anything else as a disk);
#                                  the files are never written
#
# An ENTRY is a file name, with a bus (nvme:, usb:, sata:, scsi:, the
# default) and a medium (cd:, disk:) before it if wanted, as rig/images.sh
# says: usb:disk:rescue.img, sata:cd:x.iso. A bus the machine's firmware has
# no driver for is refused before the boot (status 64), unless
# TESSALY_FIRMWARE names the user's own build. Without arguments the
# entries come from TESSALY_IMAGES (make's IMAGES), split into words as
# rig/images.sh says ('my disk.img' or my\ disk.img for a blank in a name).
# Relative names are taken from TESSALY_CALLER_DIR (make passes the
# directory it was started in), else from the current directory. What is
# attached where goes to images.list in the work directory (make check
# passes it to partcheck).
#
# TESSALY_FIRMWARE and TESSALY_VARS (make run FIRMWARE=code.fd VARS=vars.fd)
# name the user's own firmware build in place of the Debian files: the code
# is attached read-only and a copy of the variables is used, so neither file
# is written; the run then says whether that firmware enforced Secure Boot
# (the launcher reads its SecureBoot and SetupMode variables). A disk image whose GPT header lies at byte 4096 (and not at
# 512) is attached with 4096-byte logical and physical blocks.
#
# With TESSALY_ARCH=aa64 (make run ARCH=aa64) it boots the AArch64 image of
# build/efi-aa64 under qemu-system-aarch64 (virt, Cortex-A57, TCG) with the
# Debian qemu-efi-aarch64 firmware (AAVMF) instead; AAVMF has no SATA
# driver, so the sample's GPT disk sits on virtio-scsi there. With
# TESSALY_ARCH=ia32 it boots the IA32 image of build/efi-ia32 under
# qemu-system-i386 (q35, TCG) with the Debian ovmf-ia32 firmware, on the
# x86-64 machine's disks; with TESSALY_ARCH=arm the 32-bit ARM image of
# build/efi-arm under qemu-system-arm (virt, TCG) with the Debian
# qemu-efi-arm firmware (AAVMF32), on the AArch64 machine's disks.
#
# With TESSALY_RUN_MODE=shell (make shell) the same machine boots into the
# firmware's UEFI shell on this terminal instead, with Tessaly.efi on fs0:
# for the user to start by hand; the boot file E2eShellStarter.efi starts
# the shell, whatever boot files the user's images hold. Ctrl-A X ends QEMU,
# and so does the shell's "reset -s".
#
# It builds nothing: make has built build/efi (Tessaly.efi and the run rig's
# launcher E2eLauncher.efi, rig/Launcher.cpp, which captures the console, or
# E2eShellStarter.efi). The machines are the rig's (rig/machine.sh and
# rig/firmware.sh). Work files go to build/run, or to TESSALY_RUN_DIR
# (make check uses build/check). Progress goes to stderr; stdout gets
# Tessaly's console exactly as captured, decoded to UTF-8, with each CR LF
# written as a plain line end.
#
# Exit status: 0 when Tessaly returned EFI_SUCCESS (for make shell: when
# QEMU ended normally); for another status, its low byte (1 when that is
# zero); 64 for a bad argument or a missing or unreadable file; 70 when the
# machine did not get through the run, among them a run that the firmware
# gave up on, stopped as soon as the firmware writes its failure line (see
# rig/watch-serial.awk); 130 when interrupted. Set TESSALY_RUN_TIMEOUT to
# change the bound on one boot (default 180 s; for make shell, 4 hours).
set -u

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../rig/machine.sh
source "$root/rig/machine.sh"
# shellcheck source=../rig/images.sh
source "$root/rig/images.sh"

arch=${TESSALY_ARCH:-x64}
case $arch in
  x64)
    efi=$root/build/efi
    firmware=ovmf
    run_check_tools() { e2e_check_tools; }
    run_machine() { e2e_machine "$@"; }
    run_qemu() { e2e_ovmf_qemu "$@"; }
    firmware_code=OVMF_CODE firmware_vars=OVMF_VARS
    booting="booting QEMU (q35, TCG) with OVMF; this takes about 6 s"
    ;;
  aa64)
    # shellcheck source=../rig/firmware.sh
    source "$root/rig/firmware.sh"
    efi=$root/build/efi-aa64
    firmware=aavmf
    run_check_tools() { e2e_firmware_check_tools aavmf; }
    run_machine() { e2e_firmware_machine aavmf "$@"; }
    run_qemu() { e2e_firmware_qemu aavmf "$@"; }
    firmware_code=AAVMF_CODE firmware_vars=AAVMF_VARS
    booting="booting QEMU (virt, Cortex-A57, TCG) with AAVMF; this takes about 2 s"
    ;;
  ia32 | arm)
    # shellcheck source=../rig/firmware.sh
    source "$root/rig/firmware.sh"
    efi=$root/build/efi-$arch
    firmware=ovmf32 firmware_code=OVMF32_CODE firmware_vars=OVMF32_VARS
    booting="booting QEMU (q35, TCG) with OVMF for IA32; this takes about 6 s"
    if [ "$arch" = arm ]; then
      firmware=aavmf32 firmware_code=AAVMF32_CODE firmware_vars=AAVMF32_VARS
      booting="booting QEMU (virt, TCG) with AAVMF32; this takes about 2 s"
    fi
    run_check_tools() { e2e_firmware_check_tools "$firmware"; }
    run_machine() { e2e_firmware_machine "$firmware" "$@"; }
    run_qemu() { e2e_firmware_qemu "$firmware" "$@"; }
    ;;
  *)
    e2e_note "run: unknown architecture $arch (x64, aa64, ia32 or arm)"
    exit 64
    ;;
esac
work=${TESSALY_RUN_DIR:-$root/build/run}
mode=${TESSALY_RUN_MODE:-report}
case $mode in
  report)
    boot_file=$efi/E2eLauncher.efi
    limit=${TESSALY_RUN_TIMEOUT:-180}
    ;;
  shell)
    boot_file=$efi/E2eShellStarter.efi
    limit=${TESSALY_RUN_TIMEOUT:-14400}
    ;;
  *)
    e2e_note "run: unknown mode $mode (report or shell)"
    exit 64
    ;;
esac

die() {
  e2e_note "run: $1"
  exit "$2"
}

# Relative names (IMAGES, FIRMWARE, VARS) are the caller's: make passes the
# directory it was started in as TESSALY_CALLER_DIR (its PWD, which make -C
# leaves alone). Without one that names a directory, the current one.
caller=${TESSALY_CALLER_DIR:-}
if [[ $caller != /* ]] || [ ! -d "$caller" ]; then
  caller=$(pwd)
fi

# Checks one of the user's files before anything is made; prints its
# absolute name.
user_file() {
  local file=$1 what=$2 tried
  [[ $file == /* ]] || file=$caller/$file
  tried=$file
  [ "$tried" = "$1" ] || tried="$file (\"$1\" taken from $caller)"
  if [ ! -e "$file" ]; then
    die "$tried: no such file" 64
  elif [ -d "$file" ]; then
    die "$tried: is a directory, not $what" 64
  elif [ ! -r "$file" ] || ! head -c 1 "$file" >/dev/null 2>&1; then
    die "$tried: cannot be read" 64
  elif [ ! -s "$file" ]; then
    die "$tried: is empty" 64
  fi
  printf '%s\n' "$(cd "$(dirname "$file")" && pwd)/$(basename "$file")"
}

# The images: the arguments, or the entries of TESSALY_IMAGES (make's
# IMAGES), split by the rule of rig/images.sh.
if [ $# -gt 0 ] && [ -n "${TESSALY_IMAGES:-}" ]; then
  die "images given both as arguments and in TESSALY_IMAGES: give them one way" 64
fi
entries=("$@")
if [ $# -eq 0 ]; then
  e2e_split_images "${TESSALY_IMAGES:-}" || exit 64
  entries=("${E2E_WORDS[@]}")
fi
# Each image as bus, medium and absolute file name, checked before anything
# is made.
images=() buses=() media=() sata=0
for entry in "${entries[@]}"; do
  e2e_image_entry "$entry" || exit 64
  bus=${E2E_BUS:-scsi}
  if [ "$bus" = sata ] && [ $((sata += 1)) -gt 6 ]; then
    die "$entry: AHCI has six ports, and six images are on sata already" 64
  fi
  image=$(user_file "$E2E_FILE" "a disk image or ISO file") || exit
  medium=$(e2e_image_medium "$bus" "$E2E_MEDIUM" "$image") || exit 64
  if ! e2e_bus_works "$firmware" "$bus" "$medium"; then
    [ -n "${TESSALY_FIRMWARE:-}" ] || die "$entry: refused before the boot" 64
    e2e_note "run: booting FIRMWARE all the same: your build may have the driver Debian's lacks"
  fi
  images+=("$image") buses+=("$bus") media+=("$medium")
done
# FIRMWARE and VARS take the place of the Debian files in the variables that
# the machine's boot function reads.
firmware_file() {
  local name=$1 given=$2 variable=$3 file
  [ -n "$given" ] || return 0
  file=$(user_file "$given" "a firmware file") || exit
  printf -v "$variable" '%s' "$file"
  e2e_note "run: $name is $file"
}
firmware_file FIRMWARE "${TESSALY_FIRMWARE:-}" "$firmware_code"
firmware_file VARS "${TESSALY_VARS:-}" "$firmware_vars"

for file in "$efi/Tessaly.efi" "$boot_file"; do
  [ -f "$file" ] || die "$file is missing: build its EFI tree first (make efi, efi-aa64, efi-ia32 or efi-arm)" 70
done
run_check_tools || exit 70

# Only what a run makes is removed, so that TESSALY_RUN_DIR may name any
# directory.
rm -rf "${work:?}"/{boot.img,gpt.img,mbr.img,cd.iso,cd-root,decoded,serial.log,vars.fd,images.list}
mkdir -p "$work" || die "cannot make $work" 70
if [ ${#images[@]} -eq 0 ]; then
  e2e_note "run: making the sample machine in $work (GPT disk, MBR disk, El Torito CD)"
  run_machine sample "$work" "$boot_file" "$efi/Tessaly.efi" || die "could not make the sample disks" 70
  # The sample's buses (rig/machine.sh, rig/firmware.sh): AAVMF's GPT disk
  # is on virtio-scsi, as it has no SATA driver.
  buses=(sata nvme usb) media=(disk disk cd) images=("$work/gpt.img" "$work/mbr.img" "$work/cd.iso")
  case $firmware in
    aavmf | aavmf32) buses[0]=scsi ;;
  esac
else
  run_machine empty "$work" "$boot_file" "$efi/Tessaly.efi" || die "could not make the boot disk" 70
  e2e_attach_begin
  for index in "${!images[@]}"; do
    e2e_attach_image "$firmware" "${buses[index]}" "${media[index]}" "${images[index]}" $((index + 1)) || exit 64
    e2e_note "run: attaching ${images[index]} read-only as $E2E_ATTACHED, boot index $((index + 1))"
  done
fi
# What is attached where, for make check to name each image's bus: one
# BUS:MEDIUM:FILE entry each, as partcheck takes them, ended by a NUL.
for index in "${!images[@]}"; do
  printf '%s:%s:%s\0' "${buses[index]}" "${media[index]}" "${images[index]}"
done >"$work/images.list" || die "cannot write $work/images.list" 70

run_qemu "$work" || die "could not make the machine" 70
# What the run boots, for make check's page (scripts/check.sh).
printf 'architecture: %s\nfirmware: %s\nvariables: %s\nmachine: %s\n' "$arch" "${!firmware_code}" \
  "${!firmware_vars}" "${E2E_QEMU[*]:0:3}" >"$work/run-info.txt"
if [ "$mode" = shell ]; then
  e2e_note "run: ${booting%%;*} into its UEFI shell, on this terminal."
  e2e_note "run: Tessaly.efi is on fs0: (type fs0: then Tessaly.efi); reset -s or Ctrl-A X ends QEMU."
  e2e_qemu "$limit" terminal
  status=$?
  [ "$status" -eq 124 ] && die "QEMU ended after $limit s (TESSALY_RUN_TIMEOUT)" 70
  [ "$status" -eq 0 ] || die "QEMU failed with status $status" 70
  exit 0
fi

e2e_note "run: $booting"
started=$SECONDS
e2e_qemu "$limit" "file:$work/serial.log"
status=$?
if [ -n "$E2E_QEMU_FAILURE" ]; then
  case $E2E_QEMU_FAILURE in
    *": Access Denied" | *": Security Violation")
      e2e_note "run: the firmware enforces Secure Boot and refused the run rig's launcher, which is unsigned: make run and make check need variables that enforce nothing" ;;
  esac
  die "stopped after $((SECONDS - started)) s, when the firmware wrote: $E2E_QEMU_FAILURE (serial log: $work/serial.log)" 70
elif [ "$status" -eq 130 ]; then
  die "interrupted; QEMU was stopped" 130
elif [ "$status" -eq 124 ]; then
  die "QEMU did not end within $limit s (serial log: $work/serial.log)" 70
elif [ "$status" -ne 0 ]; then
  die "QEMU failed with status $status (serial log: $work/serial.log)" 70
fi
e2e_note "run: the machine powered off after $((SECONDS - started)) s"
e2e_decode "$work/serial.log" "$work/decoded" ||
  die "the launcher did not finish its run (serial log: $work/serial.log)" 70

value() {
  e2e_value "$work/decoded" "$1"
}
[ "$(value LOAD-STATUS)" = 0000000000000000 ] ||
  die "the launcher could not load \\Tessaly.efi: status 0x$(value LOAD-STATUS)" 70
[ "$(value START-STATUS)" != "" ] || die "Tessaly was not started" 70

# On the user's own firmware or variables, whether Secure Boot was enforced,
# so that a run on a build that enforces nothing is not taken for a Secure
# Boot test. (Debian's own OVMF and AAVMF builds can all enforce it, and
# their default variables enforce nothing.)
if [ -n "${TESSALY_FIRMWARE:-}${TESSALY_VARS:-}" ]; then
  e2e_note "run: $(e2e_secure_boot "$work/decoded")"
fi

sed 's/\r$//' "$work/decoded/transcript.txt"

for check in STDERR-RESTORED CRC-VALID; do
  [ "$(value "$check")" = 0000000000000001 ] || e2e_note "run: warning: $check does not hold after Tessaly returned"
done
result=$(value START-STATUS)
if [ "$result" = 0000000000000000 ]; then
  e2e_note "run: Tessaly returned EFI_SUCCESS"
  exit 0
fi
e2e_note "run: Tessaly returned status 0x$result"
code=$((16#${result:14:2}))
[ "$code" -eq 0 ] && code=1
exit "$code"
