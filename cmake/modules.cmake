# One static library per source folder, with its unit tests beside it in the
# mirrored tests/ folder.  A folder's own CMakeLists.txt calls add_module().
#
#   add_module(<target>
#              [SOURCES <files>]  (default: the folder's sources, see below)
#              [TESTS <files>]    (default: the folder's tests, see below)
#              [DEPS <targets/libraries the module links>]
#              [TEST_DEPS <extra libraries for the tests>]
#              [TEST_ENV <NAME=value ...>]
#              [ONE_PROCESS_SUITES <gtest suites>]
#              [SERIAL_SUITES <gtest suites>])
#
# Sources: every *.cc / *.c in the calling folder that is not a test, bench,
# fuzz or lazy module file.  Tests: <root>/tests/<folder relative to <root>/src>/*_test.cc,
# linked into <target>_test (with the libraries in MODULE_TEST_LINKED) and
# registered with CTest, one CTest test per gtest test.  A suite named in
# ONE_PROCESS_SUITES shares a costly fixture (models loaded once in
# SetUpTestSuite): it is one CTest test, all its tests in one process, so the
# fixture is loaded once per run instead of once per test.  A suite named in
# SERIAL_SUITES starts many processes at once: it is one CTest test as well,
# labelled "heavy" and run with no other test beside it, so that a loaded
# machine does not starve its processes of the time they wait for one another.
# MODULE_ROOT must be set by the program's CMakeLists (pruv/ or ombry/).
#
# Declared dependencies: a program that sets MODULE_CHECK_INCLUDES to ON
# before its folders are added gets a build step per module (and per test
# target) that fails when a file includes a header of a module that is
# neither the module itself nor one of its DEPS (for the tests also
# TEST_DEPS); see check_includes.cmake.  A module is a folder below
# <root>/src holding a CMakeLists.txt, its headers included as
# "<folder>/<name>.h".
set(_MODULES_DIR ${CMAKE_CURRENT_LIST_DIR})

