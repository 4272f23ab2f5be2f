# halvo_embed(<target> NAMESPACE <ns> OUTPUT <file.cpp> FILES <asset>...): compiles static assets
# (stylesheets, images, scripts) into <target> as `std::string_view <ns>::<stem>_<ext>` constants,
# regenerated whenever an asset changes. The declarations are written by hand next to the assets.
set(HALVO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/HalvoEmbedGenerate.cmake)

function(halvo_embed target)
  cmake_parse_arguments(ARG "" "NAMESPACE;OUTPUT" "FILES" ${ARGN})
  set(inputs "")
  foreach(asset IN LISTS ARG_FILES)
    list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/${asset})
  endforeach()
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DNAMESPACE=${ARG_NAMESPACE} -DOUTPUT=${ARG_OUTPUT} "-DINPUTS=${inputs}"
            -P ${HALVO_EMBED_SCRIPT}
    DEPENDS ${inputs} ${HALVO_EMBED_SCRIPT}
    COMMENT "Embedding assets into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${ARG_OUTPUT})
endfunction()
