# The run rig's machines, shared by scripts/run.sh (make run, make shell,
# make check) and the end-to-end tests (tests/e2e): makes the disks of a
# machine with Debian's tools and boots it in QEMU with the
# Debian ovmf firmware. Source it from bash; it defines functions only.
#
# Every disk is made afresh, deterministically (fixed GUIDs, disk signature,
# volume ids and time stamps), so two runs see the same partitions.
#
# The machine: q35 under TCG, no default devices, the boot disk (a FAT
# superfloppy holding the launcher as EFI/BOOT/BOOTX64.EFI and \Tessaly.efi)
# on virtio-blk with boot index 0. OVMF connects only the devices in QEMU's
# boot order, so every other disk gets a boot index too.

OVMF_CODE=${OVMF_CODE:-/usr/share/OVMF/OVMF_CODE_4M.fd}
OVMF_VARS=${OVMF_VARS:-/usr/share/OVMF/OVMF_VARS_4M.fd}
# Debian's Secure Boot build (it needs SMM) and its test variable store,
# which enrols the snakeoil certificate of the same package as PK, KEK and
# db and enforces Secure Boot.
OVMF_SECURE_CODE=${OVMF_SECURE_CODE:-/usr/share/OVMF/OVMF_CODE_4M.secboot.fd}
OVMF_SECURE_VARS=${OVMF_SECURE_VARS:-/usr/share/OVMF/OVMF_VARS_4M.snakeoil.fd}

# Fixed values that the golden transcripts show.
GPT_DISK_GUID=7E55A1E0-0000-4000-8000-000000000001
MBR_DISK_SIGNATURE=0x7E55A1E0
SOURCE_EPOCH=1700000000

e2e_note() {
  printf '%s\n' "$*" >&2
}

# Fails with a list of what is missing among the programs the machine needs.
e2e_check_tools() {
  local missing="" tool
  for tool in qemu-system-x86_64 sgdisk sfdisk mkfs.vfat mmd mcopy xorriso timeout truncate; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
  done
  [ -r "$OVMF_CODE" ] || missing="$missing $OVMF_CODE"
  [ -r "$OVMF_VARS" ] || missing="$missing $OVMF_VARS"
  if [ -n "$missing" ]; then
    e2e_note "missing:$missing (make run-deps installs qemu-system-x86 ovmf mtools gdisk fdisk dosfstools xorriso)"
    return 1
  fi
}

# e2e_boot_disk IMAGE LAUNCHER TESSALY [BOOT_FILE]: the launcher goes in as
# EFI/BOOT/BOOT_FILE, the removable-media name (default BOOTX64.EFI). An
# empty LAUNCHER leaves the volume without a boot file.
e2e_boot_disk() {
  local image=$1 launcher=$2 tessaly=$3 boot_file=${4:-BOOTX64.EFI}
  rm -f "$image"
  mkfs.vfat --invariant -i 7E55B007 -n TESSALYBOOT -C "$image" 4096 >/dev/null || return 1
  if [ -n "$launcher" ]; then
    MTOOLS_SKIP_CHECK=1 mmd -i "$image" ::/EFI ::/EFI/BOOT || return 1
    MTOOLS_SKIP_CHECK=1 mcopy -i "$image" "$launcher" "::/EFI/BOOT/$boot_file" || return 1
  fi
  MTOOLS_SKIP_CHECK=1 mcopy -i "$image" "$tessaly" ::/Tessaly.efi || return 1
}

# e2e_gpt_disk IMAGE: 8 MiB, four partitions: an EFI system partition, one
# whose name fills all 36 UTF-16 units (with non-ASCII letters), one with an
# empty name, and one with attribute bits 63 and 0 set.
e2e_gpt_disk() {
  local image=$1
  rm -f "$image"
  truncate -s 8M "$image" || return 1
  sgdisk --clear --disk-guid="$GPT_DISK_GUID" \
    --new=1:2048:+1M --typecode=1:EF00 --partition-guid=1:7E55A1E0-0000-4000-8000-000000000011 \
    --change-name=1:"EFI system partition" \
    --new=2:4096:+1M --typecode=2:8300 --partition-guid=2:7E55A1E0-0000-4000-8000-000000000012 \
    --change-name=2:"Tessaly name fills 36 chars Ωμέγα!!!" \
    --new=3:6144:+1M --typecode=3:8300 --partition-guid=3:7E55A1E0-0000-4000-8000-000000000013 \
    --new=4:8192:+2M --typecode=4:0700 --partition-guid=4:7E55A1E0-0000-4000-8000-000000000014 \
    --change-name=4:"Basic data, bits 63 and 0" --attributes=4:set:63 --attributes=4:set:0 \
    "$image" >/dev/null 2>&1 || { e2e_note "sgdisk failed on $image"; return 1; }
}

