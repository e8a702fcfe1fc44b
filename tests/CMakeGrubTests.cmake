# The package's GRUB menu entries booted on OVMF (tests/firmware/grub_check.py,
# label "firmware"): Debian's GRUB made with grub-mkstandalone, its grub.cfg
# the entries packaging/grub/20_tarvik prints, the images on an ext4 /boot.
# One boot each: the first entry on X64, the second on X64 and IA32.
if(NOT TARVIK_EFI)
  return()
endif()
find_program(TARVIK_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(TARVIK_PYTHON3 NAMES python3)
find_program(TARVIK_QEMU NAMES qemu-system-x86_64)
find_program(TARVIK_GRUB_MKSTANDALONE NAMES grub-mkstandalone)
find_program(TARVIK_MKFS_EXT4 NAMES mkfs.ext4 PATHS /usr/sbin /sbin)
find_program(TARVIK_SFDISK NAMES sfdisk PATHS /usr/sbin /sbin)
if(NOT TARVIK_PYTHON3 OR NOT TARVIK_QEMU OR NOT TARVIK_GRUB_MKSTANDALONE OR NOT TARVIK_MKFS_EXT4 OR NOT TARVIK_SFDISK)
  message(WARNING "python3, QEMU, grub-mkstandalone, mkfs.ext4 or sfdisk not found: no GRUB boot tests "
                  "(scripts/install-deps.sh installs them)")
  return()
endif()

foreach(CASE x64-report:X64:0 x64-all:X64:1 ia32-all:IA32:1)
  string(REPLACE ":" ";" PARTS ${CASE})
  list(GET PARTS 0 NAME)
  list(GET PARTS 1 ARCH)
  list(GET PARTS 2 ENTRY)
  add_test(NAME firmware.grub-${NAME}
           COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/firmware/grub_check.py
                   --source-dir ${CMAKE_SOURCE_DIR} --build-dir ${CMAKE_BINARY_DIR} --arch ${ARCH} --entry ${ENTRY}
                   --log-dir ${CMAKE_BINARY_DIR}/firmware-logs/grub-${NAME} --timeout 150)
  set_tests_properties(firmware.grub-${NAME} PROPERTIES LABELS firmware TIMEOUT 200)
endforeach()
