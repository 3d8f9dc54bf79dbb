#!/bin/bash
# Secure Boot on x86-64: Debian's Secure Boot OVMF with its snakeoil
# variable store (PK, KEK and db hold the snakeoil certificate alone, Secure
# Boot enforced). Registered by tests/e2e/CMakeLists.txt; see README.md.
#
#   secureboot-test.sh keys WORK EFI_DIR
#       signs, with scripts/sign-images.sh as make sign does: the launcher and
#       Tessaly with the snakeoil key (WORK/trusted), Tessaly with a key made
#       here by openssl that no store holds (WORK/foreign); and writes two
#       sticks with scripts/usb-image.sh, one from the trusted signed copy
#       (it must take it) and one unsigned. No private key stays behind.
#   secureboot-test.sh boot CASE WORK EFI_DIR
#       boots the sample machine with the signed launcher and Tessaly
#       signed by the snakeoil key (CASE signed), unsigned (unsigned) or by
#       the foreign key (foreign), and decodes the launcher's records into
#       WORK/boot-CASE/decoded (the launcher and transcript steps of
#       e2e-test.sh read them).
#   secureboot-test.sh refused CASE WORK
#       the launcher's LoadImage of that Tessaly answered EFI_ACCESS_DENIED,
#       so it never ran.
#   secureboot-test.sh enforced WORK
#       the signed run's launcher found Secure Boot enforced (SecureBoot 1,
#       SetupMode 0), and make run's line on it says so.
#   secureboot-test.sh refused-stick WORK
#       the boot manager refuses the unsigned stick's boot file with
#       "Access Denied" and Tessaly writes nothing.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scripts=$here/../../scripts
rig=$here/../../rig
# shellcheck source=../../rig/machine.sh
source "$rig/machine.sh"
# shellcheck source=../../rig/console.sh
source "$rig/console.sh"

# Debian's test key for the snakeoil store, read where the ovmf package puts
# it; its passphrase is published with it.
SNAKEOIL_KEY=${SNAKEOIL_KEY:-/usr/share/ovmf/PkKek-1-snakeoil.key}
SNAKEOIL_CERT=${SNAKEOIL_CERT:-/usr/share/ovmf/PkKek-1-snakeoil.pem}
SNAKEOIL_PASSPHRASE=snakeoil
EFI_ACCESS_DENIED=800000000000000F

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  [ -n "${E2E_CONSOLE_PID:-}" ] && e2e_console_stop
  exit 1
}

step_keys() {
  local work=$1 efi=$2
  local tessaly=$efi/Tessaly.efi launcher=$efi/E2eLauncher.efi
  [ -f "$tessaly" ] && [ -f "$launcher" ] || fail "$efi lacks Tessaly.efi or E2eLauncher.efi: build it first (make efi)"
  [ -r "$SNAKEOIL_KEY" ] && [ -r "$SNAKEOIL_CERT" ] || fail "$SNAKEOIL_KEY or $SNAKEOIL_CERT is missing (package ovmf)"
  for tool in openssl sbsign sbverify; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (make sign-deps installs sbsigntool openssl)"
  done
  e2e_check_tools || fail "tools are missing"
  [ -r "$OVMF_SECURE_CODE" ] && [ -r "$OVMF_SECURE_VARS" ] || fail "$OVMF_SECURE_CODE or $OVMF_SECURE_VARS is missing (package ovmf)"

  rm -rf "$work"
  mkdir -p "$work/keys" && chmod 700 "$work/keys" || fail "cannot make $work/keys"
  (umask 077 && openssl req -new -x509 -newkey rsa:2048 -nodes -sha256 -days 1 \
    -subj "/CN=Tessaly test key, enrolled nowhere/" -keyout "$work/keys/foreign.key" \
    -out "$work/keys/foreign.pem" >/dev/null 2>&1) || fail "openssl could not make the foreign key"
  # The snakeoil key is protected: its published passphrase goes in on a
  # file descriptor, as make sign PASSPHRASE_FD= takes it.
  "$scripts/sign-images.sh" --passphrase-fd 3 "$SNAKEOIL_KEY" "$SNAKEOIL_CERT" "$work/trusted" "$tessaly" "$launcher" \
    3<<<"$SNAKEOIL_PASSPHRASE" || fail "signing with the snakeoil key failed"
  "$scripts/sign-images.sh" "$work/keys/foreign.key" "$work/keys/foreign.pem" "$work/foreign" "$tessaly" ||
    fail "signing with the foreign key failed"
  rm -f "$work/keys/foreign.key"

  local tree
  tree=$(basename "$efi")
  "$scripts/usb-image.sh" "$work/signed-stick.img" "$work/trusted" "$tessaly" || fail "cannot write the signed stick"
  "$scripts/usb-image.sh" "$work/unsigned-stick.img" "$work/none" "$tessaly" || fail "cannot write the unsigned stick"
  MTOOLS_SKIP_CHECK=1 mcopy -n -i "$work/signed-stick.img@@1M" ::/EFI/BOOT/BOOTX64.EFI "$work/stick-boot-file.efi" ||
    fail "the signed stick has no boot file"
  cmp -s "$work/stick-boot-file.efi" "$work/trusted/$tree/Tessaly.efi" || fail "the signed stick does not hold the signed copy"
}