# e2e_mbr_disk IMAGE: 8 MiB, two primary partitions (one bootable, one of
# type 0xEF), an extended partition and two logical ones inside it.
e2e_mbr_disk() {
  local image=$1
  rm -f "$image"
  truncate -s 8M "$image" || return 1
  # Partitions are named by number: sfdisk would otherwise make the fourth
  # line a primary partition.
  sfdisk --quiet --no-reread --no-tell-kernel "$image" >/dev/null 2>&1 <<EOF || { e2e_note "sfdisk failed on $image"; return 1; }
label: dos
label-id: $MBR_DISK_SIGNATURE
unit: sectors

${image}1 : start=2048, size=2048, type=83, bootable
${image}2 : start=4096, size=1024, type=ef
${image}3 : start=6144, size=8192, type=5
${image}5 : start=8192, size=1024, type=83
${image}6 : size=2048, type=7
EOF
}

# e2e_cd IMAGE WORKDIR: an ISO 9660 CD whose El Torito catalog holds one
# no-emulation UEFI boot image, a small FAT image without a boot file.
e2e_cd() {
  local image=$1 work=$2/cd-root
  rm -rf "$work" "$image"
  mkdir -p "$work" || return 1
  mkfs.vfat --invariant -i 7E55CDCD -n TESSALYCD -C "$work/efiboot.img" 256 >/dev/null || return 1
  printf 'Tessaly El Torito test CD\n' >"$work/README.TXT"
  touch -d "@$SOURCE_EPOCH" "$work/README.TXT" "$work/efiboot.img" "$work"
  SOURCE_DATE_EPOCH=$SOURCE_EPOCH xorriso -as mkisofs -quiet -o "$image" -V TESSALY_CD \
    -e efiboot.img -no-emul-boot "$work" >/dev/null 2>&1 || { e2e_note "xorriso failed on $image"; return 1; }
}

