# End-to-end tests that run a built program.
include_guard(GLOBAL)

# tests_run_program(<test target> <program target> <macro>)
# Once the whole tree is configured (the program's own folder may come later),
# defines <macro> in <test target> as the path of the built <program target>
# and makes the tests depend on it.  Nothing happens when <test target> is not
# built, nor when the program is not.
function(tests_run_program test_target program macro)
  if(TARGET ${test_target})
    # The deferred call reads its arguments when it runs: expand them now.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
        CALL tests_run_program_now [[${test_target}]] [[${program}]] [[${macro}]])")
  endif()
endfunction()

function(tests_run_program_now test_target program macro)
  if(TARGET ${program})
    target_compile_definitions(${test_target} PRIVATE ${macro}="$<TARGET_FILE:${program}>")
    add_dependencies(${test_target} ${program})
  endif()
endfunction()
