# The command-line tool's tests run the built program itself, so they need
# its path and must be built after it.
if(TARGET tarvik AND TARGET ToolTest)
  add_dependencies(ToolTest tarvik)
  target_compile_definitions(ToolTest PRIVATE TARVIK_TOOL="$<TARGET_FILE:tarvik>")
endif()

# The tool starts in little more time than any process: statically linked
# (outside the sanitizer builds), and without the C++ streams, whose locale
# machinery doubles its code and adds page faults to every run.
if(TARGET tarvik AND NOT TARVIK_SANITIZE AND NOT TARVIK_FUZZ)
  find_program(NM NAMES nm llvm-nm llvm-nm-14)
  if(NM)
    add_test(NAME tool.static-without-streams
             COMMAND sh -c "file -b \"$1\" | grep -q 'statically linked' && ! \"$2\" \"$1\" | grep -q _ZNSt8ios_base"
                     sh $<TARGET_FILE:tarvik> ${NM})
    set_tests_properties(tool.static-without-streams PROPERTIES LABELS host)
  endif()
endif()

# The live processor's x86-64 level against glibc's loader, v2 to v4 (skipped
# without an x86-64 loader, or where the check has an xsave finding: the
# loader also asks what the operating system enabled).
find_program(TARVIK_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(TARVIK_PYTHON3 NAMES python3)
if(TARGET tarvik AND TARVIK_PYTHON3)
  add_test(NAME tool.check-level-against-glibc
           COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/level_against_glibc.py $<TARGET_FILE:tarvik>)
  set_tests_properties(tool.check-level-against-glibc PROPERTIES LABELS host SKIP_RETURN_CODE 77 TIMEOUT 60)
  # --check --all --json against a second reading of the rules, on every
  # dump and on copies of one mutated to break each rule.
  add_test(NAME tool.check-against-the-rules
           COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/check_oracle_test.py $<TARGET_FILE:tarvik>
                   ${CMAKE_SOURCE_DIR}/third_party/cpuid-checks
                   ${CMAKE_SOURCE_DIR}/third_party/x86-cpuid-db/cpuid-fields.csv ${TARVIK_DUMPS_DIR})
  set_tests_properties(tool.check-against-the-rules PROPERTIES LABELS host TIMEOUT 120)
endif()

# --hwloc drawn by the real lstopo (hwloc-nox): this machine, the hybrid
# dump, every dump here and in the project's shared collection beside the
# checkout; skipped where lstopo is not installed.
if(TARGET tarvik AND TARVIK_PYTHON3)
  add_test(NAME tool.hwloc-export-against-lstopo
           COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/hwloc_export_test.py $<TARGET_FILE:tarvik>
                   ${TARVIK_DUMPS_DIR} ${CMAKE_SOURCE_DIR}/../shared/dumps)
  set_tests_properties(tool.hwloc-export-against-lstopo PROPERTIES LABELS host SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
