# Relocation into an Applications folder, the Info.plist reader and the reopen request (a library of
# its own beside the code signing of this folder, which it uses).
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
    halvo_state
    halvo_update
    halvo_install
)
