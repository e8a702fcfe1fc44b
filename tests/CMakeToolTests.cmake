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
