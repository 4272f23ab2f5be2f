# The KWin backend: its pure parts, and the backend against a real headless kwin_wayland.
halvo_add_test(wayland_kwin_test
  SOURCES
    kwin_entry_test.cpp
    keymap_text_test.cpp
  DEPS
    halvo_wayland_kwin
)

halvo_add_test(wayland_kwin_e2e_test
  SOURCES
    kwin_input_e2e_test.cpp
    kwin_world.cpp
    recorded_log.cpp
    ${PROJECT_SOURCE_DIR}/tests/app/child_process.cpp
  DEPS
    halvo_wayland_kwin
    halvo_wayland_observer
  LABELS e2e
)
target_compile_definitions(wayland_kwin_e2e_test PRIVATE HALVO_WAYLAND_OBSERVER="$<TARGET_FILE:wayland-observer>")
add_dependencies(wayland_kwin_e2e_test wayland-observer)

# The portal backend against a stand-in portal on a private session bus.
halvo_add_test(wayland_portal_e2e_test
  SOURCES
    portal_input_test.cpp
    fake_portal.cpp
    recorded_log.cpp
    sway_session.cpp
    ${PROJECT_SOURCE_DIR}/tests/app/child_process.cpp
  DEPS
    halvo_wayland_portal
    halvo_wayland_observer
    halvo_core
  LABELS e2e
)
target_compile_definitions(wayland_portal_e2e_test PRIVATE HALVO_WAYLAND_OBSERVER="$<TARGET_FILE:wayland-observer>")

# A paired phone driving the built program on a headless kwin_wayland (label e2e, in a keyring session).
add_executable(wayland_kwin_agent_e2e_test kwin_agent_e2e_test.cpp kwin_world.cpp)
target_link_libraries(wayland_kwin_agent_e2e_test PRIVATE
  halvo_options halvo_agent_harness halvo_phone_client halvo_wayland_observer halvo_core GTest::gtest_main)
target_compile_definitions(wayland_kwin_agent_e2e_test PRIVATE HALVO_WAYLAND_OBSERVER="$<TARGET_FILE:wayland-observer>")
add_dependencies(wayland_kwin_agent_e2e_test wayland-observer halvo_wayland)
set_target_properties(wayland_kwin_agent_e2e_test PROPERTIES
  CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/services/keyring)
gtest_discover_tests(wayland_kwin_agent_e2e_test DISCOVERY_MODE PRE_TEST
  PROPERTIES LABELS e2e TIMEOUT 120 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
