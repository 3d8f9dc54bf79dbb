# The run rig's watch of the serial console and the Secure Boot line of
# make run and make check (watch-test.sh), included by CMakeLists.txt
# (label e2e):
#   e2e.watch.logs, e2e.watch.poll, e2e.watch.states
#       the watcher on made-up logs, its polling of a growing log, and the
#       Secure Boot line from the launcher's records: no QEMU.
#   e2e.watch.fault, e2e.watch.aa64.fault, .ia32.fault, .arm.fault
#       a boot file that raises a processor exception on OVMF, AAVMF and
#       the 32-bit machines: stopped at once, naming the exception dump.
#   e2e.watch.garbage, e2e.watch.aa64.garbage
#       a boot file that is no image: stopped once the boot manager has
#       failed every disk, naming a failed load.
#   e2e.watch.check-refused, e2e.watch.aa64.check-refused
#       make check with Secure Boot enforced refuses the unsigned launcher:
#       status 70 and the boot manager's line, long before the bound.
#   e2e.watch.check-enforces-nothing, e2e.watch.aa64.check-enforces-nothing
#       make check on the Secure Boot firmware with variables that hold no
#       keys passes and says that nothing was enforced.
#   e2e.secureboot.signed.enforced
#       the signed Secure Boot run found it enforced.
set(E2E_WATCH_DRIVER ${CMAKE_CURRENT_SOURCE_DIR}/watch-test.sh)
set(WatchWork ${CMAKE_CURRENT_BINARY_DIR}/watch)

add_test(NAME e2e.watch.logs COMMAND bash ${E2E_WATCH_DRIVER} logs)
add_test(NAME e2e.watch.poll COMMAND bash ${E2E_WATCH_DRIVER} poll ${WatchWork}/poll)
add_test(NAME e2e.watch.states COMMAND bash ${E2E_WATCH_DRIVER} states ${WatchWork}/states)
set_tests_properties(e2e.watch.logs e2e.watch.poll e2e.watch.states PROPERTIES LABELS e2e TIMEOUT 120)

add_test(NAME e2e.watch.fault
  COMMAND bash ${E2E_WATCH_DRIVER} fault ovmf ${WatchWork}/fault ${TESSALY_EFI_BUILD_DIR})
add_test(NAME e2e.watch.aa64.fault
  COMMAND bash ${E2E_WATCH_DRIVER} fault aavmf ${WatchWork}/aa64-fault ${TESSALY_EFI_AA64_BUILD_DIR})
add_test(NAME e2e.watch.ia32.fault
  COMMAND bash ${E2E_WATCH_DRIVER} fault ovmf32 ${WatchWork}/ia32-fault ${TESSALY_EFI_IA32_BUILD_DIR})
add_test(NAME e2e.watch.arm.fault
  COMMAND bash ${E2E_WATCH_DRIVER} fault aavmf32 ${WatchWork}/arm-fault ${TESSALY_EFI_ARM_BUILD_DIR})
add_test(NAME e2e.watch.garbage
  COMMAND bash ${E2E_WATCH_DRIVER} garbage ovmf ${WatchWork}/garbage ${TESSALY_EFI_BUILD_DIR})
add_test(NAME e2e.watch.aa64.garbage
  COMMAND bash ${E2E_WATCH_DRIVER} garbage aavmf ${WatchWork}/aa64-garbage ${TESSALY_EFI_AA64_BUILD_DIR})
set_tests_properties(e2e.watch.fault e2e.watch.aa64.fault e2e.watch.ia32.fault e2e.watch.arm.fault
  e2e.watch.garbage e2e.watch.aa64.garbage PROPERTIES
  LABELS e2e TIMEOUT 200)

# Through make, as the other make check tests: the same lock, build-run.
foreach(Arch IN ITEMS x64 aa64)
  set(Prefix e2e.watch)
  set(Golden check-sample.txt)
  if(Arch STREQUAL "aa64")
    set(Prefix e2e.watch.aa64)
    # AAVMF's sample puts the GPT disk on virtio-scsi.
    set(Golden check-aa64-sample.txt)
  endif()
  add_test(NAME ${Prefix}.check-refused
    COMMAND bash ${E2E_WATCH_DRIVER} refused ${CMAKE_SOURCE_DIR} ${Arch} ${WatchWork}/${Arch}-refused)
  add_test(NAME ${Prefix}.check-enforces-nothing
    COMMAND bash ${E2E_WATCH_DRIVER} enforces-nothing ${CMAKE_SOURCE_DIR} ${Arch} ${WatchWork}/${Arch}-nothing
            ${CMAKE_CURRENT_SOURCE_DIR}/golden/${Golden})
  set_tests_properties(${Prefix}.check-refused ${Prefix}.check-enforces-nothing PROPERTIES
    LABELS e2e TIMEOUT 400)
  # x64's refusal is shown through make check itself, as a user meets it
  # (the lock build-run); the rest run scripts/check.sh with make's settings.
  if(Arch STREQUAL "x64")
    set_tests_properties(${Prefix}.check-refused PROPERTIES RESOURCE_LOCK build-run
      COST ${TESSALY_TEST_FIRST_COST})
    set_tests_properties(${Prefix}.check-enforces-nothing PROPERTIES ENVIRONMENT E2E_VIA=script)
  else()
    set_tests_properties(${Prefix}.check-refused ${Prefix}.check-enforces-nothing PROPERTIES
      ENVIRONMENT E2E_VIA=script)
  endif()
endforeach()

add_test(NAME e2e.secureboot.signed.enforced
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/secureboot-test.sh enforced ${CMAKE_CURRENT_BINARY_DIR}/secureboot)
set_tests_properties(e2e.secureboot.signed.enforced PROPERTIES
  FIXTURES_REQUIRED e2e_secureboot_signed LABELS e2e TIMEOUT 60)
