# End-to-end tests of make check, included by CMakeLists.txt (label e2e).
# Each compares the check's whole output with golden/check-<name>.txt:
#   e2e.check.sample, e2e.check.aa64.sample
#       make check (and ARCH=aa64) on the sample machine: every handle
#       matches.
#   e2e.check.ia32.sample, e2e.check.arm.sample
#       the same with ARCH=ia32 and ARCH=arm, FIRMWARE and VARS naming
#       copies of that machine's Debian files, which must be booted and
#       left unchanged.
#   e2e.check.user-files
#       make check on the user's own files, a 4Kn GPT disk among them, with
#       FIRMWARE and VARS given: every handle matches and no file changes.
#   e2e.check.el-torito, e2e.check.aa64.el-torito
#       make check (and ARCH=aa64) on memtest86+'s ISO and on an ISO whose
#       boot catalogue holds an entry of every media type at the edges of
#       the firmware's rules: every handle matches, no file changes.
#   e2e.claims.*
#       the sample machine booting E2eClaimProbe.efi, which adds a copy of a
#       real partition's handle with StartingLBA one off and a handle for a
#       partition no disk has: the check names exactly those two.
#   e2e.uboot.sample.check
#       U-Boot's run (no Partition Information protocol): every partition
#       is not reported.
#   e2e.check.bus.ARCH.BUS
#       the sample machine's disks and CD, all on one bus, on OVMF and on
#       AAVMF (no sata there: AAVMF has no AHCI driver): every handle
#       matches, and the image lines name the bus.
#   e2e.check.hybrid
#       grub-rescue-pc's hybrid ISO (also an MBR disk) as a disk and as a
#       CD on USB: every handle matches.
#   e2e.check.refused
#       entries refused before the boot with status 64: a bus the
#       firmware has no driver for, NVMe as a CD, two buses, and more.
# e2e.check.sample and e2e.check.user-files run make check through make, as
# a user does; make builds the EFI tree and partcheck first, so they take
# the lock build-run, as the make run and make shell tests of tests/run do.
# The others run scripts/check.sh with the settings make would hand it, on
# the trees already built (E2E_VIA=script), and so run beside anything.
set(E2E_CHECK_DRIVER ${CMAKE_CURRENT_SOURCE_DIR}/check-test.sh)
set(E2E_GOLDEN ${CMAKE_CURRENT_SOURCE_DIR}/golden)
set(CheckWork ${CMAKE_CURRENT_BINARY_DIR}/check)

add_test(NAME e2e.check.sample COMMAND bash ${E2E_CHECK_DRIVER} make-check ${CMAKE_SOURCE_DIR} x64
  ${CheckWork}/sample ${E2E_GOLDEN}/check-sample.txt)
add_test(NAME e2e.check.aa64.sample COMMAND bash ${E2E_CHECK_DRIVER} make-check ${CMAKE_SOURCE_DIR} aa64
  ${CheckWork}/aa64-sample ${E2E_GOLDEN}/check-aa64-sample.txt)
add_test(NAME e2e.check.ia32.sample COMMAND bash ${E2E_CHECK_DRIVER} make-check ${CMAKE_SOURCE_DIR} ia32
  ${CheckWork}/ia32-sample ${E2E_GOLDEN}/check-sample.txt own-firmware)
add_test(NAME e2e.check.arm.sample COMMAND bash ${E2E_CHECK_DRIVER} make-check ${CMAKE_SOURCE_DIR} arm
  ${CheckWork}/arm-sample ${E2E_GOLDEN}/check-aa64-sample.txt own-firmware)
add_test(NAME e2e.check.user-files COMMAND bash ${E2E_CHECK_DRIVER} user-files ${CMAKE_SOURCE_DIR}
  ${CheckWork}/user-files ${E2E_GOLDEN}/check-user-files.txt)
