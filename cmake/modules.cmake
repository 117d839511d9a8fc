# One static library per source folder, with its unit tests beside it in the
# mirrored tests/ folder.  A folder's own CMakeLists.txt calls add_module().
#
#   add_module(<target>
#              [SOURCES <files>]  (default: the folder's sources, see below)
#              [TESTS <files>]    (default: the folder's tests, see below)
#              [DEPS <targets/libraries the module links>]
#              [TEST_DEPS <extra libraries for the tests>]
#              [TEST_ENV <NAME=value ...>])
#
# Sources: every *.cc / *.c in the calling folder that is not a test, bench,
# fuzz or lazy module file.  Tests: <root>/tests/<folder relative to <root>/src>/*_test.cc,
# linked into <target>_test (with the libraries in MODULE_TEST_LINKED) and
# registered with CTest.
# MODULE_ROOT must be set by the program's CMakeLists (pruv/ or ombry/).
function(add_module target)
  cmake_parse_arguments(M "" "" "SOURCES;TESTS;DEPS;TEST_DEPS;TEST_ENV" ${ARGN})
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
  if(tests)
    add_executable(${target}_test ${tests})
    target_include_directories(${target}_test PRIVATE ${MODULE_ROOT}/tests)
    target_link_libraries(${target}_test PRIVATE ${target} ${M_TEST_DEPS} ${MODULE_TEST_LINKED}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target}_test PRIVATE
        TEST_SOURCE_DIR="${MODULE_ROOT}/tests"
        TEST_DATA_DIR="${MODULE_ROOT}/data"
        ORT_TEST_LIBRARY="${ORT_TEST_LIBRARY}")
    gtest_discover_tests(${target}_test
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DISCOVERY_TIMEOUT 120
        PROPERTIES ENVIRONMENT "${M_TEST_ENV}" TIMEOUT 600)
  endif()
endfunction()

# A module that the program opens on first use (see src/platform/lazy_load.h):
#
#   add_lazy_module(<name> SOURCES <files> DEPS <libraries>)
#
# builds the shared library libpruv_<name>.so into LAZY_MODULE_DIR (the
# executable's folder) and the object library pruv_<name>_linked, which unit
# tests, benchmarks and fuzz targets link in instead.  The module's sources
# end in "_module.cc", which add_module() leaves out of its folder's library.
# The global property LAZY_MODULES lists the shared libraries.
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

  add_library(pruv_${name}_linked OBJECT ${M_SOURCES})
  target_include_directories(pruv_${name}_linked PUBLIC ${MODULE_ROOT}/src)
  target_compile_definitions(pruv_${name}_linked PRIVATE PRUV_MODULE_LINKED)
  target_link_libraries(pruv_${name}_linked PUBLIC ${M_DEPS} pruv_platform)
endfunction()
