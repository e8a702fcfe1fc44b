# Tests of the user-facing scripts, run as a user runs them: scripts/sign.sh
# on a copy of the build's images, cmake --install into a temporary prefix,
# what scripts/run.sh refuses before it builds (label "scripts", no boot),
# scripts/run.sh booting on OVMF (label "firmware"), the links of the README
# and docs/ (label "scripts"), the JSON Schema and the fleet example (label
# "json") and the Debian package (label "package").
if(NOT TARVIK_EFI)
  return()
endif()

find_program(TARVIK_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(TARVIK_PYTHON3 NAMES python3)
if(NOT TARVIK_PYTHON3)
  message(WARNING "python3 not found: no tests of the scripts (scripts/install-deps.sh installs it)")
  return()
endif()

# The README and docs/: every link into the tree reaches a file, and a
# heading of it where it names one.
add_test(NAME scripts.docs-links COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/docs_links_test.py
         --source-dir ${CMAKE_SOURCE_DIR})
set_tests_properties(scripts.docs-links PROPERTIES LABELS scripts TIMEOUT 60)

# Every usage line that the README and docs/ quote is one the tool or the
# images print.
if(TARGET tarvik)
  add_test(NAME scripts.docs-usage-lines COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/docs_usage_test.py
           --source-dir ${CMAKE_SOURCE_DIR} --tool $<TARGET_FILE:tarvik>)
  set_tests_properties(scripts.docs-usage-lines PROPERTIES LABELS scripts TIMEOUT 60)
endif()

# scripts/test.sh's summary counts a test that skipped itself as skipped,
# names it, and keeps its plain form without one.
add_test(NAME scripts.test-summary COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/test_summary_test.py
         --source-dir ${CMAKE_SOURCE_DIR} --build-dir ${CMAKE_BINARY_DIR})
set_tests_properties(scripts.test-summary PROPERTIES LABELS scripts TIMEOUT 120)

# Signing with a passphrase from the environment and from a terminal, and
# every failure: wrong passphrase, a key of another certificate, a missing
# file, sbsign failing half way, sbverify failing at the end, a signal or a
# SIGKILL while signing, a build/signed of another shape; build/signed is
# wholly the old tree or wholly the new one, the key on a pipe only.
add_test(NAME scripts.sign COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/sign_test.py
         --source-dir ${CMAKE_SOURCE_DIR} --build-dir ${CMAKE_BINARY_DIR})
set_tests_properties(scripts.sign PROPERTIES LABELS scripts TIMEOUT 300)

# The GRUB menu script (packaging/grub/20_tarvik) with GRUB's own library and
# stand-ins for grub-probe and grub-mkrelpath: one image or both, quoted
# paths, an empty image, a device GRUB cannot reach.
add_test(NAME scripts.grub-script COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/grub_script_test.py
         --source-dir ${CMAKE_SOURCE_DIR} --build-dir ${CMAKE_BINARY_DIR})
set_tests_properties(scripts.grub-script PROPERTIES LABELS scripts TIMEOUT 60)

# Every script the README and docs/ name exists and carries its execute bit.
add_test(NAME scripts.named-executable COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/named_scripts_test.py
         --source-dir ${CMAKE_SOURCE_DIR})
set_tests_properties(scripts.named-executable PROPERTIES LABELS scripts TIMEOUT 30)

# The application's rooms include one way (catalogue <- report <- views <-
# firmware, Platform below all): no include runs back up.
add_test(NAME scripts.room-includes COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/room_includes_test.py
         --source-dir ${CMAKE_SOURCE_DIR})
set_tests_properties(scripts.room-includes PROPERTIES LABELS scripts TIMEOUT 30)

# The disk image's dates: SOURCE_DATE_EPOCH, in UTC, within FAT's years; its
# volume ID, the order of its files and its partition table.
find_program(MDIR NAMES mdir REQUIRED)
add_test(NAME scripts.boot-disk-dates COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/boot_disk_test.py
         --source-dir ${CMAKE_SOURCE_DIR} --mkfs-fat ${MKFS_FAT} --mmd ${MMD} --mcopy ${MCOPY} --mdir ${MDIR}
         --sfdisk ${SFDISK})
set_tests_properties(scripts.boot-disk-dates PROPERTIES LABELS scripts TIMEOUT 60)

# cmake --install: the Linux tool, the images and the disk image.
if(TARGET tarvik)
  add_test(NAME scripts.install COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/install_test.py
           --build-dir ${CMAKE_BINARY_DIR} --dump ${TARVIK_DUMPS_DIR}/GenuineIntel00406E3_Skylake_CPUID.txt)
  set_tests_properties(scripts.install PROPERTIES LABELS scripts TIMEOUT 120)
endif()

# Everything --json writes, validated against docs/tarvik.schema.json with
# Debian's python3-jsonschema; a broken document must be rejected.
if(TARGET tarvik)
  add_test(NAME json.schema COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/json_schema_test.py
           --source-dir ${CMAKE_SOURCE_DIR} --build-dir ${CMAKE_BINARY_DIR})
  set_tests_properties(json.schema PROPERTIES LABELS json TIMEOUT 120)
endif()

# docs/fleet.md run as it stands on tests/dumps: the reports into SQLite,
# each query's answer checked.
find_program(TARVIK_SQLITE3 NAMES sqlite3)
if(TARGET tarvik AND TARVIK_SQLITE3)
  add_test(NAME fleet.example COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/fleet_test.py
           --source-dir ${CMAKE_SOURCE_DIR} --build-dir ${CMAKE_BINARY_DIR})
  set_tests_properties(fleet.example PROPERTIES LABELS json TIMEOUT 120)
endif()

# The Debian package (scripts/package.sh), extracted with dpkg -x: its files,
# the tool it holds, the man page, the completion, the GRUB script, lintian.
# The package takes the statically linked tool, which the sanitizer and fuzz
# builds do not make.
find_program(TARVIK_DPKG_DEB NAMES dpkg-deb)
if(TARGET tarvik AND TARVIK_DPKG_DEB AND NOT TARVIK_SANITIZE AND NOT TARVIK_FUZZ)
  add_test(NAME package.deb COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/package_test.py
           --source-dir ${CMAKE_SOURCE_DIR} --build-dir ${CMAKE_BINARY_DIR})
  set_tests_properties(package.deb PROPERTIES LABELS package TIMEOUT 300)
endif()

find_program(TARVIK_QEMU NAMES qemu-system-x86_64)
if(TARVIK_QEMU)
  set(RUN_TEST ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/run_test.py
      --source-dir ${CMAKE_SOURCE_DIR} --build-dir ${CMAKE_BINARY_DIR})
  add_test(NAME scripts.run-refusals COMMAND ${RUN_TEST} RefusalTest)
  set_tests_properties(scripts.run-refusals PROPERTIES LABELS scripts TIMEOUT 300)
  # Its boots run one after the other (each run.sh keeps its files in
  # build/run/). run.sh builds into this build folder before it boots, so
  # each test runs alone: a build that relinked the tool or an image, or
  # rewrote tarvik.img, would do so under the other tests reading them.
  # One ctest test per case of BootTest (read from run_test.py), so that
  # ctest shows each case's boots as they end.
  file(READ ${CMAKE_CURRENT_SOURCE_DIR}/scripts/run_test.py RUN_TEST_SOURCE)
  string(FIND "${RUN_TEST_SOURCE}" "\nclass BootTest(" BOOT_TEST_AT)
  string(SUBSTRING "${RUN_TEST_SOURCE}" ${BOOT_TEST_AT} -1 BOOT_TEST_SOURCE)
  string(REGEX MATCHALL "\n    def test_[a-z0-9_]+" BOOT_CASES "${BOOT_TEST_SOURCE}")
  if(NOT BOOT_CASES)
    message(FATAL_ERROR "no test_ cases of BootTest in tests/scripts/run_test.py")
  endif()
  foreach(CASE ${BOOT_CASES})
    string(REGEX REPLACE "^\n    def test_" "" CASE "${CASE}")
    string(REPLACE "_" "-" SHORT "${CASE}")
    add_test(NAME firmware.run-sh.${SHORT} COMMAND ${RUN_TEST} BootTest.test_${CASE})
    set_tests_properties(firmware.run-sh.${SHORT} PROPERTIES LABELS firmware TIMEOUT 600 RUN_SERIAL TRUE)
  endforeach()
endif()
