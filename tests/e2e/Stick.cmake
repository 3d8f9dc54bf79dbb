# End-to-end tests through the firmware's boot manager, included by
# CMakeLists.txt (label e2e; see README.md):
#   e2e.stick.*        the USB stick image (TESSALY_USB_IMAGE, written by
#                      make usb) on OVMF, e2e.aa64.stick.* on AAVMF,
#                      e2e.ia32.stick.* and e2e.arm.stick.* on OVMF for
#                      IA32 and AAVMF32: the
#                      report and the prompt on the serial console, then the
#                      firmware going on after a key and after the time-out.
#   e2e.secureboot.*   Debian's Secure Boot OVMF with its snakeoil store:
#                      images signed at test time run, the unsigned one and
#                      one signed by a key made at test time are refused.
set(TESSALY_USB_IMAGE ${CMAKE_SOURCE_DIR}/build/tessaly-usb.img CACHE FILEPATH
    "The USB stick image the end-to-end tests boot")

set(E2E_STICK_DRIVER ${CMAKE_CURRENT_SOURCE_DIR}/stick-test.sh)
set(E2E_STICK_GOLDEN ${CMAKE_CURRENT_SOURCE_DIR}/golden/stick.txt)
set(E2E_SECURE_DRIVER ${CMAKE_CURRENT_SOURCE_DIR}/secureboot-test.sh)

# The one stick holds the boot file of every machine, and sits at the same
# PCI address on each of them, so one golden report serves all four.
foreach(Machine IN ITEMS ovmf aavmf ovmf32 aavmf32)
  set(Prefix_ovmf e2e.stick)
  set(Prefix_aavmf e2e.aa64.stick)
  set(Prefix_ovmf32 e2e.ia32.stick)
  set(Prefix_aavmf32 e2e.arm.stick)
  set(Prefix ${Prefix_${Machine}})
  foreach(Mode IN ITEMS key timeout)
    add_test(NAME ${Prefix}.${Mode}
      COMMAND bash ${E2E_STICK_DRIVER} ${Machine} ${Mode}
              ${CMAKE_CURRENT_BINARY_DIR}/stick/${Machine}-${Mode} ${TESSALY_USB_IMAGE} ${E2E_STICK_GOLDEN})
    set_tests_properties(${Prefix}.${Mode} PROPERTIES LABELS e2e TIMEOUT 400)
  endforeach()
endforeach()

# Written to a larger stick, the image keeps its 6 MiB partition table.
add_test(NAME e2e.stick.larger-stick
  COMMAND bash ${E2E_STICK_DRIVER} ovmf key ${CMAKE_CURRENT_BINARY_DIR}/stick/larger
          ${TESSALY_USB_IMAGE} ${E2E_STICK_GOLDEN} 1G)
set_tests_properties(e2e.stick.larger-stick PROPERTIES LABELS e2e TIMEOUT 400)

set(Work ${CMAKE_CURRENT_BINARY_DIR}/secureboot)
add_test(NAME e2e.secureboot.keys COMMAND bash ${E2E_SECURE_DRIVER} keys ${Work} ${TESSALY_EFI_BUILD_DIR})
set_tests_properties(e2e.secureboot.keys PROPERTIES
  FIXTURES_SETUP e2e_secureboot_keys LABELS e2e TIMEOUT 60)

foreach(Case IN ITEMS signed unsigned foreign)
  add_test(NAME e2e.secureboot.${Case}.boot
    COMMAND bash ${E2E_SECURE_DRIVER} boot ${Case} ${Work} ${TESSALY_EFI_BUILD_DIR})
  set_tests_properties(e2e.secureboot.${Case}.boot PROPERTIES
    FIXTURES_REQUIRED e2e_secureboot_keys FIXTURES_SETUP e2e_secureboot_${Case} LABELS e2e TIMEOUT 300)
endforeach()
add_test(NAME e2e.secureboot.signed.launcher COMMAND bash ${E2E_DRIVER} launcher ${Work}/boot-signed)
add_test(NAME e2e.secureboot.signed.transcript
  COMMAND bash ${E2E_DRIVER} transcript ${Work}/boot-signed ${CMAKE_CURRENT_SOURCE_DIR}/golden/sample.txt)
set_tests_properties(e2e.secureboot.signed.launcher e2e.secureboot.signed.transcript PROPERTIES
  FIXTURES_REQUIRED e2e_secureboot_signed LABELS e2e TIMEOUT 60)
foreach(Case IN ITEMS unsigned foreign)
  add_test(NAME e2e.secureboot.${Case}.refused COMMAND bash ${E2E_SECURE_DRIVER} refused ${Case} ${Work})
  set_tests_properties(e2e.secureboot.${Case}.refused PROPERTIES
    FIXTURES_REQUIRED e2e_secureboot_${Case} LABELS e2e TIMEOUT 60)
endforeach()

# The sticks of the keys step through the boot manager: the signed one as
# the plain stick runs, the unsigned one refused.
add_test(NAME e2e.secureboot.stick.key
  COMMAND bash ${E2E_STICK_DRIVER} ovmf-secure key ${Work}/stick ${Work}/signed-stick.img ${E2E_STICK_GOLDEN})
add_test(NAME e2e.secureboot.stick.unsigned-refused COMMAND bash ${E2E_SECURE_DRIVER} refused-stick ${Work})
set_tests_properties(e2e.secureboot.stick.key e2e.secureboot.stick.unsigned-refused PROPERTIES
  FIXTURES_REQUIRED e2e_secureboot_keys LABELS e2e TIMEOUT 400)

# The report a stick start saves on a writable copy of the stick, with the
# sample disks beside it: two boots leave two files and change nothing else
# (save, with partcheck on the first file against the stick and the disks),
# a full stick gets the Volume Full line and no file (full). The
# disks sit at the same PCI addresses on every machine: one golden report.
set(E2E_STICK_SAVE_DRIVER ${CMAKE_CURRENT_SOURCE_DIR}/stick-save-test.sh)
set(Golden ${CMAKE_CURRENT_SOURCE_DIR}/golden/stick-saved.txt)
foreach(Machine IN ITEMS ovmf aavmf ovmf32 aavmf32)
  set(Prefix ${Prefix_${Machine}})
  set(Modes save)
  if(Machine STREQUAL "ovmf" OR Machine STREQUAL "aavmf")
    list(APPEND Modes full)
  endif()
  foreach(Mode IN LISTS Modes)
    add_test(NAME ${Prefix}.${Mode}
      COMMAND bash ${E2E_STICK_SAVE_DRIVER} ${Machine} ${Mode}
              ${CMAKE_CURRENT_BINARY_DIR}/stick/${Machine}-${Mode} ${TESSALY_USB_IMAGE} ${Golden}
              $<TARGET_FILE:partcheck>)
    # Two boots, each bounded by 300 s.
    set_tests_properties(${Prefix}.${Mode} PROPERTIES LABELS e2e TIMEOUT 700)
  endforeach()
endforeach()