# e2e_machine SCENARIO DIR LAUNCHER TESSALY [BOOT_FILE]: makes the disks of
# SCENARIO in DIR and sets the array E2E_DISK_ARGS to the QEMU arguments that
# attach them, boot disk first. BOOT_FILE is the removable-media name of the
# boot file (default BOOTX64.EFI; BOOTIA32.EFI for the IA32 image).
#   sample       GPT disk on AHCI (SATA port 0), MBR disk on NVMe, El Torito
#                CD on USB (qemu-xhci, a USB mass-storage CD drive).
#   empty        the boot disk alone.
#   controllers  the same disks elsewhere: GPT on virtio-scsi, MBR on USB
#                mass storage, the CD on AHCI (SATA port 2) and on
#                virtio-scsi.
#   devices      many kinds of devices, for the device-path differential
#                (tests/e2e/README.md lists them).
#   corpus       the boot disk alone, booting E2eCorpusProbe.efi.
#   malformed    the boot disk alone, booting E2eMalformedProbe.efi, which
#                starts the launcher.
#   claims       the sample machine, booting E2eClaimProbe.efi, which adds
#                two partition handles no disk backs and starts the launcher.
e2e_machine() {
  local scenario=$1 dir=$2 launcher=$3 tessaly=$4 boot_file=${5:-BOOTX64.EFI}
  mkdir -p "$dir" || return 1
  e2e_boot_disk "$dir/boot.img" "$launcher" "$tessaly" "$boot_file" || return 1
  E2E_DISK_ARGS=(-drive "file=$dir/boot.img,format=raw,if=none,id=boot"
                 -device "virtio-blk-pci,drive=boot,bootindex=0")
  case $scenario in
    empty) ;;
    sample | claims)
      e2e_gpt_disk "$dir/gpt.img" && e2e_mbr_disk "$dir/mbr.img" && e2e_cd "$dir/cd.iso" "$dir" || return 1
      if [ "$scenario" = claims ]; then
        e2e_probe_boot_file "$dir/boot.img" claims "$launcher" "$boot_file" || return 1
      fi
      # The CD drive on USB is a bulk-only transport with a SCSI CD behind it.
      E2E_DISK_ARGS+=(
        -device qemu-xhci,id=xhci -device usb-bot,bus=xhci.0,id=usbcd
        -drive "file=$dir/gpt.img,format=raw,if=none,id=gpt" -device "ide-hd,bus=ide.0,drive=gpt,bootindex=1"
        -drive "file=$dir/mbr.img,format=raw,if=none,id=mbr" -device "nvme,drive=mbr,serial=TESSALY0001,bootindex=2"
        -drive "file=$dir/cd.iso,format=raw,if=none,id=cd,media=cdrom,readonly=on" -device "scsi-cd,bus=usbcd.0,drive=cd,bootindex=3")
      ;;
    controllers)
      e2e_gpt_disk "$dir/gpt.img" && e2e_mbr_disk "$dir/mbr.img" && e2e_cd "$dir/cd.iso" "$dir" || return 1
      E2E_DISK_ARGS+=(
        -device qemu-xhci,id=xhci -device virtio-scsi-pci,id=scsi
        -drive "file=$dir/gpt.img,format=raw,if=none,id=gpt" -device "scsi-hd,bus=scsi.0,drive=gpt,bootindex=1"
        -drive "file=$dir/mbr.img,format=raw,if=none,id=mbr" -device "usb-storage,bus=xhci.0,drive=mbr,bootindex=2"
        -drive "file=$dir/cd.iso,format=raw,if=none,id=cd,media=cdrom,readonly=on" -device "ide-cd,bus=ide.2,drive=cd,bootindex=3"
        -drive "file=$dir/cd.iso,format=raw,if=none,id=cd2,media=cdrom,readonly=on" -device "scsi-cd,bus=scsi.0,drive=cd2,bootindex=4")
      ;;
    devices)
      e2e_gpt_disk "$dir/gpt.img" && e2e_mbr_disk "$dir/mbr.img" && e2e_cd "$dir/cd.iso" "$dir" || return 1
      local blank
      for blank in ns1 lun0 target2 sata1 bridged expander slave usb; do
        rm -f "$dir/$blank.img" && truncate -s 1M "$dir/$blank.img" || return 1
        E2E_DISK_ARGS+=(-drive "file=$dir/$blank.img,format=raw,if=none,id=$blank")
      done
      E2E_DISK_ARGS+=(
        -drive "file=$dir/gpt.img,format=raw,if=none,id=gpt" -drive "file=$dir/mbr.img,format=raw,if=none,id=mbr"
        -drive "file=$dir/cd.iso,format=raw,if=none,id=cd,media=cdrom,readonly=on"
        -drive "file=$dir/cd.iso,format=raw,if=none,id=cd2,media=cdrom,readonly=on"
        -device virtio-scsi-pci,id=scsi,addr=0x5
        -device scsi-hd,bus=scsi.0,scsi-id=0,lun=0,drive=lun0,bootindex=1
        -device scsi-hd,bus=scsi.0,scsi-id=0,lun=3,drive=mbr,bootindex=2
        -device scsi-hd,bus=scsi.0,scsi-id=2,lun=0,drive=target2,bootindex=3
        -device pcie-root-port,id=rp1,chassis=1,addr=0x6 -device nvme,id=nvme,serial=TESSALY0002,bus=rp1
        -device nvme-ns,bus=nvme,nsid=1,drive=ns1,bootindex=4 -device nvme-ns,bus=nvme,nsid=2,drive=gpt,bootindex=5
        -device ide-hd,bus=ide.1,drive=sata1,bootindex=6 -device ide-cd,bus=ide.4,drive=cd,bootindex=7
        -device piix3-ide,id=pata,addr=0x7
        -device ide-hd,bus=pata.0,unit=1,drive=slave,bootindex=8 -device ide-cd,bus=pata.1,drive=cd2,bootindex=9
        -device pcie-root-port,id=rp2,chassis=2,addr=0x8 -device pcie-pci-bridge,id=pcibridge,bus=rp2
        -device pci-bridge,id=bridge,chassis_nr=5,bus=pcibridge,addr=0x1
        -device virtio-blk-pci,bus=bridge,addr=0x3,drive=bridged,bootindex=10
        -device qemu-xhci,id=xhci,addr=0x9 -device usb-kbd,bus=xhci.0,port=1 -device usb-mouse,bus=xhci.0,port=2
        -device usb-hub,bus=xhci.0,port=3 -device usb-tablet,bus=xhci.0,port=3.1
        -device usb-storage,bus=xhci.0,port=3.2,drive=usb,bootindex=12
        -device pcie-root-port,id=rp3,chassis=3,addr=0xA -device ich9-usb-ehci1,id=ehci,bus=rp3
        -device usb-kbd,bus=ehci.0
        -netdev user,id=net0,restrict=on -device virtio-net-pci,netdev=net0,mac=52:54:00:7E:55:01,romfile=,addr=0xB,bootindex=13
        -netdev user,id=net1,restrict=on -device e1000,netdev=net1,mac=52:54:00:7E:55:02,addr=0xC,bootindex=14
        -chardev null,id=com2 -device isa-serial,chardev=com2,index=1
        -chardev null,id=pciserial -device pci-serial,chardev=pciserial,addr=0xD
        -device VGA,addr=0xE
        -device pxb-pcie,id=pxb,bus_nr=0x40 -device pcie-root-port,id=rp9,chassis=9,bus=pxb
        -device virtio-blk-pci,bus=rp9,drive=expander,bootindex=11)
      ;;
    corpus | malformed) e2e_probe_boot_file "$dir/boot.img" "$scenario" "$launcher" "$boot_file" || return 1 ;;
    *)
      e2e_note "unknown scenario: $scenario"
      return 1
      ;;
  esac
}

