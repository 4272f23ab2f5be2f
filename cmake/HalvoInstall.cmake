# What `cmake --install` lays out under its prefix (/usr for the Debian package): the program and its
# modules in a private folder, lib/halvo, with bin/halvo a link to it. The modules are found beside
# the program's real path, so the link may be started.
set(HALVO_PRIVATE_DIR lib/halvo)

set(halvo_installed halvo halvo_interface halvo_web_panels)
foreach(module halvo_wayland)
  if(TARGET ${module})
    list(APPEND halvo_installed ${module})
  endif()
endforeach()
# A build with the project's libraries shared (the test build) carries the agent's ones along (those
# of src/; the tools' and tests' stay), found through the program's own folder.
if(HALVO_SHARED_LIBS)
  get_property(halvo_libraries GLOBAL PROPERTY HALVO_LIBRARIES)
  foreach(library ${halvo_libraries})
    get_target_property(folder ${library} SOURCE_DIR)
    string(FIND "${folder}/" "${PROJECT_SOURCE_DIR}/src/" at)
    if(at EQUAL 0)
      list(APPEND halvo_installed ${library})
    endif()
  endforeach()
  list(APPEND halvo_installed halvo_proto)
  set_target_properties(${halvo_installed} PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
install(TARGETS ${halvo_installed}
  RUNTIME DESTINATION ${HALVO_PRIVATE_DIR}
  LIBRARY DESTINATION ${HALVO_PRIVATE_DIR})
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK ../${HALVO_PRIVATE_DIR}/halvo \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/halvo\" SYMBOLIC)
")
