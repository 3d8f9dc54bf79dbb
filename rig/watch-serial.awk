# Finds the firmware's own failure lines in the serial log of a machine of
# the run rig (rig/machine.sh, e2e_qemu), so that a run the firmware has
# given up on ends at once instead of at its bound. Run it with LC_ALL=C.
# It prints the first failure line it finds (without CR, the terminal's
# escape sequences and trailing blanks) and exits 0, or prints nothing and
# exits 1.
#
# The lines, as Debian's OVMF (x86-64, IA32) and AAVMF (AArch64, 32-bit
# ARM) write them:
#
#   BdsDxe: failed to load Boot0002 "UEFI Non-Block Boot Device" from PciRoot(0x0)/Pci(0x1,0x0): Access Denied
#   BdsDxe: failed to start Boot0005 "EFI Internal Shell" from Fv(...)/FvFile(...): Security Violation
#       The boot manager refused an image under Secure Boot. The launcher
#       is unsigned, so it is refused too whenever the firmware enforces
#       Secure Boot: this ends the run at once.
#   BdsDxe: failed to load Boot0002 "UEFI Non-Block Boot Device" from PciRoot(0x0)/Pci(0x1,0x0): Not Found
#       The boot manager could not load or start a boot option for another
#       reason (here a boot file that is no image). It then goes on to its
#       next option, which may be the launcher's (on a machine with many
#       devices the firmware does not always try the boot disk first), so
#       this ends the run only once the boot manager has run out of disks:
#       it starts its own shell ("BdsDxe: loading Boot0005 "EFI Internal
#       Shell" ...") or says "BdsDxe: No bootable option or device was
#       found.". The line named is then the first such failure.
#   !!!! X64 Exception Type - 06(#UD - Invalid Opcode)  CPU Apic ID - 00000000 !!!!
#   !!!! IA32 Exception Type - 0E(#PF - Page-Fault)  CPU Apic ID - 00000000 !!!!
#   Synchronous Exception at 0x000000004C74102C
#   Undefined OpCode Exception PC at 0x4C757078  CPSR 0x600F0133
#       The first line of a processor exception's dump; the firmware then
#       stops the machine.
#
# What else the log holds must never count: the launcher's records (hex
# digits after "@E2E") and Tessaly's report, which goes on to the console
# as it is written and holds text of the disks' own, such as a GPT
# partition's name of up to 36 units. So:
#   - a boot manager line counts only before the launcher's BEGIN record:
#     nothing of the disks is on the console before the launcher runs;
#   - an exception line counts anywhere (Tessaly may be the one that
#     crashed), but only as the whole line the firmware writes, and only
#     when it is at least 36 characters long, as every one the firmware
#     writes is. A name that breaks a line holds at most 35 units after its
#     line break, so it cannot make such a line.
#
# With -v only=exceptions, only the exception lines count: for a run that
# the boot manager drives through its options (rig/console.sh), where a
# failed load is the firmware going on.
#
# A reader that goes on from where it stopped (e2e_watch in rig/machine.sh)
# gives -v size=BYTES, the bytes it passes, and -v phase=before or inside
# (after the BEGIN record) or failed (a failure that ends the run once the
# boot manager runs out of disks), the phase reached so far: only whole
# lines are read, and the first line of the output is always the phase
# reached and the bytes read ("inside 20480"); a line follows it when the
# run is to end, the one that ended it (which, for a boot manager out of
# disks, is not the line to name: read the whole log again for that).
function strip(text) {
  gsub(/\r/, "", text)
  gsub(/\033\[[0-9;=?]*[A-Za-z]/, "", text)
  sub(/[ \t]+$/, "", text)
  return text
}

function found(text) {
  failure = text
  exit 0
}

BEGIN {
  if (phase == "") phase = "before"
  consumed = 0
}

{
  # The last line of a part may still be being written.
  if (size != "" && consumed + length($0) + 1 > size + 0) exit 0
  consumed += length($0) + 1
  line = strip($0)
  if (line ~ /^!!!! (X64|IA32) Exception Type - [0-9A-F][0-9A-F]\(.*\)  CPU Apic ID - [0-9A-F]+ !!!!$/ ||
      line ~ /^(Synchronous|SError) Exception at 0x[0-9A-F]+$/ ||
      line ~ /^[A-Z][A-Za-z ]* Exception PC at 0x[0-9A-F]+  CPSR 0x[0-9A-F]+$/) {
    if (length(line) >= 36) found(line)
  }
  if ((phase == "before" || phase == "failed") && only != "exceptions") {
    if (line ~ /^BdsDxe: failed to (load|start) Boot[0-9A-F][0-9A-F][0-9A-F][0-9A-F] ".*" from .*: [A-Z][A-Za-z ]*$/) {
      if (line ~ /: (Access Denied|Security Violation)$/) found(line)
      if (first_failure == "") first_failure = line
      phase = "failed"
    } else if (phase == "failed" && (line ~ /^BdsDxe: No bootable option or device was found\.$/ ||
               line ~ /^BdsDxe: loading Boot[0-9A-F][0-9A-F][0-9A-F][0-9A-F] "EFI Internal Shell" from /)) {
      found(first_failure != "" ? first_failure : line)
    }
    # The decoder's own rule for a record: "@E2E " anywhere on the line.
    at = index(line, "@E2E ")
    if (at != 0) {
      split(substr(line, at + 5), field, " ")
      if (field[1] == "BEGIN") phase = "inside"
    }
  }
}

END {
  if (size != "") print phase, consumed
  if (failure != "") {
    print failure
    exit 0
  }
  exit 1
}
