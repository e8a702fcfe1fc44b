# The command-line tool's tests run the built program itself, so they need
# its path and must be built after it.
if(TARGET tarvik AND TARGET ToolTest)
  add_dependencies(ToolTest tarvik)
  target_compile_definitions(ToolTest PRIVATE TARVIK_TOOL="$<TARGET_FILE:tarvik>")
endif()
