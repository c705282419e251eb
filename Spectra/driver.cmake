# The estimator's main program noisedens: its dialogue and driver, linked with the text layer, the
# SAC reader, the spectral routines and the delivered object modules it carries.
add_executable(noisedens
  ${CMAKE_CURRENT_SOURCE_DIR}/noisedens_main.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/noisedens.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/driver_dialogue.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/driver_pieces.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/driver_ar.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/driver_leakage.cpp)
target_include_directories(noisedens PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(noisedens PRIVATE textio sacio spectral arflat obshours trifactor trisolve)
install(TARGETS noisedens RUNTIME DESTINATION bin)
