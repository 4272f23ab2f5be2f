# Output volume and the latency activity; included from this folder's CMakeLists.txt.
halvo_add_test(input_volume_test
  SOURCES
    pulse_volume_test.cpp
    latency_activity_test.cpp
  DEPS
    halvo_volume_linux
    halvo_latency_linux
)

# Starts a PulseAudio daemon of its own through scripts/services/pulseaudio.
halvo_add_test(input_volume_e2e_test
  SOURCES
    pulse_volume_e2e_test.cpp
  DEPS
    halvo_volume_linux
  LABELS e2e
)
target_compile_definitions(input_volume_e2e_test PRIVATE
  HALVO_PULSEAUDIO_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/services/pulseaudio")
