# Turns the public half of the test feed's signing key into a header for the test build of the agent.
file(READ "${PUB}" key)
string(STRIP "${key}" key)
file(WRITE "${OUT}" "#pragma once\n// Generated at build time from a key made for the update tests; never a release key.\n#include <string_view>\ninline constexpr std::string_view kTestFeedKey = \"${key}\";\n")
