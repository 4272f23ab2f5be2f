# The latency activity through the kernel's per-thread timer slack and scheduler slice, included
# from this folder's CMakeLists.txt.
halvo_add_library(halvo_latency_linux
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/latency_activity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scheduler_slice.cpp
)
