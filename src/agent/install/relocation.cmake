# Relocation into an Applications folder, the Info.plist reader and the reopen request (included
# from src/agent so that it stays apart from the code-signing library of this folder).
set(HALVO_BUNDLE_IDENTIFIER "com.halvo.agent" CACHE STRING "Bundle identifier of the agent (reverse DNS)")

halvo_add_library(halvo_relocation
  SOURCES
    install/relocation.cpp
    install/info_plist.cpp
    install/linux/freedesktop_trash.cpp
    install/linux/removable_media.cpp
    install/linux/linux_platform.cpp
    install/linux/reopen_socket.cpp
    install/linux/signature_adapter.cpp
    install/linux/system_relocation.cpp
  DEPS
    halvo_core
    halvo_l10n
    halvo_desktop
    halvo_state
    halvo_update
)
target_compile_definitions(halvo_relocation PRIVATE HALVO_BUNDLE_IDENTIFIER="${HALVO_BUNDLE_IDENTIFIER}")
