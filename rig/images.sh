# The user's images on the run rig's machines, for scripts/run.sh (make
# run, make shell and make check IMAGES=...): how an IMAGES entry is
# written, which bus and medium it asks for, which buses each machine's
# firmware drives, and the QEMU arguments that attach it. Source it from
# bash after rig/machine.sh; it defines functions only, and its messages
# speak as run.sh.
#
# An entry is a file name with up to two prefixes before it, in either
# order: a bus (nvme:, usb:, sata:, scsi:) and a medium (cd:, disk:). Only
# those six words are prefixes, so a:b.img names the file "a:b.img"; a
# file whose name starts with one of them is reached as ./usb:b.img or by
# its full path. The bus defaults to scsi and the medium to what the file
# holds (an ISO 9660 volume: cd; anything else: disk).

# Which buses each machine's firmware connects, found by booting the sample
# machine's GPT disk, MBR disk and El Torito CD on each bus under each
# (make check, every handle matching); a bus left out is one whose devices
# the firmware does not connect at all.
#   firmware  disks on             CDs on
E2E_BUS_TABLE=(
  "ovmf       nvme,usb,sata,scsi   usb,sata,scsi"
  "ovmf32     nvme,usb,sata,scsi   usb,sata,scsi"
  "aavmf      nvme,usb,scsi        usb,scsi"
  "aavmf32    nvme,usb,scsi        usb,scsi"
)

# The firmware's name as the errors give it.
e2e_firmware_title() {
  case $1 in
    ovmf) echo "OVMF (ARCH=x64)" ;;
    ovmf32) echo "OVMF for IA32 (ARCH=ia32)" ;;
    aavmf) echo "AAVMF (ARCH=aa64)" ;;
    aavmf32) echo "AAVMF32 (ARCH=arm)" ;;
    *) echo "$1" ;;
  esac
}

# e2e_bus_works FIRMWARE BUS MEDIUM: true when the table says FIRMWARE
# connects a MEDIUM (disk or cd) on BUS, or has no row for FIRMWARE;
# otherwise says on stderr which buses carry that medium there.
e2e_bus_works() {
  local firmware=$1 bus=$2 medium=$3 row name disks cds list
  for row in "${E2E_BUS_TABLE[@]}"; do
    read -r name disks cds <<<"$row"
    [ "$name" = "$firmware" ] || continue
    if [ "$medium" = cd ]; then list=$cds; else list=$disks; fi
    case ",$list," in
      *",$bus,"*) return 0 ;;
    esac
    e2e_note "run: $(e2e_firmware_title "$firmware") has no driver for a $medium on $bus, so it would never see" \
      "the image; there a $medium works on ${list//,/, }"
    return 1
  done
  return 0
}

# e2e_split_images TEXT: splits the IMAGES text into the array E2E_WORDS as
# a shell splits words, without any expansion: blanks (spaces, tabs, line
# ends) separate entries; '...' keeps everything inside as it is; "..."
# too, except that \" and \\ stand for " and \; elsewhere a backslash keeps
# the next character as it is (my\ disk.img). Fails on an unclosed quote.
e2e_split_images() {
  local text=$1 word='' have=0 quote='' char index=0 length=${#1}
  E2E_WORDS=()
  while [ "$index" -lt "$length" ]; do
    char=${text:index:1}
    index=$((index + 1))
    case $quote in
      "'")
        if [ "$char" = "'" ]; then quote=''; else word+=$char; fi
        continue
        ;;
      '"')
        if [ "$char" = '"' ]; then
          quote=''
        elif [ "$char" = '\' ] && [[ ${text:index:1} == [\"\\] ]]; then
          word+=${text:index:1}
          index=$((index + 1))
        else
          word+=$char
        fi
        continue
        ;;
    esac
    case $char in
      ' ' | $'\t' | $'\n')
        [ "$have" -eq 1 ] && E2E_WORDS+=("$word")
        word='' have=0
        ;;
      "'" | '"') quote=$char have=1 ;;
      '\')
        if [ "$index" -lt "$length" ]; then
          word+=${text:index:1}
          index=$((index + 1))
        fi
        have=1
        ;;
      *) word+=$char have=1 ;;
    esac
  done
  if [ -n "$quote" ]; then
    e2e_note "run: IMAGES: a $quote is not closed: $text"
    return 1
  fi
  [ "$have" -eq 1 ] && E2E_WORDS+=("$word")
  return 0
}