# e2e_probe_boot_file IMAGE SCENARIO LAUNCHER [BOOT_FILE]: the test probe
# of SCENARIO (corpus, malformed or claims), from the launcher's EFI tree,
# takes the boot file's place; the launcher stays on the disk as
# \E2eLauncher.efi, for a probe that starts it.
e2e_probe_boot_file() {
  local image=$1 scenario=$2 launcher=$3 boot_file=${4:-BOOTX64.EFI} probe
  case $scenario in
    corpus) probe=$(dirname "$launcher")/E2eCorpusProbe.efi ;;
    malformed) probe=$(dirname "$launcher")/E2eMalformedProbe.efi ;;
    claims) probe=$(dirname "$launcher")/E2eClaimProbe.efi ;;
    *) e2e_note "no probe for scenario $scenario"; return 1 ;;
  esac
  [ -f "$probe" ] || { e2e_note "$probe is missing: build its EFI tree first (make efi)"; return 1; }
  MTOOLS_SKIP_CHECK=1 mcopy -i "$image" "$launcher" ::/E2eLauncher.efi || return 1
  MTOOLS_SKIP_CHECK=1 mcopy -o -i "$image" "$probe" "::/EFI/BOOT/$boot_file" || return 1
}

# e2e_ovmf_qemu DIR [secure]: sets the array E2E_QEMU to the QEMU command
# line of the OVMF machine with E2E_DISK_ARGS and a fresh copy of the
# firmware variables in DIR, without a serial port. With "secure", the
# Secure Boot firmware and variables above, on a q35 with SMM and a secure
# flash.
e2e_ovmf_qemu() {
  local dir=$1 code=$OVMF_CODE vars=$OVMF_VARS machine=q35,accel=tcg secure=()
  if [ "${2:-}" = secure ]; then
    code=$OVMF_SECURE_CODE vars=$OVMF_SECURE_VARS machine=q35,smm=on,accel=tcg
    secure=(-global driver=cfi.pflash01,property=secure,value=on)
  fi
  e2e_flash "$code" "$vars" "$dir" || return 1
  E2E_QEMU=(qemu-system-x86_64 -machine "$machine" "${secure[@]}" -m 256 -smp 1 -nodefaults
            -no-user-config -display none -monitor none -parallel none -no-reboot
            "${E2E_FLASH[@]}" "${E2E_DISK_ARGS[@]}")
}

