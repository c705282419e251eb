# The spectral core of noisedens: windows, section spectra, band phase and quantile-plot files
# (the spectrum file is written by its own library, noiseformats).
add_library(spectral STATIC
  ${CMAKE_CURRENT_LIST_DIR}/prolate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sft.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sections.cpp
  ${CMAKE_CURRENT_LIST_DIR}/robust.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jackknife.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qqplot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bands.cpp)
target_include_directories(spectral PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(spectral PUBLIC textio noiseformats PkgConfig::FFTW3F)
