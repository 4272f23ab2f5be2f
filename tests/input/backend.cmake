# The backend's event logic and the X11 sink; included from this folder's CMakeLists.txt.
halvo_add_test(input_backend_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/event_backend_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event_backend_pinch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_events_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/x11_keys_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spare_keycodes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/volume_worker_test.cpp
  DEPS
    halvo_input
    halvo_input_linux
)

pkg_check_modules(X11_TEST REQUIRED IMPORTED_TARGET x11)

# The test's own X server, split into two monitors, with a probe and a recording window; the agent's
# e2e tests (tests/app) use it too, as "input/x11_test_display.h".
add_library(halvo_x11_test_display STATIC ${CMAKE_CURRENT_LIST_DIR}/x11_test_display.cpp)
target_include_directories(halvo_x11_test_display PUBLIC ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(halvo_x11_test_display PUBLIC halvo_options PRIVATE halvo_core PkgConfig::X11_TEST)

# Starts an Xvfb of its own with two monitors and drives the X11 backend against it.
halvo_add_test(input_x11_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/x11_backend_e2e_test.cpp
  DEPS
    halvo_input
    halvo_input_linux
    halvo_x11_test_display
    PkgConfig::X11_TEST
  LABELS e2e
)
