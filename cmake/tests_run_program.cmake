# End-to-end tests that run a built program.
include_guard(GLOBAL)

# tests_run_program(<test target> <program target> <macro>)
# Defines <macro> in <test target> as the path of the built <program target>
# (which may be defined in a later folder) and makes the tests depend on it.
function(tests_run_program test_target program macro)
  target_compile_definitions(${test_target} PRIVATE ${macro}="$<TARGET_FILE:${program}>")
  add_dependencies(${test_target} ${program})
endfunction()