add_test(NAME e2e.check.el-torito COMMAND bash ${E2E_CHECK_DRIVER} el-torito ${CMAKE_SOURCE_DIR} x64
  ${CheckWork}/el-torito ${E2E_GOLDEN}/check-el-torito.txt)
add_test(NAME e2e.check.aa64.el-torito COMMAND bash ${E2E_CHECK_DRIVER} el-torito ${CMAKE_SOURCE_DIR} aa64
  ${CheckWork}/aa64-el-torito ${E2E_GOLDEN}/check-el-torito.txt)
set_tests_properties(e2e.check.sample e2e.check.user-files PROPERTIES
  LABELS e2e TIMEOUT 400 RESOURCE_LOCK build-run COST ${TESSALY_TEST_FIRST_COST})
set_tests_properties(e2e.check.aa64.sample e2e.check.ia32.sample e2e.check.arm.sample
  e2e.check.el-torito e2e.check.aa64.el-torito PROPERTIES LABELS e2e TIMEOUT 400 ENVIRONMENT E2E_VIA=script)

set(Work ${CMAKE_CURRENT_BINARY_DIR}/claims)
add_test(NAME e2e.claims.boot COMMAND bash ${E2E_DRIVER} boot claims ${Work} ${TESSALY_EFI_BUILD_DIR})
set_tests_properties(e2e.claims.boot PROPERTIES FIXTURES_SETUP e2e_claims LABELS e2e TIMEOUT 300)
add_test(NAME e2e.claims.launcher COMMAND bash ${E2E_DRIVER} launcher ${Work})
add_test(NAME e2e.claims.check COMMAND bash ${E2E_CHECK_DRIVER} decoded $<TARGET_FILE:partcheck> ${Work} 1
  ${E2E_GOLDEN}/check-claims.txt)
set_tests_properties(e2e.claims.launcher e2e.claims.check PROPERTIES
  FIXTURES_REQUIRED e2e_claims LABELS e2e TIMEOUT 60)

add_test(NAME e2e.uboot.sample.check COMMAND bash ${E2E_CHECK_DRIVER} decoded $<TARGET_FILE:partcheck>
  ${CMAKE_CURRENT_BINARY_DIR}/uboot/sample 1 ${E2E_GOLDEN}/check-uboot.txt)
set_tests_properties(e2e.uboot.sample.check PROPERTIES
  FIXTURES_REQUIRED e2e_uboot_sample LABELS e2e TIMEOUT 60)

# The buses: scripts/check.sh on the EFI trees make test has built, each in
# a work directory of its own, so they need no lock.
set(Buses x64:nvme x64:usb x64:sata x64:scsi aa64:nvme aa64:usb aa64:scsi)
foreach(Pair IN LISTS Buses)
  string(REPLACE ":" ";" Pair ${Pair})
  list(GET Pair 0 Arch)
  list(GET Pair 1 Bus)
  add_test(NAME e2e.check.bus.${Arch}.${Bus} COMMAND bash ${E2E_CHECK_DRIVER} bus ${CMAKE_SOURCE_DIR}
    $<TARGET_FILE:partcheck> ${Arch} ${Bus} ${CheckWork}/bus-${Arch}-${Bus} ${E2E_GOLDEN}/check-bus-${Bus}.txt)
  set_tests_properties(e2e.check.bus.${Arch}.${Bus} PROPERTIES LABELS e2e TIMEOUT 300)
endforeach()
add_test(NAME e2e.check.hybrid COMMAND bash ${E2E_CHECK_DRIVER} hybrid ${CMAKE_SOURCE_DIR}
  $<TARGET_FILE:partcheck> ${CheckWork}/hybrid ${E2E_GOLDEN}/check-hybrid.txt)
add_test(NAME e2e.check.refused COMMAND bash ${E2E_CHECK_DRIVER} refused ${CMAKE_SOURCE_DIR}
  $<TARGET_FILE:partcheck> ${CheckWork}/refused)
set_tests_properties(e2e.check.hybrid e2e.check.refused PROPERTIES LABELS e2e TIMEOUT 300)
