# The end-to-end machines on firmware other than OVMF, for scripts/run.sh
# and the tests of tests/e2e/Firmware.cmake. Source it from bash after
# rig/machine.sh, whose disk makers and decoder it uses; it defines
# functions only. Each machine is made afresh and deterministically, boots
# under TCG with a bound on its run, and ends when the launcher resets or
# powers it off (-no-reboot).
#
#   aavmf   The AArch64 image under Debian's qemu-efi-aarch64 (AAVMF):
#           qemu-system-aarch64, machine virt, a Cortex-A57, the launcher
#           as EFI/BOOT/BOOTAA64.EFI on a virtio-blk FAT superfloppy. AAVMF
#           has no SATA driver, so the disks sit on virtio-scsi, NVMe and
#           USB (rig/images.sh has the table of the buses each firmware
#           drives).
#   ovmf32  The IA32 image under Debian's ovmf-ia32 (OVMF built for IA32):
#           qemu-system-i386, machine q35, the launcher as
#           EFI/BOOT/BOOTIA32.EFI, and the same disks as the x86-64 OVMF
#           machines of rig/machine.sh. The package has only a Secure Boot
#           build, which needs SMM and a secure flash; its variables hold
#           no keys, so nothing is enforced.
#   aavmf32 The 32-bit ARM image under Debian's qemu-efi-arm (AAVMF32):
#           qemu-system-arm, machine virt (its default Cortex-A15), the
#           launcher as EFI/BOOT/BOOTARM.EFI, the disks as on aavmf.
#   uboot   The x86-64 image under Debian's u-boot-qemu (U-Boot's UEFI):
#           its qemu-x86_64 u-boot.rom as the BIOS of QEMU's pc machine
#           (its device tree describes the i440FX; on q35 it stalls in its
#           IDE scan). U-Boot looks for EFI/BOOT/BOOTX64.EFI only on a
#           partition, so the boot disk has an MBR with one FAT partition.

AAVMF_CODE=${AAVMF_CODE:-/usr/share/AAVMF/AAVMF_CODE.fd}
AAVMF_VARS=${AAVMF_VARS:-/usr/share/AAVMF/AAVMF_VARS.fd}
UBOOT_ROM=${UBOOT_ROM:-/usr/lib/u-boot/qemu-x86_64/u-boot.rom}
OVMF32_CODE=${OVMF32_CODE:-/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd}
OVMF32_VARS=${OVMF32_VARS:-/usr/share/OVMF/OVMF32_VARS_4M.fd}
AAVMF32_CODE=${AAVMF32_CODE:-/usr/share/AAVMF/AAVMF32_CODE.fd}
AAVMF32_VARS=${AAVMF32_VARS:-/usr/share/AAVMF/AAVMF32_VARS.fd}

# The boot disk's MBR signature on U-Boot, a fixed value like the others.
UBOOT_BOOT_DISK_SIGNATURE=0x7E55B007

# e2e_firmware_check_tools FIRMWARE: fails with a list of what is missing.
e2e_firmware_check_tools() {
  local firmware=$1 missing="" tool file tools files=() packages
  case $firmware in
    aavmf)
      tools="qemu-system-aarch64 sgdisk sfdisk mkfs.vfat mmd mcopy xorriso timeout truncate"
      files=("$AAVMF_CODE" "$AAVMF_VARS")
      packages="qemu-system-arm qemu-efi-aarch64 mtools gdisk fdisk dosfstools xorriso"
      ;;
    ovmf32)
      tools="qemu-system-i386 sgdisk sfdisk mkfs.vfat mmd mcopy xorriso timeout truncate"
      files=("$OVMF32_CODE" "$OVMF32_VARS")
      packages="qemu-system-x86 ovmf-ia32 mtools gdisk fdisk dosfstools xorriso"
      ;;
    aavmf32)
      tools="qemu-system-arm sgdisk sfdisk mkfs.vfat mmd mcopy xorriso timeout truncate"
      files=("$AAVMF32_CODE" "$AAVMF32_VARS")
      packages="qemu-system-arm qemu-efi-arm mtools gdisk fdisk dosfstools xorriso"
      ;;
    uboot)
      tools="qemu-system-x86_64 sgdisk sfdisk mkfs.vfat mmd mcopy xorriso timeout truncate dd"
      files=("$UBOOT_ROM")
      packages="qemu-system-x86 u-boot-qemu mtools gdisk fdisk dosfstools xorriso"
      ;;
    *)
      e2e_note "unknown firmware: $firmware"
      return 1
      ;;
  esac
  for tool in $tools; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
  done
  for file in "${files[@]}"; do
    [ -r "$file" ] || missing="$missing $file"
  done
  if [ -n "$missing" ]; then
    e2e_note "missing:$missing (make run-deps installs $packages)"
    return 1
  fi
}