# e2e_image_entry ENTRY: splits one entry into E2E_BUS and E2E_MEDIUM (empty
# when it names none) and E2E_FILE. Fails on two buses or two media.
e2e_image_entry() {
  local rest=$1 word
  E2E_BUS='' E2E_MEDIUM=''
  while [[ $rest == *:* ]]; do
    word=${rest%%:*}
    case $word in
      nvme | usb | sata | scsi)
        [ -z "$E2E_BUS" ] || { e2e_note "run: $1: two buses, $E2E_BUS and $word: give one"; return 1; }
        E2E_BUS=$word
        ;;
      cd | disk)
        [ -z "$E2E_MEDIUM" ] || { e2e_note "run: $1: two media, $E2E_MEDIUM and $word: give one"; return 1; }
        E2E_MEDIUM=$word
        ;;
      *) break ;;
    esac
    rest=${rest#*:}
  done
  E2E_FILE=$rest
  if [ -z "$1" ]; then
    e2e_note "run: IMAGES holds an empty entry ('' or \"\")"
    return 1
  elif [ -z "$E2E_FILE" ]; then
    e2e_note "run: $1: no file name after the prefixes"
    return 1
  fi
}

# e2e_is_iso9660 FILE: true when FILE holds an ISO 9660 volume descriptor.
e2e_is_iso9660() {
  [ "$(dd if="$1" bs=1 skip=32769 count=5 2>/dev/null | tr -d '\000')" = CD001 ]
}

# e2e_is_4kn FILE: true when FILE's GPT header lies at byte 4096 and not at
# 512, so that it is attached with 4096-byte blocks.
e2e_is_4kn() {
  [ "$(dd if="$1" bs=1 skip=512 count=8 2>/dev/null | tr -d '\000')" != "EFI PART" ] &&
    [ "$(dd if="$1" bs=1 skip=4096 count=8 2>/dev/null | tr -d '\000')" = "EFI PART" ]
}

# e2e_image_medium BUS MEDIUM FILE: prints the medium FILE goes in as (the
# given one, or cd for an ISO 9660 file and disk for anything else); fails,
# saying why, on a combination no machine has.
e2e_image_medium() {
  local bus=$1 medium=$2 file=$3
  if [ -z "$medium" ]; then
    if e2e_is_iso9660 "$file"; then medium=cd; else medium=disk; fi
    # An NVMe namespace is a disk: an ISO file given there without cd:
    # goes in as the disk a stick written with it would be.
    [ "$bus" = nvme ] && medium=disk
  fi
  if [ "$medium" = cd ] && [ "$bus" = nvme ]; then
    e2e_note "run: $file: nvme:cd: NVMe has no optical medium; an ISO file goes on nvme as a disk (nvme:disk:), or as" \
      "a CD on usb, sata or scsi"
    return 1
  fi
  if [ "$medium" = cd ] && ! e2e_is_iso9660 "$file"; then
    e2e_note "run: $file: cd: holds no ISO 9660 volume, so it cannot be a CD; attach it as a disk"
    return 1
  fi
  if [ "$medium" = disk ] && [ "$bus" = sata ] && e2e_is_4kn "$file"; then
    e2e_note "run: $file: its GPT is laid out for 4096-byte blocks, and QEMU's SATA (IDE) disks have 512-byte blocks" \
      "only; attach it on nvme, usb or scsi, which carry 4096-byte blocks"
    return 1
  fi
  echo "$medium"
}

# e2e_attach_begin: a machine without controllers for the user's images
# yet, before the first e2e_attach_image.
e2e_attach_begin() {
  E2E_HAVE_SCSI='' E2E_HAVE_XHCI='' E2E_SATA_PORTS=0
}

