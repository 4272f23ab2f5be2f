# Compiler settings shared by every target of the project.
add_library(halvo_options INTERFACE)
target_compile_options(halvo_options INTERFACE -Wall -Wextra -Wpedantic)
if(HALVO_WERROR)
  target_compile_options(halvo_options INTERFACE -Werror)
endif()

# Debug information goes into the objects and programs compressed: a sanitizer build of the tests
# would otherwise need several gigabytes of disk, most of it debug strings of template code.
add_compile_options(-gz)
add_link_options(-gz)

if(HALVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Build-time constants of the agent, in one place.
# Empty means the project's version, read anew at each configure: a cached copy of it would outlive
# the next change of `project(VERSION)`. A release build names its version here.
set(HALVO_VERSION "" CACHE STRING "The agent's version, when it is not the project's (empty)")
# Build trees configured before held the project's version here; naming it is the same as leaving it empty.
if(HALVO_VERSION STREQUAL "${PROJECT_VERSION}")
  set_property(CACHE HALVO_VERSION PROPERTY VALUE "")
endif()
if(HALVO_VERSION STREQUAL "")
  set(HALVO_AGENT_VERSION "${PROJECT_VERSION}")
else()
  set(HALVO_AGENT_VERSION "${HALVO_VERSION}")
endif()
# Shared by every target (the session reports it to phones, the start-up prints and compares it), so it
# lives with the common include directory rather than in any one library.
file(CONFIGURE
  OUTPUT ${PROJECT_BINARY_DIR}/generated/core/version.h
  CONTENT [[#pragma once
// Generated from the CMake project version; do not edit.
#include <string_view>
namespace halvo {
inline constexpr std::string_view kVersion = "@HALVO_AGENT_VERSION@";
}  // namespace halvo
]]
  @ONLY)

# The shipped program links its libraries in; the sanitizer build of the tests makes them shared,
# because fifty test programs that each carry a copy of the agent would need gigabytes of disk.
if(HALVO_SHARED_LIBS)
  set(HALVO_LIBRARY_TYPE SHARED)
else()
  set(HALVO_LIBRARY_TYPE STATIC)
endif()

# halvo_add_library(name SOURCES ... DEPS ...): one library per folder of src/.
function(halvo_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} ${HALVO_LIBRARY_TYPE} ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY HALVO_LIBRARIES ${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC halvo_options ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# halvo_add_test(name SOURCES ... DEPS ... [LABELS ...]): one GoogleTest binary, registered with ctest.
function(halvo_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE halvo_options halvo_test_log ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  if(ARG_LABELS)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()