function(add_module target)
  cmake_parse_arguments(M "" "" "SOURCES;TESTS;DEPS;TEST_DEPS;TEST_ENV;ONE_PROCESS_SUITES;SERIAL_SUITES" ${ARGN})
  if(M_SOURCES)
    set(srcs ${M_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    list(FILTER srcs EXCLUDE REGEX "(_test|_bench|_fuzz|_module)\\.cc$")
  endif()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${MODULE_ROOT}/src)
    target_link_libraries(${target} PUBLIC ${M_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${MODULE_ROOT}/src)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()

  if(M_TESTS)
    set(tests ${M_TESTS})
  else()
    file(RELATIVE_PATH rel ${MODULE_ROOT}/src ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB tests CONFIGURE_DEPENDS ${MODULE_ROOT}/tests/${rel}/*_test.cc)
  endif()
  if(MODULE_CHECK_INCLUDES)
    file(RELATIVE_PATH folder ${MODULE_ROOT}/src ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(TARGET ${target} PROPERTY MODULE_FOLDER ${folder})
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    _module_check_includes(${target} "${M_DEPS}" ${srcs} ${headers})
  endif()

  if(tests)
    add_executable(${target}_test ${tests})
    if(MODULE_CHECK_INCLUDES)
      _module_check_includes(${target}_test "${target};${M_DEPS};${M_TEST_DEPS}" ${tests})
    endif()
    target_include_directories(${target}_test PRIVATE ${MODULE_ROOT}/tests)
    target_link_libraries(${target}_test PRIVATE ${target} ${M_TEST_DEPS} ${MODULE_TEST_LINKED}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target}_test PRIVATE
        TEST_SOURCE_DIR="${MODULE_ROOT}/tests"
        TEST_DATA_DIR="${MODULE_ROOT}/data"
        ORT_TEST_LIBRARY="${ORT_TEST_LIBRARY}")
    # Tests named DISABLED_Child* only run inside a child process that a test
    # starts; they are not registered with CTest.
    set(not_discovered "*.DISABLED_Child*")
    foreach(suite ${M_ONE_PROCESS_SUITES} ${M_SERIAL_SUITES})
      string(APPEND not_discovered ":${suite}.*")
      add_test(NAME ${suite} COMMAND ${target}_test --gtest_filter=${suite}.*
               WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      # A suite in one process runs all its cases in turn: its limit only
      # catches a hang, with room for a loaded two-core machine under ASan.
      set_tests_properties(${suite} PROPERTIES ENVIRONMENT "${M_TEST_ENV}" TIMEOUT 2400 LABELS one_process)
    endforeach()
    foreach(suite ${M_SERIAL_SUITES})
      set_tests_properties(${suite} PROPERTIES LABELS heavy RUN_SERIAL TRUE)
    endforeach()
    gtest_discover_tests(${target}_test
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DISCOVERY_TIMEOUT 120
        TEST_FILTER "-${not_discovered}"
        PROPERTIES ENVIRONMENT "${M_TEST_ENV}" TIMEOUT 600)
  endif()
endfunction()

# The include check of one target: the folder of the calling CMakeLists is
# the module's own; DEPS are resolved to their folders once every target
# exists (at the end of configuration).  A dependency written FOLDER:<folder>
# allows that module folder without a target (sources compiled in directly).
function(_module_check_includes target deps)
  file(RELATIVE_PATH folder ${MODULE_ROOT}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set(files "")
  foreach(f ${ARGN})
    get_filename_component(f ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${f} generated)
    if(NOT generated)
      list(APPEND files ${f})
    endif()
  endforeach()
  set(args ${CMAKE_CURRENT_BINARY_DIR}/${target}.includes.cmake)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.includes.ok)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DARGS=${args} -P ${_MODULES_DIR}/check_includes.cmake
    DEPENDS ${files} ${args} ${_MODULES_DIR}/check_includes.cmake
    COMMENT "Checking the module dependencies of ${target}"
    VERBATIM)
  add_custom_target(check_includes_${target} DEPENDS ${stamp})
  add_dependencies(${target} check_includes_${target})
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
      CALL _module_write_include_args [[${args}]] [[${stamp}]] [[${target}]] [[${MODULE_ROOT}]]
      [[${folder}]] [[${deps}]] [[${files}]])")
endfunction()

function(_module_write_include_args args stamp target root folder deps files)
  set(allowed ${folder})
  foreach(dep ${deps})
    if(dep MATCHES "^FOLDER:(.*)$")
      list(APPEND allowed ${CMAKE_MATCH_1})
    elseif(TARGET ${dep})
      get_target_property(dep_folder ${dep} MODULE_FOLDER)
      if(dep_folder)
        list(APPEND allowed ${dep_folder})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  file(GLOB_RECURSE lists RELATIVE ${root}/src ${root}/src/*/CMakeLists.txt)
  set(folders "")
  foreach(l ${lists})
    get_filename_component(d ${l} DIRECTORY)
    list(APPEND folders ${d})
  endforeach()
  file(CONFIGURE OUTPUT ${args} CONTENT "set(SRC_ROOT [[${root}/src]])
set(FOLDERS [[${folders}]])
set(ALLOWED [[${allowed}]])
set(FILES [[${files}]])
set(TARGET [[${target}]])
set(STAMP [[${stamp}]])
" @ONLY)
endfunction()

# A module that the program opens on first use (see src/platform/lazy_load.h):
#
#   add_lazy_module(<name> SOURCES <files> DEPS <libraries>)
#
# builds the shared library libpruv_<name>.so into LAZY_MODULE_DIR (the
# executable's folder) and the object library pruv_<name>_linked, which unit
# tests, benchmarks and fuzz targets link in instead.  The module's sources
# end in "_module.cc", which add_module() leaves out of its folder's library.
# The global property LAZY_MODULES lists the shared libraries.  For the
# end-to-end tests, pruv_<name>_other_build (not built by default) is the same
# module built with other optimisation into LAZY_MODULE_DIR/other_build: a
# working module that is not the one this build's pruv knows.
function(add_lazy_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(pruv_${name} SHARED ${M_SOURCES})
  target_include_directories(pruv_${name} PRIVATE ${MODULE_ROOT}/src)
  target_link_libraries(pruv_${name} PRIVATE ${M_DEPS})
  target_link_options(pruv_${name} PRIVATE -Wl,--as-needed)
  set_target_properties(pruv_${name} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${LAZY_MODULE_DIR}
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
  set_property(GLOBAL APPEND PROPERTY LAZY_MODULES pruv_${name})

  add_library(pruv_${name}_other_build SHARED EXCLUDE_FROM_ALL ${M_SOURCES})
  target_include_directories(pruv_${name}_other_build PRIVATE ${MODULE_ROOT}/src)
  target_link_libraries(pruv_${name}_other_build PRIVATE ${M_DEPS})
  target_compile_options(pruv_${name}_other_build PRIVATE -O1)
  set_target_properties(pruv_${name}_other_build PROPERTIES
      OUTPUT_NAME pruv_${name}
      LIBRARY_OUTPUT_DIRECTORY ${LAZY_MODULE_DIR}/other_build
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)

  add_library(pruv_${name}_linked OBJECT ${M_SOURCES})
  target_include_directories(pruv_${name}_linked PUBLIC ${MODULE_ROOT}/src)
  target_compile_definitions(pruv_${name}_linked PRIVATE PRUV_MODULE_LINKED)
  target_link_libraries(pruv_${name}_linked PUBLIC ${M_DEPS} pruv_platform)
  # A module's sources see their own folder and the module loader only.
  if(MODULE_CHECK_INCLUDES)
    _module_check_includes(pruv_${name}_linked pruv_platform ${M_SOURCES})
    add_dependencies(pruv_${name} check_includes_pruv_${name}_linked)
  endif()
endfunction()
