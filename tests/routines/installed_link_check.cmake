# Installs a build tree into PREFIX, compiles USER_SOURCE against the installed headers and links
# it with the installed routine objects, the installed text layer and LAPACK, then runs it.
# Inputs: BUILD_DIR PREFIX CXX USER_SOURCE LAPACK_LIBS ('|'-separated) USER_FLAGS.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc})")
endif()

set(objects "")
foreach(routine arflat obshours trifactor trisolve)
  file(GLOB_RECURSE found "${PREFIX}/*/noisekit/objects/${routine}.o")
  file(GLOB_RECURSE header "${PREFIX}/*/noisekit/${routine}.h")
  if(NOT found OR NOT header)
    message(FATAL_ERROR "${routine}: object or header not installed under ${PREFIX}")
  endif()
  list(APPEND objects ${found})
  get_filename_component(include_dir "${header}" DIRECTORY)
endforeach()
file(GLOB_RECURSE layer "${PREFIX}/*/libtextio.a")
file(GLOB_RECURSE layer_header "${PREFIX}/*/textio.h")
if(NOT layer OR NOT layer_header)
  message(FATAL_ERROR "the text layer (libtextio.a, textio.h) is not installed under ${PREFIX}")
endif()
list(GET layer_header 0 layer_header)
get_filename_component(layer_include_dir "${layer_header}" DIRECTORY)

string(REPLACE "|" ";" lapack "${LAPACK_LIBS}")
separate_arguments(flags UNIX_COMMAND "${USER_FLAGS}")
set(exe "${PREFIX}/routines_user")
execute_process(COMMAND "${CXX}" -std=c++20 ${flags} -I "${include_dir}" -I "${layer_include_dir}"
                        "${USER_SOURCE}" ${objects} ${layer} ${lapack} -o "${exe}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "linking against the installed modules failed:\n${err}")
endif()
execute_process(COMMAND "${exe}" WORKING_DIRECTORY "${PREFIX}" RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the program on the installed modules failed (${rc}):\n${out}${err}")
endif()
if(NOT out STREQUAL " This obs/yr not in exor.ABC  90\n")
  message(FATAL_ERROR "unexpected output:\n${out}")
endif()
message(STATUS "installed modules link and run")
