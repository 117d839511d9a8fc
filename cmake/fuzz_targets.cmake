# Fuzz targets: one executable per <name>_fuzz.cc of a program's fuzz/ folder,
# named <program>_fuzz_<name>, its seed corpus in fuzz/corpus/<name>.
#
#   add_fuzz_target(<name> DEPS <libraries...> [SOURCES <files...>])
#
# DEPS are the libraries the target links; SOURCES are program sources
# (relative to MODULE_ROOT) compiled into the target itself, so that libFuzzer
# sees the coverage of a decoder without instrumenting the libraries around
# it.  FUZZ_PROGRAM names the program (pruv, ombry); the libraries in
# MODULE_TEST_LINKED are linked in as into the unit tests.
#
# Two ways to build them:
#   - normally (FUZZ_WITH_LIBFUZZER off): with fuzz/replay_main.cc, which runs
#     the target once on each file of its seed corpus, registered with CTest as
#     Fuzz.replay_<program>_<name>; in the ASan+UBSan build the replays run sanitized.
#   - with FUZZ_WITH_LIBFUZZER on (scripts/fuzz): as libFuzzer programs.  With
#     clang they use -fsanitize=fuzzer.  With g++ they are linked against
#     clang's libFuzzer runtime and guided by -fsanitize-coverage=trace-cmp
#     (scripts/fuzz also applies it to the libraries under test), with
#     fuzz/gcc_coverage_shim.cc compiled in; without that runtime the targets
#     are skipped with a warning.
include_guard(GLOBAL)

set(_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR}/fuzz)

# The compiler options of the libFuzzer build, found once.
set(_fuzz_found FALSE)
if(FUZZ_WITH_LIBFUZZER)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(_fuzz_options -fsanitize=fuzzer,address,undefined)
    set(_fuzz_link_options ${_fuzz_options})
    set(_fuzz_link_libs "")
    set(_fuzz_extra_sources "")
    set(_fuzz_found TRUE)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    file(GLOB _fuzz_runtime /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
    if(_fuzz_runtime)
      list(GET _fuzz_runtime -1 _fuzz_runtime)
      set(_fuzz_options -fsanitize-coverage=trace-cmp -fsanitize=address,undefined)
      set(_fuzz_link_options -fsanitize=address,undefined)
      set(_fuzz_link_libs ${_fuzz_runtime})
      set(_fuzz_extra_sources ${_FUZZ_DIR}/gcc_coverage_shim.cc)
      set(_fuzz_found TRUE)
    else()
      message(WARNING "libFuzzer runtime not found; fuzz targets skipped")
    endif()
  else()
    message(WARNING "no libFuzzer for ${CMAKE_CXX_COMPILER_ID}; fuzz targets skipped")
  endif()
endif()

# Every <name>_fuzz.cc of a fuzz folder must be added: a target that is
# written but never built would leave its decoder unfuzzed without a word.
function(_fuzz_expect_listed name)
  get_property(listed DIRECTORY PROPERTY FUZZ_TARGETS_LISTED)
  if(NOT listed)
    cmake_language(DEFER CALL _fuzz_check_listed)
  endif()
  set_property(DIRECTORY APPEND PROPERTY FUZZ_TARGETS_LISTED ${name})
endfunction()

function(_fuzz_check_listed)
  get_property(listed DIRECTORY PROPERTY FUZZ_TARGETS_LISTED)
  file(GLOB sources RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cc)
  foreach(s ${sources})
    string(REGEX REPLACE "_fuzz\\.cc$" "" n ${s})
    if(NOT n IN_LIST listed)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${s} has no add_fuzz_target(${n} ...)")
    endif()
  endforeach()
endfunction()

function(add_fuzz_target name)
  cmake_parse_arguments(F "" "" "DEPS;SOURCES" ${ARGN})
  if(FUZZ_WITH_LIBFUZZER AND NOT _fuzz_found)
    return()
  endif()
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz target ${name}: no seed corpus ${corpus}")
  endif()
  set(own_sources "")
  foreach(s ${F_SOURCES})
    list(APPEND own_sources ${MODULE_ROOT}/${s})
  endforeach()

  set(target ${FUZZ_PROGRAM}_fuzz_${name})
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${name}_fuzz.cc ${own_sources})
  if(own_sources)
    target_include_directories(${target} PRIVATE ${MODULE_ROOT}/src)
  endif()
  target_link_libraries(${target} PRIVATE ${F_DEPS} ${MODULE_TEST_LINKED})
  if(MODULE_CHECK_INCLUDES)
    # The target may include what it links and the folders of the sources
    # compiled into it (those sources are checked by their own modules).
    set(allowed ${F_DEPS})
    foreach(s ${F_SOURCES})
      get_filename_component(d ${s} DIRECTORY)
      string(REGEX REPLACE "^src/" "" d ${d})
      list(APPEND allowed FOLDER:${d})
    endforeach()
    _module_check_includes(${target} "${allowed}" ${CMAKE_CURRENT_SOURCE_DIR}/${name}_fuzz.cc)
  endif()
  _fuzz_expect_listed(${name})
  if(FUZZ_WITH_LIBFUZZER)
    target_sources(${target} PRIVATE ${_fuzz_extra_sources})
    target_compile_options(${target} PRIVATE ${_fuzz_options})
    target_link_options(${target} PRIVATE ${_fuzz_link_options})
    target_link_libraries(${target} PRIVATE ${_fuzz_link_libs})
  else()
    target_sources(${target} PRIVATE ${_FUZZ_DIR}/replay_main.cc)
    add_test(NAME Fuzz.replay_${FUZZ_PROGRAM}_${name} COMMAND ${target} ${corpus})
  endif()
endfunction()
