# The backend's event logic and the X11 sink; included from this folder's CMakeLists.txt.
halvo_add_test(input_backend_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/macos_input_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/macos_input_pinch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_events_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/x11_keys_test.cpp
  DEPS
    halvo_input
    halvo_input_linux
)

pkg_check_modules(X11_TEST REQUIRED IMPORTED_TARGET x11)

# Starts an Xvfb of its own with two monitors and drives the X11 backend against it.
halvo_add_test(input_x11_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/x11_backend_e2e_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/x11_test_display.cpp
  DEPS
    halvo_input
    halvo_input_linux
    halvo_core
    PkgConfig::X11_TEST
  LABELS e2e
)
