# After the images and the disk image: SHA256SUMS, one "<sha256>  <path>"
# line for each image (every edition of each architecture), the images'
# manuals for the UEFI shell and the disk
# image, with paths relative to the build folder, so that
# `sha256sum -c SHA256SUMS` there checks a build (or a download) against a
# published list. The build is reproducible, so the list is too. Installed
# beside them in share/tarvik/, which keeps the same layout.
get_property(CHECKSUMMED GLOBAL PROPERTY TARVIK_EFI_IMAGES)
list(APPEND CHECKSUMMED ${SHELL_MANUALS} ${BOOT_DISK})
set(CHECKSUMS ${CMAKE_BINARY_DIR}/SHA256SUMS)
set(CHECKSUMS_WRITER ${CMAKE_CURRENT_LIST_DIR}/WriteChecksums.cmake)
add_custom_command(OUTPUT ${CHECKSUMS}
  COMMAND ${CMAKE_COMMAND} -DBASE=${CMAKE_BINARY_DIR} "-DFILES=${CHECKSUMMED}" -DOUTPUT=${CHECKSUMS}
          -P ${CHECKSUMS_WRITER}
  DEPENDS ${CHECKSUMMED} ${CHECKSUMS_WRITER}
  COMMENT "Writing SHA256SUMS" VERBATIM)
add_custom_target(checksums ALL DEPENDS ${CHECKSUMS})
add_dependencies(checksums boot_disk efi_X64 efi_IA32 shell_manuals)
add_dependencies(images checksums)
install(FILES ${CHECKSUMS} DESTINATION share/tarvik)
