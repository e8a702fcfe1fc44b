# After linking: the bootable disk image tarvik.img, an MBR disk whose one
# partition (type 0xEF, at 1 MiB) is a FAT volume holding
#   EFI/BOOT/BOOTX64.EFI, EFI/BOOT/BOOTIA32.EFI  the boot stick edition, at the
#                                                removable-media boot paths
#   tarvik.efi (X64), tarvik-ia32.efi (IA32)     to start from a UEFI shell
#   tarvik.man, tarvik-ia32.man                  their manuals for the shell's
#                                                help and -?
# written by cmake/WriteBootDisk.cmake, its times from the build's point in
# time (cmake/SourceDateEpoch.cmake). Included from the top-level
# CMakeLists.txt once the images are defined.
find_program(MKFS_FAT NAMES mkfs.fat mkfs.vfat PATHS /usr/sbin /sbin REQUIRED)
find_program(MCOPY NAMES mcopy REQUIRED)
find_program(MMD NAMES mmd REQUIRED)
find_program(SFDISK NAMES sfdisk PATHS /usr/sbin /sbin REQUIRED)
find_program(GIT NAMES git)

# The build's point in time, looked up on every build and rewritten only
# when it changes, so that a new commit re-dates the disk image.
set(SOURCE_DATE_EPOCH_FILE ${CMAKE_BINARY_DIR}/source-date-epoch)
add_custom_target(source_date_epoch
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${SOURCE_DATE_EPOCH_FILE}
          -DGIT=${GIT} -P ${CMAKE_SOURCE_DIR}/cmake/SourceDateEpoch.cmake
  BYPRODUCTS ${SOURCE_DATE_EPOCH_FILE} VERBATIM)

# The UEFI shell answers `tarvik.efi -?` itself, and `help tarvik`, from
# the manual beside the image (named after it, in UCS-2): written from what
# the images' -? prints (the tool's --image-help), one beside each image.
set(SHELL_MANUALS ${CMAKE_BINARY_DIR}/X64/tarvik.man ${CMAKE_BINARY_DIR}/IA32/tarvik.man)
set(MAN_PAGE_GENERATOR ${CMAKE_SOURCE_DIR}/scripts/generate_man_page.py)
set(MAN_PAGE_TEMPLATE ${CMAKE_SOURCE_DIR}/packaging/tarvik.1.in)
add_custom_command(OUTPUT ${SHELL_MANUALS}
  COMMAND ${TARVIK_PYTHON3} ${MAN_PAGE_GENERATOR} --uefi-shell ${MAN_PAGE_TEMPLATE} $<TARGET_FILE:tarvik>
          ${SHELL_MANUALS}
  DEPENDS tarvik ${MAN_PAGE_GENERATOR} ${MAN_PAGE_TEMPLATE}
  COMMENT "Writing the images' manuals for the UEFI shell (tarvik.man)" VERBATIM)
add_custom_target(shell_manuals ALL DEPENDS ${SHELL_MANUALS})
add_dependencies(images shell_manuals)
install(FILES ${CMAKE_BINARY_DIR}/X64/tarvik.man DESTINATION share/tarvik/X64)
install(FILES ${CMAKE_BINARY_DIR}/IA32/tarvik.man DESTINATION share/tarvik/IA32)

# DEST=SRC, in the order they are written to the volume.
set(BOOT_DISK_FILES
  EFI/BOOT/BOOTX64.EFI=${CMAKE_BINARY_DIR}/X64/tarvik-stick.efi
  EFI/BOOT/BOOTIA32.EFI=${CMAKE_BINARY_DIR}/IA32/tarvik-stick.efi
  tarvik.efi=${CMAKE_BINARY_DIR}/X64/tarvik.efi
  tarvik-ia32.efi=${CMAKE_BINARY_DIR}/IA32/tarvik.efi
  tarvik.man=${CMAKE_BINARY_DIR}/X64/tarvik.man
  tarvik-ia32.man=${CMAKE_BINARY_DIR}/IA32/tarvik.man)
set(BOOT_DISK_SOURCES ${SHELL_MANUALS})
foreach(ENTRY ${BOOT_DISK_FILES})
  string(REGEX REPLACE "^[^=]+=" "" SRC "${ENTRY}")
  if(SRC MATCHES "[.]efi$")
    list(APPEND BOOT_DISK_SOURCES ${SRC} ${SRC}.checked)
  endif()
endforeach()
list(REMOVE_DUPLICATES BOOT_DISK_SOURCES)

set(BOOT_DISK ${CMAKE_BINARY_DIR}/tarvik.img)
set(BOOT_DISK_WRITER ${CMAKE_CURRENT_LIST_DIR}/WriteBootDisk.cmake)
# A volume of 2 MiB: FAT12, room to spare for the images; 3 MiB in all.
add_custom_command(OUTPUT ${BOOT_DISK}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${BOOT_DISK} -DSIZE_KIB=2048 -DLABEL=TARVIK
          -DEPOCH_FILE=${SOURCE_DATE_EPOCH_FILE} "-DFILES=${BOOT_DISK_FILES}"
          -DMKFS_FAT=${MKFS_FAT} -DMMD=${MMD} -DMCOPY=${MCOPY} -DSFDISK=${SFDISK} -P ${BOOT_DISK_WRITER}
  DEPENDS ${BOOT_DISK_SOURCES} ${SOURCE_DATE_EPOCH_FILE} ${BOOT_DISK_WRITER}
  COMMENT "Writing the bootable disk image tarvik.img" VERBATIM)
add_custom_target(boot_disk ALL DEPENDS ${BOOT_DISK})
add_dependencies(boot_disk source_date_epoch efi_X64 efi_IA32 shell_manuals)
add_dependencies(images boot_disk)
install(FILES ${BOOT_DISK} DESTINATION share/tarvik)
