# Fails when a file includes a header of a module it does not declare.
#   cmake -DARGS=<file> -P check_includes.cmake
# <file> (written by add_module) sets:
#   SRC_ROOT  the program's src folder; headers are included as "<folder>/<name>.h"
#   FOLDERS   every module folder of the program (relative to SRC_ROOT)
#   ALLOWED   the folders this target may include: its own and its declared DEPS
#   FILES     the files to check
#   TARGET    the target's name, for the message
#   STAMP     written when every include is allowed
# Only quoted includes that name a file under SRC_ROOT are checked; test
# helpers, generated files and system headers are not modules.
cmake_minimum_required(VERSION 3.25)
include(${ARGS})

set(bad "")
foreach(file ${FILES})
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
    if(NOT EXISTS ${SRC_ROOT}/${inc})
      continue()
    endif()
    # The module an include belongs to: the longest module folder it lies in.
    set(owner "")
    foreach(folder ${FOLDERS})
      string(LENGTH "${folder}" len)
      string(LENGTH "${owner}" owner_len)
      string(FIND "${inc}" "${folder}/" at)
      if(at EQUAL 0 AND len GREATER owner_len)
        set(owner ${folder})
      endif()
    endforeach()
    if(owner STREQUAL "")
      string(APPEND bad "\n  ${file}: \"${inc}\" lies in no module folder")
    elseif(NOT owner IN_LIST ALLOWED)
      string(APPEND bad "\n  ${file}: \"${inc}\" belongs to module folder '${owner}', "
                        "which ${TARGET} does not declare in its DEPS")
    endif()
  endforeach()
endforeach()

if(bad)
  message(FATAL_ERROR "undeclared module dependencies:${bad}")
endif()
file(WRITE ${STAMP} "")
