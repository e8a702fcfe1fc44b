# After linking: check both images, then write the bootable disk image
# tarvik.img, a FAT volume (no partition table, as on removable media) holding
#   EFI/BOOT/BOOTX64.EFI, EFI/BOOT/BOOTIA32.EFI  the removable-media boot paths
#   tarvik.efi (X64), tarvik-ia32.efi (IA32)     to start from a UEFI shell
# Included from the top-level CMakeLists.txt once both images are defined.
find_program(OBJDUMP NAMES objdump llvm-objdump llvm-objdump-14 REQUIRED)
find_program(FILE_COMMAND NAMES file REQUIRED)
find_program(MKFS_FAT NAMES mkfs.fat mkfs.vfat PATHS /usr/sbin /sbin REQUIRED)
find_program(MCOPY NAMES mcopy REQUIRED)
find_program(MMD NAMES mmd REQUIRED)

set(EFI_IMAGE_CHECK ${CMAKE_CURRENT_LIST_DIR}/CheckEfiImage.cmake)
set(EFI_CHECK_STAMPS)
foreach(ARCH X64 IA32)
  set(IMAGE ${CMAKE_BINARY_DIR}/${ARCH}/tarvik.efi)
  set(STAMP ${CMAKE_BINARY_DIR}/${ARCH}/tarvik.efi.checked)
  add_custom_command(OUTPUT ${STAMP}
    COMMAND ${CMAKE_COMMAND} -DIMAGE=${IMAGE} -DARCH=${ARCH} -DOBJDUMP=${OBJDUMP}
            -DFILE_COMMAND=${FILE_COMMAND} -P ${EFI_IMAGE_CHECK}
    COMMAND ${CMAKE_COMMAND} -E touch ${STAMP}
    DEPENDS ${IMAGE} ${EFI_IMAGE_CHECK}
    COMMENT "Checking ${ARCH}/tarvik.efi (PE type, subsystem, relocations)" VERBATIM)
  list(APPEND EFI_CHECK_STAMPS ${STAMP})
endforeach()

set(BOOT_DISK ${CMAKE_BINARY_DIR}/tarvik.img)
set(BOOT_DISK_TMP ${CMAKE_BINARY_DIR}/tarvik.img.tmp)
set(MTOOLS ${CMAKE_COMMAND} -E env MTOOLS_SKIP_CHECK=1)
# 2 MiB: FAT12, room to spare for both images. Written to a temporary name
# first so that a failed step never leaves a half-filled tarvik.img behind.
add_custom_command(OUTPUT ${BOOT_DISK}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${BOOT_DISK_TMP}
  COMMAND ${MKFS_FAT} -C -n TARVIK ${BOOT_DISK_TMP} 2048
  COMMAND ${MTOOLS} ${MMD} -i ${BOOT_DISK_TMP} ::/EFI ::/EFI/BOOT
  COMMAND ${MTOOLS} ${MCOPY} -i ${BOOT_DISK_TMP} ${CMAKE_BINARY_DIR}/X64/tarvik.efi ::/EFI/BOOT/BOOTX64.EFI
  COMMAND ${MTOOLS} ${MCOPY} -i ${BOOT_DISK_TMP} ${CMAKE_BINARY_DIR}/IA32/tarvik.efi ::/EFI/BOOT/BOOTIA32.EFI
  COMMAND ${MTOOLS} ${MCOPY} -i ${BOOT_DISK_TMP} ${CMAKE_BINARY_DIR}/X64/tarvik.efi ::/tarvik.efi
  COMMAND ${MTOOLS} ${MCOPY} -i ${BOOT_DISK_TMP} ${CMAKE_BINARY_DIR}/IA32/tarvik.efi ::/tarvik-ia32.efi
  COMMAND ${CMAKE_COMMAND} -E rename ${BOOT_DISK_TMP} ${BOOT_DISK}
  DEPENDS ${EFI_CHECK_STAMPS} ${CMAKE_BINARY_DIR}/X64/tarvik.efi ${CMAKE_BINARY_DIR}/IA32/tarvik.efi
  COMMENT "Writing the bootable disk image tarvik.img" VERBATIM)
add_custom_target(boot_disk ALL DEPENDS ${BOOT_DISK})
add_dependencies(boot_disk efi_X64 efi_IA32)
