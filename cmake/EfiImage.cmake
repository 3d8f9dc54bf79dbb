# What every EFI image of the tree gets after its link.
#
# TESSALY_EFI_PE_MACHINE, set by a toolchain file, is a pair: the machine
# field lld-link writes for the architecture and the one UEFI firmware loads
# (on 32-bit ARM: 0x1C4, 0x1C2). cmake/pe-machine.sh then rewrites the field
# as part of the link step, before anything else reads the image.
function(tessaly_efi_post_link Target)
  if(TESSALY_EFI_PE_MACHINE)
    list(GET TESSALY_EFI_PE_MACHINE 0 From)
    list(GET TESSALY_EFI_PE_MACHINE 1 To)
    add_custom_command(TARGET ${Target} POST_BUILD
      COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/pe-machine.sh $<TARGET_FILE:${Target}> ${From} ${To}
      VERBATIM)
  endif()
endfunction()
