# Helpers for folders that build one executable per source file (benchmarks,
# fuzz targets).
include_guard(GLOBAL)

# per_file_target(<src> SUFFIX <suffix> TAG <tag> WHAT <what> DEFAULT <deps...>)
# For <src> = <folder>/<name><suffix>.cc sets in the caller:
#   target_name  <name>
#   target_deps  the libraries named on the file's line "// <tag>: <targets...>"
#                (DEFAULT when there is no such line)
#   target_skip  TRUE, with the status message "<what> <name> skipped: ...",
#                when one of those libraries is not built
function(per_file_target src)
  cmake_parse_arguments(A "" "SUFFIX;TAG;WHAT" "DEFAULT" ${ARGN})
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "${A_SUFFIX}$" "" name ${name})
  file(STRINGS ${src} dep_line REGEX "^// ${A_TAG}:")
  set(deps ${A_DEFAULT})
  if(dep_line)
    string(REGEX REPLACE "^// ${A_TAG}:[ ]*" "" deps "${dep_line}")
    separate_arguments(deps)
  endif()
  set(skip FALSE)
  foreach(d ${deps})
    if(NOT TARGET ${d})
      set(skip TRUE)
    endif()
  endforeach()
  if(skip)
    message(STATUS "${A_WHAT} ${name} skipped: a library it needs is not built")
  endif()
  set(target_name ${name} PARENT_SCOPE)
  set(target_deps ${deps} PARENT_SCOPE)
  set(target_skip ${skip} PARENT_SCOPE)
endfunction()

# fuzz_toolchain(<label>)
# With clang the targets use -fsanitize=fuzzer.  With g++ they are linked
# against clang's libFuzzer runtime and guided by -fsanitize-coverage=trace-cmp
# (scripts/fuzz also applies it to the libraries under test), with the calling
# folder's gcc_coverage_shim.cc compiled in.  Sets in the caller fuzz_found
# and, when found, fuzz_compile_options, fuzz_link_options, fuzz_link_libs and
# fuzz_extra_sources; warns "libFuzzer runtime not found; <label> skipped"
# when g++ has no runtime to link.
function(fuzz_toolchain label)
  set(fuzz_found FALSE PARENT_SCOPE)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(fuzz_compile_options -fsanitize=fuzzer,address,undefined PARENT_SCOPE)
    set(fuzz_link_options -fsanitize=fuzzer,address,undefined PARENT_SCOPE)
    set(fuzz_link_libs "" PARENT_SCOPE)
    set(fuzz_extra_sources "" PARENT_SCOPE)
    set(fuzz_found TRUE PARENT_SCOPE)
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    file(GLOB fuzz_runtime /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
    if(NOT fuzz_runtime)
      message(WARNING "libFuzzer runtime not found; ${label} skipped")
      return()
    endif()
    list(GET fuzz_runtime -1 fuzz_runtime)
    set(fuzz_compile_options -fsanitize-coverage=trace-cmp -fsanitize=address,undefined PARENT_SCOPE)
    set(fuzz_link_options -fsanitize=address,undefined PARENT_SCOPE)
    set(fuzz_link_libs ${fuzz_runtime} PARENT_SCOPE)
    set(fuzz_extra_sources ${CMAKE_CURRENT_SOURCE_DIR}/gcc_coverage_shim.cc PARENT_SCOPE)
    set(fuzz_found TRUE PARENT_SCOPE)
  endif()
endfunction()
