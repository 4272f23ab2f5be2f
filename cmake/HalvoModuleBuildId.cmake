# Records the GNU build id of a module loaded on demand in a source of the program, so that the program
# loads no module but the one it was linked with. Run at build time:
#   cmake -DREADELF=... -DMODULE=<module> -DHEADER=<include> -DNAMESPACE=<ns> -DFUNCTION=<name>
#         -DOUTPUT=<source> -P HalvoModuleBuildId.cmake
execute_process(COMMAND ${READELF} -n ${MODULE} OUTPUT_VARIABLE notes RESULT_VARIABLE status)
string(REGEX MATCH "Build ID: ([0-9a-f]+)" found "${notes}")
if(NOT status EQUAL 0 OR NOT found)
  message(FATAL_ERROR "no build id in ${MODULE}")
endif()
set(content "// Generated from a module's build id; do not edit.
#include \"${HEADER}\"
namespace ${NAMESPACE} {
std::string_view ${FUNCTION}() { return \"${CMAKE_MATCH_1}\"; }
}  // namespace ${NAMESPACE}
")
# Unchanged ids leave the file alone, so that the program is not relinked for nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
