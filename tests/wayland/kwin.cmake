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
    ${PROJECT_SOURCE_DIR}/tests/app/child_process.cpp
  DEPS
    halvo_wayland_portal
  LABELS e2e
)