# The machine boots from a tree of its own: the signed launcher and the
# case's Tessaly, under the names e2e-test.sh boots.
step_boot() {
  local case=$1 work=$2 efi=$3 tessaly
  local launcher=$work/trusted/$(basename "$efi")/E2eLauncher.efi
  case $case in
    signed) tessaly=$work/trusted/$(basename "$efi")/Tessaly.efi ;;
    unsigned) tessaly=$efi/Tessaly.efi ;;
    foreign) tessaly=$work/foreign/$(basename "$efi")/Tessaly.efi ;;
    *) fail "unknown case $case" ;;
  esac
  [ -f "$launcher" ] && [ -f "$tessaly" ] || fail "the signed images are missing: the keys step did not pass"
  local images=$work/images-$case
  rm -rf "$images" "$work/boot-$case"
  mkdir -p "$images" && cp "$launcher" "$images/E2eLauncher.efi" && cp "$tessaly" "$images/Tessaly.efi" ||
    fail "cannot copy the images to $images"
  exec bash "$here/e2e-test.sh" boot sample "$work/boot-$case" "$images" secure
}

step_refused() {
  local case=$1 work=$2 dir=$2/boot-$1 status
  [ -f "$dir/decoded/complete" ] || fail "no decoded run in $dir: the boot step did not pass"
  status=$(e2e_value "$dir/decoded" LOAD-STATUS)
  [ "$status" = "$EFI_ACCESS_DENIED" ] ||
    fail "LoadImage of the $case Tessaly answered ${status:-nothing}, expected EFI_ACCESS_DENIED ($EFI_ACCESS_DENIED)"
  [ -z "$(e2e_value "$dir/decoded" START-STATUS)" ] || fail "the $case Tessaly was started"
  [ -s "$dir/decoded/transcript.txt" ] && fail "the $case Tessaly wrote to the console"
  echo "the $case image was refused: LoadImage answered EFI_ACCESS_DENIED"
}

step_enforced() {
  local dir=$1/boot-signed line
  [ -f "$dir/decoded/complete" ] || fail "no decoded run in $dir: the boot step did not pass"
  line=$(e2e_secure_boot "$dir/decoded") || fail "the signed run's Secure Boot state: $line"
  [ "$line" = "this firmware enforces Secure Boot (SecureBoot 1, SetupMode 0)" ] ||
    fail "the signed run's Secure Boot state: $line"
  echo "$line"
}

step_refused_stick() {
  local work=$1 dir=$1/refused-stick
  [ -f "$work/unsigned-stick.img" ] || fail "$work/unsigned-stick.img is missing: the keys step did not pass"
  rm -rf "$dir"
  mkdir -p "$dir" || fail "cannot make $dir"
  E2E_DISK_ARGS=(-device qemu-xhci,id=xhci
                 -drive "file=$work/unsigned-stick.img,format=raw,if=none,id=stick,readonly=on"
                 -device "usb-storage,bus=xhci.0,drive=stick,bootindex=0")
  e2e_ovmf_qemu "$dir" secure || fail "cannot make the machine"
  e2e_console_start "$dir/serial.log" 300 || fail "cannot start QEMU"
  # OVMF names the boot option and the status, then goes on to the next one.
  e2e_console_wait ': Access Denied' 240 || fail "the boot manager did not refuse the stick (see $dir/serial.log)"
  e2e_console_wait 'BdsDxe: ' 30 "$(e2e_console_end_of ': Access Denied')" ||
    fail "the firmware did not go on (see $dir/serial.log)"
  e2e_console_stop
  grep -aq 'BdsDxe: failed to load Boot[0-9A-F]* "UEFI QEMU QEMU USB HARDDRIVE.*: Access Denied' "$dir/serial.log" ||
    fail "the refusal does not name the USB stick (see $dir/serial.log)"
  grep -aq 'Tessaly' "$dir/serial.log" && fail "Tessaly ran (see $dir/serial.log)"
  echo "the boot manager refused the unsigned stick: $(grep -ao 'BdsDxe: failed to load [^"]*"[^"]*"' "$dir/serial.log" | head -n 1) ...: Access Denied"
}

step=${1:-}
shift || true
case $step in
  keys) [ $# -eq 2 ] || fail "usage: $0 keys WORK EFI_DIR"; step_keys "$@" ;;
  boot) [ $# -eq 3 ] || fail "usage: $0 boot CASE WORK EFI_DIR"; step_boot "$@" ;;
  refused) [ $# -eq 2 ] || fail "usage: $0 refused CASE WORK"; step_refused "$@" ;;
  enforced) [ $# -eq 1 ] || fail "usage: $0 enforced WORK"; step_enforced "$@" ;;
  refused-stick) [ $# -eq 1 ] || fail "usage: $0 refused-stick WORK"; step_refused_stick "$@" ;;
  *) fail "usage: $0 keys|boot|refused|enforced|refused-stick ..." ;;
esac
