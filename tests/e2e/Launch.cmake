# End-to-end tests of the ways users start Tessaly, with nothing of ours
# around it (launch-test.sh, label e2e), on OVMF (the x86-64 image) and AAVMF
# (the AArch64 image), each against the golden transcript of its sample
# machine:
#   e2e.shell.<arch>.*   the firmware's UEFI shell runs startup.nsh: Tessaly
#                        on the console, redirected to a UCS-2 file (">") and
#                        to an ASCII one (">a"), redirected again under the
#                        removable-media boot file's name (no hold, no saved
#                        report), then a marker file. One boot (a ctest
#                        fixture), six checks; the last is partcheck on the
#                        two files and the serial log as report files.
#   e2e.bootmgr.<arch>   the boot manager starts Tessaly.efi as the
#                        removable-media boot file; the serial console shows
#                        the report and then the firmware going on.
# See README.md, "Real launch paths".
set(E2E_LAUNCH_DRIVER ${CMAKE_CURRENT_SOURCE_DIR}/launch-test.sh)

foreach(Arch IN ITEMS x64 aa64)
  if(Arch STREQUAL "x64")
    set(Firmware ovmf)
    set(EfiDir ${TESSALY_EFI_BUILD_DIR})
    set(Golden ${CMAKE_CURRENT_SOURCE_DIR}/golden/sample.txt)
  else()
    set(Firmware aavmf)
    set(EfiDir ${TESSALY_EFI_AA64_BUILD_DIR})
    set(Golden ${CMAKE_CURRENT_SOURCE_DIR}/golden/aa64-sample.txt)
  endif()

  set(Work ${CMAKE_CURRENT_BINARY_DIR}/shell/${Arch})
  set(Prefix e2e.shell.${Arch})
  add_test(NAME ${Prefix}.boot
    COMMAND bash ${E2E_LAUNCH_DRIVER} shell-boot ${Firmware} ${Work} ${EfiDir})
  set_tests_properties(${Prefix}.boot PROPERTIES
    FIXTURES_SETUP e2e_shell_${Arch} LABELS e2e TIMEOUT 300)
  add_test(NAME ${Prefix}.console COMMAND bash ${E2E_LAUNCH_DRIVER} shell-console ${Work} ${Golden})
  add_test(NAME ${Prefix}.report COMMAND bash ${E2E_LAUNCH_DRIVER} shell-report ${Work} ${Golden})
  add_test(NAME ${Prefix}.report-ascii
    COMMAND bash ${E2E_LAUNCH_DRIVER} shell-report-ascii ${Work} ${Golden})
  add_test(NAME ${Prefix}.bootfile COMMAND bash ${E2E_LAUNCH_DRIVER} shell-bootfile ${Work} ${Golden})
  add_test(NAME ${Prefix}.marker COMMAND bash ${E2E_LAUNCH_DRIVER} shell-marker ${Work})
  add_test(NAME ${Prefix}.partcheck
    COMMAND bash ${E2E_LAUNCH_DRIVER} shell-check $<TARGET_FILE:partcheck> ${Work})
  set_tests_properties(${Prefix}.console ${Prefix}.report ${Prefix}.report-ascii ${Prefix}.bootfile
    ${Prefix}.marker ${Prefix}.partcheck
    PROPERTIES FIXTURES_REQUIRED e2e_shell_${Arch} LABELS e2e TIMEOUT 60)

  add_test(NAME e2e.bootmgr.${Arch}
    COMMAND bash ${E2E_LAUNCH_DRIVER} bootmgr ${Firmware}
            ${CMAKE_CURRENT_BINARY_DIR}/bootmgr/${Arch} ${EfiDir} ${Golden})
  set_tests_properties(e2e.bootmgr.${Arch} PROPERTIES LABELS e2e TIMEOUT 360)
endforeach()

# What those runs judge a console by, on made-up text: no QEMU needed.
add_test(NAME e2e.console-checks COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/console-test.sh)
set_tests_properties(e2e.console-checks PROPERTIES LABELS e2e TIMEOUT 30)
