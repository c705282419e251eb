# The routines delivered as object modules for linking by other programs: arflat, obshours (with
# getreal), trifactor and trisolve.  Each is an object library with its own header; cmake --install
# puts the objects in lib/noisekit/objects and the headers in include/noisekit, beside the programs.
# They need the text layer (installed by its own rules as a static library) and arflat needs LAPACK.

set(NOISEKIT_ROUTINES arflat obshours trifactor trisolve)

add_library(arflat OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/arflat.cpp)
target_link_libraries(arflat PUBLIC textio LAPACK::LAPACK)

add_library(obshours OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/obshours.cpp)
target_link_libraries(obshours PUBLIC textio)
target_compile_definitions(obshours PRIVATE NOISEKIT_HOURLY_DIR="${NOISEKIT_HOURLY_DIR}")

add_library(trifactor OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/trifactor.cpp)
target_link_libraries(trifactor PUBLIC textio)

add_library(trisolve OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/trisolve.cpp)

foreach(routine IN LISTS NOISEKIT_ROUTINES)
  target_include_directories(${routine} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/noisekit>)
  # One object file per routine, under the routine's own name.
  install(FILES $<TARGET_OBJECTS:${routine}>
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/noisekit/objects RENAME ${routine}.o)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/${routine}.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/noisekit)
endforeach()