# e2e_flash CODE VARS DIR: sets the array E2E_FLASH to the two flash drives
# of a UEFI machine: CODE read-only, and a fresh copy of VARS made in
# DIR/vars.fd, so that neither file is ever written (make run FIRMWARE=...
# VARS=... names the user's own). QEMU's option syntax doubles a comma
# inside a value.
e2e_flash() {
  local code=$1 vars=$2 dir=$3
  cp "$vars" "$dir/vars.fd" || return 1
  chmod u+w "$dir/vars.fd"
  E2E_FLASH=(-drive "if=pflash,format=raw,unit=0,readonly=on,file=${code//,/,,}"
             -drive "if=pflash,format=raw,unit=1,file=${dir//,/,,}/vars.fd")
}

# e2e_qemu LIMIT CONSOLE: runs the machine of E2E_QEMU (e2e_ovmf_qemu,
# e2e_firmware_qemu), bounded by LIMIT seconds, with its serial port on
# CONSOLE:
#   file:LOG   the output goes to LOG; there is no input. The log is
#              watched as it grows (e2e_watch): when the firmware writes one
#              of its failure lines, QEMU is stopped at once and e2e_qemu
#              returns 70 with the line in E2E_QEMU_FAILURE. E2E_WATCH=off
#              turns the watch off, for a caller that expects such a line.
#   terminal   this terminal, shared with QEMU's monitor, for a person at the
#              keyboard (Ctrl-A X ends QEMU).
#   pipe:LOG   the FIFOs LOG.in (input) and LOG.out (output) that
#              rig/console.sh makes, reads into LOG and types into.
#              The machine runs in the background, its pid (the bounding
#              timeout's) in E2E_QEMU_PID, and e2e_qemu returns at once.
# Returns QEMU's status (124: LIMIT ran out; 70: stopped on a failure line;
# 130: interrupted).
e2e_qemu() {
  local limit=$1 console=$2
  E2E_QEMU_FAILURE=
  case $console in
    file:*)
      rm -f "${console#file:}"
      if [ "${E2E_WATCH:-on}" = off ]; then
        timeout --kill-after=5 "$limit" "${E2E_QEMU[@]}" -serial "$console" </dev/null 2> >(e2e_qemu_errors)
      else
        timeout --kill-after=5 "$limit" "${E2E_QEMU[@]}" -serial "$console" </dev/null 2> >(e2e_qemu_errors) &
        e2e_watch "$!" "${console#file:}"
      fi
      ;;
    terminal) timeout --foreground --kill-after=5 "$limit" "${E2E_QEMU[@]}" -serial mon:stdio ;;
    pipe:*)
      timeout --kill-after=5 "$limit" "${E2E_QEMU[@]}" \
        -chardev "pipe,id=console,path=${console#pipe:}" -serial chardev:console </dev/null 2> >(e2e_qemu_errors) &
      E2E_QEMU_PID=$!
      ;;
    *)
      e2e_note "unknown console: $console"
      return 1
      ;;
  esac
}

# QEMU's error output, less the line it writes when it is stopped by a
# signal ("terminating on signal 15 from pid N (timeout)"): the caller
# stops it (a failure line, its bound, Ctrl-C) and says so itself.
e2e_qemu_errors() {
  grep -v '^qemu-system-[a-z0-9_]*: terminating on signal ' >&2
  return 0
}

