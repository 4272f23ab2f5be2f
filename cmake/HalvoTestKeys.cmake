# With HALVO_TRUST_TEST_KEYS, a build trusts one extra update-feed key and one extra team key, both made
# here on first configure and kept in the build tree, so that tests can sign manifests and bundles that
# the built agent accepts. Since their private halves lie in the build tree, any other build (the
# default, a release) trusts only the configured keys.
set(HALVO_TEST_KEY_DIR "${PROJECT_BINARY_DIR}/test-keys")
file(MAKE_DIRECTORY "${HALVO_TEST_KEY_DIR}")

function(halvo_test_key name out_var)
  set(pem "${HALVO_TEST_KEY_DIR}/${name}.pem")
  if(NOT EXISTS "${pem}")
    execute_process(COMMAND openssl genpkey -algorithm ed25519 -out "${pem}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "openssl could not make the test key ${pem}")
    endif()
  endif()
  # The raw 32-byte public key is the last 32 bytes of its DER SubjectPublicKeyInfo.
  execute_process(COMMAND sh -c "openssl pkey -in '${pem}' -pubout -outform DER | tail -c 32 | base64"
    OUTPUT_VARIABLE pub OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR pub STREQUAL "")
    message(FATAL_ERROR "openssl could not read the test key ${pem}")
  endif()
  set(${out_var} "${pub}" PARENT_SCOPE)
endfunction()

halvo_test_key(feed HALVO_TEST_FEED_KEY_PUB)
halvo_test_key(team HALVO_TEST_TEAM_KEY_PUB)
