# Build-time settings of the self-update trust root, in one place. The publisher's signing tool and the
# agent are built from the same values, so a release signed for one build verifies in the other.
# src/update turns them into the generated header update/build_config.h.

set(HALVO_UPDATE_BASE_URL "https://updates.halvo.example" CACHE STRING
  "HTTPS base URL of the update server, without a trailing slash")
# Standard Base64 of 32-byte Ed25519 public keys, as a CMake list. The private half of the default
# key stays with the release-signing process and never enters the repository.
set(HALVO_UPDATE_TRUSTED_KEYS "576ZQ2XDkJun9RT9O9Ks4v9kZguYLC6sU1UZQUCYmBs=" CACHE STRING
  "Trusted update-signing public keys (standard Base64 of 32-byte Ed25519 keys; a CMake list)")
set(HALVO_UPDATE_CONTEXT_LABEL "halvo-desktop-update-manifest-v1" CACHE STRING
  "Context label prefixed to every signed update manifest (32 printable ASCII bytes)")
set(HALVO_UPDATE_PLATFORM "linux-x86_64" CACHE STRING
  "Platform name under which this build looks for its updates")
set_property(CACHE HALVO_UPDATE_PLATFORM PROPERTY STRINGS macos-universal windows-x86_64 linux-x86_64)

# The values end up inside C++ string literals and URLs, so anything outside these shapes is refused
# here rather than producing a build that can never accept an update.
if(NOT HALVO_UPDATE_BASE_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~-]+)*$")
  message(FATAL_ERROR "HALVO_UPDATE_BASE_URL must be an https URL without a trailing slash: ${HALVO_UPDATE_BASE_URL}")
endif()

string(LENGTH "${HALVO_UPDATE_CONTEXT_LABEL}" _halvo_label_length)
if(NOT _halvo_label_length EQUAL 32 OR NOT HALVO_UPDATE_CONTEXT_LABEL MATCHES "^[a-z0-9]+(-[a-z0-9]+)*$")
  message(FATAL_ERROR "HALVO_UPDATE_CONTEXT_LABEL must be 32 bytes of lower-case words joined by hyphens")
endif()

if(NOT HALVO_UPDATE_PLATFORM MATCHES "^(macos-universal|windows-x86_64|linux-x86_64)$")
  message(FATAL_ERROR "HALVO_UPDATE_PLATFORM must be macos-universal, windows-x86_64 or linux-x86_64")
endif()

# A build that trusts keys whose private halves lie in its own tree must be asked for by name: the
# tests' configuration turns this on, and nothing that ships may (scripts/release, scripts/bench and the
# package never do).
if(HALVO_TRUST_TEST_KEYS)
  include(${CMAKE_CURRENT_LIST_DIR}/HalvoTestKeys.cmake)
endif()

# halvo_trusted_keys_cxx(<out_var> <setting> [<extra key>...]): the keys of the list variable
# <setting>, then the extra ones, as lines of a C++ initializer list. Each must be the standard Base64
# of a 32-byte Ed25519 key: 44 characters whose last symbol before "=" leaves no stray bits.
function(halvo_trusted_keys_cxx out_var setting)
  set(cxx "")
  foreach(key IN LISTS ${setting} ARGN)
    string(LENGTH "${key}" length)
    if(NOT length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
      message(FATAL_ERROR "${setting} entry is not the Base64 of a 32-byte key: ${key}")
    endif()
    string(APPEND cxx "    \"${key}\",\n")
  endforeach()
  set(${out_var} "${cxx}" PARENT_SCOPE)
endfunction()

if(HALVO_UPDATE_TRUSTED_KEYS STREQUAL "")
  message(FATAL_ERROR "HALVO_UPDATE_TRUSTED_KEYS must name at least one key")
endif()
halvo_trusted_keys_cxx(HALVO_UPDATE_TRUSTED_KEYS_CXX HALVO_UPDATE_TRUSTED_KEYS ${HALVO_TEST_FEED_KEY_PUB})

# Code signing of the application bundle: the identifier every release is signed with, and the team
# keys whose bundle signatures this build trusts (standard Base64 of 32-byte Ed25519 public keys). As
# with the update key, the private half of the default team key stays with the release-signing process.
set(HALVO_SIGNING_IDENTIFIER "com.halvo.agent" CACHE STRING "Code-signing identifier of the agent (reverse DNS)")
set(HALVO_TEAM_TRUSTED_KEYS "K2TMuKCGcL5Nt9rlKqz8333583VrxTfBsqVpKFptJc4=" CACHE STRING
  "Trusted team keys for bundle signatures (standard Base64 of 32-byte Ed25519 keys; a CMake list)")
if(NOT HALVO_SIGNING_IDENTIFIER MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
  message(FATAL_ERROR "HALVO_SIGNING_IDENTIFIER must be a reverse-DNS name: ${HALVO_SIGNING_IDENTIFIER}")
endif()
halvo_trusted_keys_cxx(HALVO_TEAM_TRUSTED_KEYS_CXX HALVO_TEAM_TRUSTED_KEYS ${HALVO_TEST_TEAM_KEY_PUB})
