# Tessaly started from the firmware's own UEFI shell, as a user starts it:
# the machine for tests/e2e/launch-test.sh. Source it from bash after
# rig/machine.sh, rig/firmware.sh and rig/console.sh; it defines functions
# only.
#
# The machine is the sample machine of OVMF or AAVMF whose boot volume holds
# \Tessaly.efi and a \startup.nsh but no removable-media boot file: every
# boot option fails, and the boot manager starts its last one, the
# firmware's "EFI Internal Shell", which runs startup.nsh (e2e_shell_script)
# from the first FAT volume. The script writes its files on the boot
# volume, which is read back with mtools after the run.

# The script, one command a line: Tessaly with its output on the console, to
# a file through the shell's UCS-2 redirection and through its ASCII one,
# then under its machine's removable-media boot file name (BOOT_FILE, set by
# e2e_shell_machine), redirected too: a shell's start neither holds nor
# saves, whatever the name. Then a marker file (only a shell that lived on
# writes it), and power off.
e2e_shell_script() {
  local boot_file=$1
  printf '%s\r\n' \
    'fs0:' \
    'Tessaly.efi' \
    'Tessaly.efi > report.txt' \
    'Tessaly.efi >a report-ascii.txt' \
    'mkdir EFI' \
    'mkdir EFI\BOOT' \
    "cp Tessaly.efi EFI\\BOOT\\$boot_file" \
    "EFI\\BOOT\\$boot_file > bootfile.txt" \
    'echo done > done.txt' \
    'reset -s'
}

# e2e_shell_machine FIRMWARE DIR TESSALY: makes the machine in DIR and sets
# E2E_DISK_ARGS.
e2e_shell_machine() {
  local firmware=$1 dir=$2 tessaly=$3 script=$2/startup.nsh boot_file=BOOTX64.EFI
  [ "$firmware" = aavmf ] && boot_file=BOOTAA64.EFI
  e2e_console_machine "$firmware" "$dir" "" "$tessaly" || return 1
  e2e_shell_script "$boot_file" >"$script" || return 1
  touch -d "@$SOURCE_EPOCH" "$script"
  MTOOLS_SKIP_CHECK=1 mcopy -m -i "$dir/boot.img" "$script" ::/startup.nsh
}

# The firmware's report of a processor exception (OVMF, AAVMF): the machine
# will not go on.
E2E_SHELL_EXCEPTION='^!!!! .*Exception|Synchronous Exception at'

# e2e_shell_run FIRMWARE DIR LOG TIMEOUT: boots the machine and waits for
# the shell to power it off, all within TIMEOUT seconds; a processor
# exception ends the run at once. The shell counts five seconds down before
# it runs startup.nsh, unless a key other than ESC is pressed: one is typed
# once the countdown shows. Returns QEMU's status (143 when the run was
# ended).
e2e_shell_run() {
  local firmware=$1 dir=$2 log=$3 limit=$4 started=$SECONDS
  e2e_console_qemu "$firmware" "$dir" && e2e_console_start "$log" "$limit" || return 1
  if e2e_console_until "$limit" 0 e2e_console_line 'seconds to skip startup\.nsh'; then
    e2e_console_type ' '
  fi
  # The firmware's register dump follows its exception line.
  e2e_console_until $((limit - (SECONDS - started))) 0 e2e_console_line "$E2E_SHELL_EXCEPTION" &&
    sleep 1
  e2e_console_stop
}

# e2e_shell_fetch DIR NAME OUT: copies \NAME from the boot volume to OUT;
# fails when the run left no such file.
e2e_shell_fetch() {
  rm -f "$3"
  MTOOLS_SKIP_CHECK=1 mcopy -n -i "$1/boot.img" "::/$2" "$3" 2>/dev/null
}
