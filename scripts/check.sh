#!/bin/bash
# make check: boots the machine as make run does (scripts/run.sh: the sample
# machine, or the user's images read-only) and checks every partition record
# Tessaly reported against the partition tables of the same image files,
# read on the host by partcheck (tools/partcheck).
#
#   scripts/check.sh [ENTRY...]
#
# It takes run.sh's entries (a file name with a bus and a medium before it
# if wanted: usb:disk:rescue.img) and settings (TESSALY_IMAGES,
# TESSALY_CALLER_DIR, TESSALY_ARCH: x64, aa64, ia32 or arm;
# TESSALY_FIRMWARE, TESSALY_VARS, TESSALY_RUN_TIMEOUT), always in its report
# mode, and builds nothing: make has built the EFI tree and partcheck.
# partcheck gets each image as run.sh attached it (its images.list), so the
# check names each image's bus. TESSALY_JUNIT, TESSALY_JSON and
# TESSALY_HTML, when set, name files for partcheck's --junit, --json and
# --html (relative names are the caller's, as the images' are); the page
# also names the firmware files, with their Debian package, and the machine
# that the run booted (run.sh's run-info.txt). Work
# files go to build/check, or to TESSALY_RUN_DIR; Tessaly's report is left
# in its decoded/transcript.txt. Progress goes to stderr, the check to
# stdout.
#
# Exit status: partcheck's (0 every handle matches and every partition is
# reported, 1 not), or run.sh's 64 (a bad argument or an unreadable file),
# 70 (the machine did not get through the run) and 130 (interrupted).
set -u

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${TESSALY_RUN_DIR:-$root/build/check}
checker=${TESSALY_PARTCHECK:-$root/build/host/tools/partcheck/partcheck}

if [ ! -x "$checker" ]; then
  printf 'check: %s is missing: build it first (make check does)\n' "$checker" >&2
  exit 70
fi
TESSALY_RUN_MODE=report TESSALY_RUN_DIR=$work "$root/scripts/run.sh" "$@" >/dev/null
status=$?
case $status in
  0) ;;
  64 | 70 | 130) exit "$status" ;;
  *) printf 'check: Tessaly did not return EFI_SUCCESS; its report is checked all the same\n' >&2 ;;
esac

images=()
while IFS= read -r -d '' entry; do
  images+=("$entry")
done <"$work/images.list" || { printf 'check: %s cannot be read\n' "$work/images.list" >&2; exit 70; }
printf "check: Tessaly's report is in %s\n" "$work/decoded/transcript.txt" >&2
caller=${TESSALY_CALLER_DIR:-}
if [[ $caller != /* ]] || [ ! -d "$caller" ]; then
  caller=$(pwd)
fi
# result FILE: FILE, a relative name taken from the caller's directory.
result() {
  if [[ $1 == /* ]]; then printf '%s' "$1"; else printf '%s/%s' "$caller" "$1"; fi
}
options=()
[ -z "${TESSALY_JUNIT:-}" ] || options+=(--junit "$(result "$TESSALY_JUNIT")")
[ -z "${TESSALY_JSON:-}" ] || options+=(--json "$(result "$TESSALY_JSON")")
if [ -n "${TESSALY_HTML:-}" ]; then
  options+=(--html "$(result "$TESSALY_HTML")")
  # Each firmware file with its checksum and, for Debian's, its package.
  while IFS= read -r line; do
    case $line in
      firmware:* | variables:*)
        file=${line#*: } package=$(dpkg-query -S "$file" 2>/dev/null | head -n 1 | cut -d: -f1)
        line+=" (sha256 $(sha256sum <"$file" | cut -c1-16)…"
        [ -z "$package" ] || line+=", Debian package $package $(dpkg-query -W -f='${Version}' "$package" 2>/dev/null)"
        line+=")"
        ;;
    esac
    options+=(--run-info "$line")
  done < <(cat "$work/run-info.txt" 2>/dev/null)
fi
"$checker" "${options[@]}" "$work/decoded" "${images[@]}"