# e2e_attach_image FIRMWARE BUS MEDIUM FILE INDEX: appends to E2E_DISK_ARGS
# the QEMU arguments that attach FILE (an absolute name) read-only as
# MEDIUM on BUS, with boot index INDEX (OVMF connects only the devices in
# the boot order), adding the bus's controller the first time. Sets
# E2E_ATTACHED to what the run's progress says of it. FIRMWARE tells the
# machine: ovmf and ovmf32 are q35s, whose SATA is the ICH9 AHCI built in;
# aavmf and aavmf32 are virts, which get an ahci device. Fails on a seventh
# SATA image (AHCI has six ports).
e2e_attach_image() {
  local firmware=$1 bus=$2 medium=$3 file=$4 index=$5 blocks='' drive
  # QEMU's option syntax doubles a comma inside a value.
  drive="file=${file//,/,,},format=raw,if=none,id=user$index"
  if [ "$medium" = disk ] && e2e_is_4kn "$file"; then
    blocks=,logical_block_size=4096,physical_block_size=4096
  fi
  case $bus/$medium in
    scsi/*)
      [ -n "${E2E_HAVE_SCSI:-}" ] || E2E_DISK_ARGS+=(-device virtio-scsi-pci,id=scsi)
      E2E_HAVE_SCSI=1
      if [ "$medium" = cd ]; then
        E2E_DISK_ARGS+=(-drive "$drive,media=cdrom,readonly=on"
                        -device "scsi-cd,bus=scsi.0,drive=user$index,bootindex=$index")
      else
        E2E_DISK_ARGS+=(-drive "$drive,readonly=on" -device "scsi-hd,bus=scsi.0,drive=user$index,bootindex=$index$blocks")
      fi
      ;;
    nvme/disk)
      E2E_DISK_ARGS+=(-drive "$drive,readonly=on"
                      -device "nvme,drive=user$index,serial=TESSALYU$(printf %03d "$index"),bootindex=$index$blocks")
      ;;
    usb/*)
      [ -n "${E2E_HAVE_XHCI:-}" ] || E2E_DISK_ARGS+=(-device qemu-xhci,id=xhci)
      E2E_HAVE_XHCI=1
      if [ "$medium" = cd ]; then
        # A bulk-only transport with a SCSI CD behind it, as the sample's.
        E2E_DISK_ARGS+=(-device "usb-bot,bus=xhci.0,id=usb$index" -drive "$drive,media=cdrom,readonly=on"
                        -device "scsi-cd,bus=usb$index.0,drive=user$index,bootindex=$index")
      else
        E2E_DISK_ARGS+=(-device "usb-bot,bus=xhci.0,id=usb$index" -drive "$drive,readonly=on"
                        -device "scsi-hd,bus=usb$index.0,drive=user$index,bootindex=$index$blocks")
      fi
      ;;
    sata/*)
      local port=${E2E_SATA_PORTS:-0} controller=ide
      if [ "$port" -ge 6 ]; then
        e2e_note "run: $file: AHCI has six ports, and six images are on sata already"
        return 1
      fi
      E2E_SATA_PORTS=$((port + 1))
      case $firmware in
        aavmf | aavmf32)
          controller=ahci
          [ "$port" -gt 0 ] || E2E_DISK_ARGS+=(-device ahci,id=ahci)
          ;;
      esac
      if [ "$medium" = cd ]; then
        E2E_DISK_ARGS+=(-drive "$drive,media=cdrom,readonly=on"
                        -device "ide-cd,bus=$controller.$port,drive=user$index,bootindex=$index")
      else
        # QEMU's IDE disk refuses a read-only drive; a temporary overlay
        # takes the guest's writes, and the file itself is opened read-only.
        E2E_DISK_ARGS+=(-drive "$drive,snapshot=on"
                        -device "ide-hd,bus=$controller.$port,drive=user$index,bootindex=$index")
      fi
      ;;
    *)
      e2e_note "run: $file: no way to attach a $medium on $bus"
      return 1
      ;;
  esac
  E2E_ATTACHED="$medium on $bus${blocks:+ with 4096-byte blocks}"
}
