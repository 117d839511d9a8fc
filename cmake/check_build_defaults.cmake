# Configures a Release build with the defaults a user gets and checks that warnings
# do not stop it: -Werror appears only when WARNINGS_AS_ERRORS is turned on.
# The second configuration reuses the first one's folder, so the compiler checks
# run once.
#   cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -P check_build_defaults.cmake
file(REMOVE_RECURSE ${WORK_DIR})
set(dir ${WORK_DIR}/defaults)
foreach(mode OFF ON)
  set(args -S ${SOURCE_DIR} -B ${dir})
  if(mode STREQUAL "OFF")
    list(APPEND args -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
  else()
    list(APPEND args -DWARNINGS_AS_ERRORS=ON)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure (${mode}) failed: ${err}")
  endif()
  file(READ ${dir}/compile_commands.json commands)
  string(FIND "${commands}" "-Werror" at)
  if(mode STREQUAL "OFF" AND NOT at EQUAL -1)
    message(FATAL_ERROR "a default Release build compiles with -Werror")
  endif()
  if(mode STREQUAL "ON" AND at EQUAL -1)
    message(FATAL_ERROR "WARNINGS_AS_ERRORS=ON does not add -Werror")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