# e2e_watch PID LOG: waits for the background job PID (a bounded QEMU)
# while LOG grows, reading each new whole line once with
# rig/watch-serial.awk. Returns the job's status, or 70 when a failure line
# showed first: the job is then stopped (within a poll, a quarter of a
# second) and the line is in E2E_QEMU_FAILURE. Interrupted (Ctrl-C, or
# SIGTERM), it stops the job too and returns 130.
e2e_watch() {
  local pid=$1 log=$2 offset=0 phase=before size result status traps
  E2E_QEMU_FAILURE= E2E_WATCH_INTERRUPTED=
  traps=$(trap -p INT TERM)
  # shellcheck disable=SC2064
  trap "E2E_WATCH_INTERRUPTED=1; kill $pid 2>/dev/null" INT TERM
  while :; do
    # The last look comes after the job ended, so nothing it wrote is missed.
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.25
    size=$(stat -c %s "$log" 2>/dev/null) || continue
    [ "$size" -gt "$offset" ] || continue
    result=$(tail -c +"$((offset + 1))" "$log" | head -c "$((size - offset))" |
      LC_ALL=C awk -v phase="$phase" -v size="$((size - offset))" -f "$E2E_RIG/watch-serial.awk")
    if [ $? -eq 0 ]; then
      # The line to name may lie before this part: the whole log says.
      E2E_QEMU_FAILURE=$(LC_ALL=C awk -f "$E2E_RIG/watch-serial.awk" "$log") || E2E_QEMU_FAILURE=${result#*$'\n'}
      kill "$pid" 2>/dev/null
      wait "$pid"
      trap - INT TERM && eval "$traps"
      return 70
    fi
    read -r phase size <<<"$result"
    offset=$((offset + size))
  done
  trap - INT TERM && eval "$traps"
  wait "$pid"
  status=$?
  [ -n "$E2E_WATCH_INTERRUPTED" ] && return 130
  # What the machine wrote just before it ended.
  if [ -f "$log" ] && result=$(LC_ALL=C awk -f "$E2E_RIG/watch-serial.awk" "$log"); then
    E2E_QEMU_FAILURE=$result
    return 70
  fi
  return "$status"
}

# e2e_boot DIR LOG TIMEOUT [secure]: boots the machine of e2e_ovmf_qemu, the
# serial port going to LOG. The launcher powers the machine off; -no-reboot
# ends QEMU should it reset instead, and TIMEOUT (seconds) bounds the run.
# Returns QEMU's status (124: timed out).
e2e_boot() {
  local dir=$1 log=$2 limit=$3
  e2e_ovmf_qemu "$dir" "${4:-}" || return 1
  e2e_qemu "$limit" "file:$log"
}

# e2e_decode LOG OUTDIR: decodes the launcher's records (decode-capture.awk).
e2e_decode() {
  local log=$1 out=$2
  mkdir -p "$out" || return 1
  LC_ALL=C awk -v out="$out" -f "$E2E_RIG/decode-capture.awk" "$log"
}

# e2e_value DECODED NAME: the last value NAME the launcher reported, in hex.
e2e_value() {
  awk -v name="$2" '$1 == name { value = $2 } END { print value }' "$1/values.txt"
}

# e2e_secure_boot DECODED: prints a line on the Secure Boot state of the
# run's firmware, from the SecureBoot and SetupMode variables that the
# launcher read (rig/Launcher.cpp), and returns 0 when Secure Boot was
# enforced (SecureBoot 1), 1 when the firmware has the variables but
# enforces nothing (SecureBoot 0: no PK enrolled, SetupMode 1, or turned
# off), 2 when it has neither (a build without Secure Boot) and 3 when the
# launcher did not report them.
e2e_secure_boot() {
  local decoded=$1 name status value shown=() states=()
  for name in SECURE-BOOT SETUP-MODE; do
    status=$(e2e_value "$decoded" "$name-STATUS") value=$(e2e_value "$decoded" "$name")
    if [ -z "$status" ]; then
      states+=(unreported)
      shown+=(unreported)
    elif [ -n "$value" ]; then
      states+=("$((16#$value))")
      shown+=("$((16#$value))")
    elif [ "$status" = 800000000000000E ]; then
      states+=(absent)
      shown+=(absent)
    else
      states+=(unreadable)
      shown+=("unreadable, status 0x$status")
    fi
  done
  local values="SecureBoot ${shown[0]}, SetupMode ${shown[1]}"
  case ${states[0]}/${states[1]} in
    unreported/*) echo "the launcher did not report the Secure Boot variables"; return 3 ;;
    absent/absent) echo "this firmware has no Secure Boot (neither SecureBoot nor SetupMode is set)"; return 2 ;;
    1/*) echo "this firmware enforces Secure Boot ($values)"; return 0 ;;
    *) echo "this firmware supports Secure Boot, but its variables enforce nothing ($values)"; return 1 ;;
  esac
}

E2E_RIG=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