# e2e_uboot_boot_disk IMAGE LAUNCHER TESSALY: the boot volume of
# e2e_boot_disk as the one partition (type 0xEF, from sector 2048) of an
# MBR disk.
e2e_uboot_boot_disk() {
  local image=$1 launcher=$2 tessaly=$3
  rm -f "$image"
  e2e_boot_disk "$image.fat" "$launcher" "$tessaly" BOOTX64.EFI || return 1
  truncate -s 6M "$image" || return 1
  sfdisk --quiet --no-reread --no-tell-kernel "$image" >/dev/null 2>&1 <<EOF || { e2e_note "sfdisk failed on $image"; return 1; }
label: dos
label-id: $UBOOT_BOOT_DISK_SIGNATURE
unit: sectors

start=2048, size=8192, type=ef
EOF
  dd if="$image.fat" of="$image" bs=512 seek=2048 conv=notrunc status=none || return 1
  rm -f "$image.fat"
}

# e2e_firmware_machine FIRMWARE SCENARIO DIR LAUNCHER TESSALY: makes the
# disks of SCENARIO in DIR and sets E2E_DISK_ARGS to the QEMU arguments that
# attach them, boot disk first.
#   ovmf32 any    the OVMF machine of that name (e2e_machine).
#   aavmf sample  the disks of the OVMF sample machine: the GPT disk on
#                 virtio-scsi, the MBR disk on NVMe, the El Torito CD on USB
#                 (qemu-xhci, a USB mass-storage CD drive).
#   aavmf empty   the boot disk alone.
#   aavmf32 sample, empty  the same on 32-bit ARM.
#   aavmf32 malformed, corpus  the boot disk alone, booting the probe of
#                 that name (as on OVMF).
#   uboot sample  the GPT disk on AHCI (SATA port 0), the MBR disk on AHCI
#                 (SATA port 1), the CD on virtio-blk. U-Boot's build finds
#                 no NVMe, USB or virtio-scsi disk, and an ATAPI CD drive
#                 costs ten seconds of its scan without being found.
e2e_firmware_machine() {
  local firmware=$1 scenario=$2 dir=$3 launcher=$4 tessaly=$5
  mkdir -p "$dir" || return 1
  case $firmware/$scenario in
    ovmf32/*)
      e2e_machine "$scenario" "$dir" "$launcher" "$tessaly" BOOTIA32.EFI
      return
      ;;
    aavmf/empty | aavmf/sample)
      e2e_boot_disk "$dir/boot.img" "$launcher" "$tessaly" BOOTAA64.EFI || return 1
      ;;
    aavmf32/empty | aavmf32/sample | aavmf32/malformed | aavmf32/corpus)
      e2e_boot_disk "$dir/boot.img" "$launcher" "$tessaly" BOOTARM.EFI || return 1
      if [ "$scenario" = malformed ] || [ "$scenario" = corpus ]; then
        e2e_probe_boot_file "$dir/boot.img" "$scenario" "$launcher" BOOTARM.EFI || return 1
      fi
      ;;
    uboot/sample)
      e2e_uboot_boot_disk "$dir/boot.img" "$launcher" "$tessaly" || return 1
      ;;
    *)
      e2e_note "unknown scenario: $scenario on $firmware"
      return 1
      ;;
  esac
  E2E_DISK_ARGS=(-drive "file=$dir/boot.img,format=raw,if=none,id=boot"
                 -device "virtio-blk-pci,drive=boot,bootindex=0")
  [ "$scenario" = sample ] || return 0
  e2e_gpt_disk "$dir/gpt.img" && e2e_mbr_disk "$dir/mbr.img" && e2e_cd "$dir/cd.iso" "$dir" || return 1
  case $firmware in
    aavmf | aavmf32)
      E2E_DISK_ARGS+=(
        -device qemu-xhci,id=xhci -device usb-bot,bus=xhci.0,id=usbcd -device virtio-scsi-pci,id=scsi
        -drive "file=$dir/gpt.img,format=raw,if=none,id=gpt" -device "scsi-hd,bus=scsi.0,drive=gpt,bootindex=1"
        -drive "file=$dir/mbr.img,format=raw,if=none,id=mbr" -device "nvme,drive=mbr,serial=TESSALY0001,bootindex=2"
        -drive "file=$dir/cd.iso,format=raw,if=none,id=cd,media=cdrom,readonly=on" -device "scsi-cd,bus=usbcd.0,drive=cd,bootindex=3")
      ;;
    uboot)
      E2E_DISK_ARGS+=(
        -device ahci,id=ahci
        -drive "file=$dir/gpt.img,format=raw,if=none,id=gpt" -device "ide-hd,bus=ahci.0,drive=gpt"
        -drive "file=$dir/mbr.img,format=raw,if=none,id=mbr" -device "ide-hd,bus=ahci.1,drive=mbr"
        -drive "file=$dir/cd.iso,format=raw,if=none,id=cd,readonly=on" -device "virtio-blk-pci,drive=cd")
      ;;
  esac
}

# e2e_firmware_qemu FIRMWARE DIR: sets the array E2E_QEMU to the QEMU
# command line of the machine with E2E_DISK_ARGS (and a fresh copy of the
# firmware variables in DIR), without a serial port (e2e_qemu adds one).
e2e_firmware_qemu() {
  local firmware=$1 dir=$2
  local machine=()
  case $firmware in
    aavmf)
      # A fresh copy of the variables each run. The boot menu option with a
      # zero splash time removes AAVMF's five-second wait for a key.
      e2e_flash "$AAVMF_CODE" "$AAVMF_VARS" "$dir" || return 1
      machine=(qemu-system-aarch64 -machine virt,accel=tcg -cpu cortex-a57
               -boot menu=on,splash-time=0 "${E2E_FLASH[@]}")
      ;;
    ovmf32)
      # The Secure Boot build stops without SMM and a secure flash.
      e2e_flash "$OVMF32_CODE" "$OVMF32_VARS" "$dir" || return 1
      machine=(qemu-system-i386 -machine q35,smm=on,accel=tcg
               -global driver=cfi.pflash01,property=secure,value=on "${E2E_FLASH[@]}")
      ;;
    aavmf32)
      e2e_flash "$AAVMF32_CODE" "$AAVMF32_VARS" "$dir" || return 1
      machine=(qemu-system-arm -machine virt,accel=tcg
               -boot menu=on,splash-time=0 "${E2E_FLASH[@]}")
      ;;
    uboot)
      # U-Boot keeps no variables here, and its two-second autoboot wait
      # cannot be changed from outside.
      machine=(qemu-system-x86_64 -machine pc,accel=tcg -bios "$UBOOT_ROM")
      ;;
    *)
      e2e_note "unknown firmware: $firmware"
      return 1
      ;;
  esac
  E2E_QEMU=("${machine[@]}" -m 256 -smp 1 -nodefaults -no-user-config
            -display none -monitor none -parallel none -no-reboot "${E2E_DISK_ARGS[@]}")
}

# e2e_firmware_boot FIRMWARE DIR LOG TIMEOUT: boots the machine of
# e2e_firmware_qemu, the serial port going to LOG (e2e_qemu), bounded by
# TIMEOUT seconds. Returns QEMU's status (124: timed out).
e2e_firmware_boot() {
  local firmware=$1 dir=$2 log=$3 limit=$4
  e2e_firmware_qemu "$firmware" "$dir" || return 1
  e2e_qemu "$limit" "file:$log"
}
