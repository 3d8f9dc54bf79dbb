# End-to-end tests on firmware other than OVMF, included by CMakeLists.txt:
#   e2e.aa64.<scenario>   the AArch64 image (TESSALY_EFI_AA64_BUILD_DIR)
#                         under AAVMF, compared byte for byte with its own
#                         golden transcript, and the differential against
#                         the firmware's converter as on OVMF.
#   e2e.ia32.<scenario>   the IA32 image (TESSALY_EFI_IA32_BUILD_DIR) under
#                         OVMF for IA32, on the OVMF machines of the same
#                         names: the same golden transcripts as the x86-64
#                         image, the same differential.
#   e2e.arm.<scenario>    the 32-bit ARM image (TESSALY_EFI_ARM_BUILD_DIR)
#                         under AAVMF32: the sample machine's transcript is
#                         the AArch64 one, the malformed machine's the OVMF
#                         one.
#   e2e.uboot.<scenario>  the x86-64 image (TESSALY_EFI_BUILD_DIR) under
#                         U-Boot, which installs no Partition Information
#                         protocol: the transcript is the count line 0x0,
#                         and our converter must convert every path of that
#                         firmware safely (its own text has another dialect).
# Each scenario boots once (a ctest fixture); label e2e. See README.md.
set(TESSALY_EFI_AA64_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/efi-aa64 CACHE PATH
    "Where the AArch64 EFI tree is built")
set(TESSALY_EFI_IA32_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/efi-ia32 CACHE PATH
    "Where the IA32 EFI tree is built")
set(TESSALY_EFI_ARM_BUILD_DIR ${CMAKE_SOURCE_DIR}/build/efi-arm CACHE PATH
    "Where the 32-bit ARM EFI tree is built")

set(E2E_FIRMWARE_DRIVER ${CMAKE_CURRENT_SOURCE_DIR}/firmware-test.sh)

# tessaly_e2e_firmware(FIRMWARE NAME SCENARIO EFI_DIR [GOLDEN FILE] CHECKS...):
# a run of Tessaly (every scenario but corpus) gets the steps launcher and
# transcript, against golden/NAME-SCENARIO.txt or else against another
# machine's golden/FILE, which TESSALY_UPDATE_GOLDEN=1 leaves to that
# machine's run to write. CHECKS are
# "differential" (equality with the firmware's text, as on OVMF, for the
# partition handles and for all paths), "differential-all" (for all paths
# only: on the malformed machine the partition handles' paths are malformed
# on purpose and the launcher leaves them out), "corpus" (the corpus probe's
# cases) or "safety" (the other dialect).
function(tessaly_e2e_firmware Firmware Name Scenario EfiDir)
  cmake_parse_arguments(PARSE_ARGV 4 E2E "" "GOLDEN" "")
  set(Golden ${Name}-${Scenario}.txt)
  set(Borrowed)
  if(E2E_GOLDEN)
    set(Golden ${E2E_GOLDEN})
    set(Borrowed borrowed)
  endif()
  set(Work ${CMAKE_CURRENT_BINARY_DIR}/${Name}/${Scenario})
  set(Prefix e2e.${Name}.${Scenario})
  add_test(NAME ${Prefix}.boot
    COMMAND bash ${E2E_FIRMWARE_DRIVER} boot ${Firmware} ${Scenario} ${Work} ${EfiDir})
  set_tests_properties(${Prefix}.boot PROPERTIES
    FIXTURES_SETUP e2e_${Name}_${Scenario} LABELS e2e TIMEOUT 300)

  set(Checks)
  if(NOT Scenario STREQUAL "corpus")
    add_test(NAME ${Prefix}.launcher COMMAND bash ${E2E_DRIVER} launcher ${Work})
    add_test(NAME ${Prefix}.transcript
      COMMAND bash ${E2E_DRIVER} transcript ${Work} ${CMAKE_CURRENT_SOURCE_DIR}/golden/${Golden} ${Borrowed})
    list(APPEND Checks ${Prefix}.launcher ${Prefix}.transcript)
  endif()
  foreach(Check IN LISTS E2E_UNPARSED_ARGUMENTS)
    if(Check STREQUAL "differential")
      add_test(NAME ${Prefix}.differential
        COMMAND bash ${E2E_DRIVER} differential ${Work} ${E2E_DEPARTURES} P)
      add_test(NAME ${Prefix}.differential-all
        COMMAND bash ${E2E_DRIVER} differential ${Work} ${E2E_DEPARTURES} AL)
      list(APPEND Checks ${Prefix}.differential ${Prefix}.differential-all)
    elseif(Check STREQUAL "differential-all")
      add_test(NAME ${Prefix}.differential-all
        COMMAND bash ${E2E_DRIVER} differential ${Work} ${E2E_DEPARTURES} AL)
      list(APPEND Checks ${Prefix}.differential-all)
    elseif(Check STREQUAL "corpus")
      add_test(NAME ${Prefix}.differential
        COMMAND bash ${E2E_DRIVER} differential ${Work} ${E2E_DEPARTURES} C)
      list(APPEND Checks ${Prefix}.differential)
    elseif(Check STREQUAL "safety")
      add_test(NAME ${Prefix}.paths-safe
        COMMAND bash ${E2E_FIRMWARE_DRIVER} safety ${Work} AL)
      list(APPEND Checks ${Prefix}.paths-safe)
    else()
      message(FATAL_ERROR "unknown end-to-end check ${Check}")
    endif()
  endforeach()
  set_tests_properties(${Checks} PROPERTIES
    FIXTURES_REQUIRED e2e_${Name}_${Scenario} LABELS e2e TIMEOUT 60)
endfunction()

tessaly_e2e_firmware(aavmf aa64 sample ${TESSALY_EFI_AA64_BUILD_DIR} differential)
tessaly_e2e_firmware(uboot uboot sample ${TESSALY_EFI_BUILD_DIR} safety)

# The 32-bit images print what the 64-bit ones print on the same machines.
tessaly_e2e_firmware(ovmf32 ia32 sample ${TESSALY_EFI_IA32_BUILD_DIR} GOLDEN sample.txt differential)
tessaly_e2e_firmware(ovmf32 ia32 malformed ${TESSALY_EFI_IA32_BUILD_DIR} GOLDEN malformed.txt differential-all)
tessaly_e2e_firmware(ovmf32 ia32 corpus ${TESSALY_EFI_IA32_BUILD_DIR} corpus)
tessaly_e2e_firmware(aavmf32 arm sample ${TESSALY_EFI_ARM_BUILD_DIR} GOLDEN aa64-sample.txt differential)
tessaly_e2e_firmware(aavmf32 arm malformed ${TESSALY_EFI_ARM_BUILD_DIR} GOLDEN malformed.txt differential-all)
tessaly_e2e_firmware(aavmf32 arm corpus ${TESSALY_EFI_ARM_BUILD_DIR} corpus)

# What the U-Boot run relies on, on made-up logs and paths: no QEMU needed.
add_test(NAME e2e.firmware-checks COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/safety-test.sh)
set_tests_properties(e2e.firmware-checks PROPERTIES LABELS e2e TIMEOUT 30)
