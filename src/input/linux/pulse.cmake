# The output volume through PulseAudio (or PipeWire's PulseAudio server), included from this folder's
# CMakeLists.txt.
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
halvo_add_library(halvo_volume_linux
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pulse_volume.cpp
  PRIVATE_DEPS
    PkgConfig::LIBPULSE
)
