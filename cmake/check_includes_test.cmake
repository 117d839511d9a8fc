# Runs check_includes.cmake on a small tree of three modules (a, b and the
# nested c/d) and checks that it passes an include of a declared module and
# fails on one that is not declared.
#   cmake -DWORK_DIR=<scratch folder> -P check_includes_test.cmake
cmake_minimum_required(VERSION 3.25)
set(src ${WORK_DIR}/src)
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${src}/a/a.h "#pragma once\n")
file(WRITE ${src}/c/d/d.h "#pragma once\n")
file(WRITE ${src}/b/b.cc "#include \"b/b.h\"\n\n#include <vector>\n  #  include \"a/a.h\"\n#include \"c/d/d.h\"  // d\n")
file(WRITE ${src}/b/b.h "#pragma once\n#include \"gen/made.h\"\n")

function(run_check allowed expect_ok)
  file(WRITE ${WORK_DIR}/args.cmake "set(SRC_ROOT [[${src}]])
set(FOLDERS [[a;b;c/d]])
set(ALLOWED [[${allowed}]])
set(FILES [[${src}/b/b.cc;${src}/b/b.h]])
set(TARGET b)
set(STAMP [[${WORK_DIR}/ok]])
")
  file(REMOVE ${WORK_DIR}/ok)
  execute_process(COMMAND ${CMAKE_COMMAND} -DARGS=${WORK_DIR}/args.cmake
                          -P ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_ok AND (NOT rc EQUAL 0 OR NOT EXISTS ${WORK_DIR}/ok))
    message(FATAL_ERROR "declared [${allowed}] was refused: ${err}")
  endif()
  if(NOT expect_ok)
    if(rc EQUAL 0 OR EXISTS ${WORK_DIR}/ok)
      message(FATAL_ERROR "declared [${allowed}] passed an undeclared include")
    endif()
    string(FIND "${err}" "\"c/d/d.h\" belongs to module folder 'c/d'" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the failure does not name the include and its module: ${err}")
    endif()
  endif()
endfunction()

run_check("b;a;c/d" TRUE)
run_check("b;a" FALSE)
file(REMOVE_RECURSE ${WORK_DIR})
