# The generator of the further leaves' field tables, on small tables of its
# own and on the repository's table.
add_test(NAME generator.further-leaves
         COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/generate_further_leaves_test.py)
set_tests_properties(generator.further-leaves PROPERTIES LABELS host)

# The generator of the check's rule tables, likewise.
add_test(NAME generator.check-rules COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/generate_check_rules_test.py)
set_tests_properties(generator.check-rules PROPERTIES LABELS host)

# The generator of the speculation section's tables, likewise.
add_test(NAME generator.speculation-rules
         COMMAND ${TARVIK_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/generate_speculation_rules_test.py)
set_tests_properties(generator.speculation-rules PROPERTIES LABELS host)
