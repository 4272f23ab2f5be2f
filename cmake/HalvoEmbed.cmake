# halvo_embed(<target> NAMESPACE <ns> OUTPUT <file.cpp> [BASE <dir>] FILES <asset>...): compiles static
# assets (stylesheets, images, scripts) into <target> as `std::string_view <ns>::<stem>_<ext>` constants,
# regenerated whenever an asset changes. The declarations are written by hand next to the assets.
# Assets are relative to the current source folder unless absolute. With BASE, a constant is named
# after the asset's path below <dir> (e.g. `icons_hicolor_16x16_apps_x_png`), for files of one name in
# several folders.
set(HALVO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/HalvoEmbedGenerate.cmake)

function(halvo_embed target)
  cmake_parse_arguments(ARG "" "NAMESPACE;OUTPUT;BASE" "FILES" ${ARGN})
  set(inputs "")
  foreach(asset IN LISTS ARG_FILES)
    if(IS_ABSOLUTE "${asset}")
      list(APPEND inputs ${asset})
    else()
      list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/${asset})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DNAMESPACE=${ARG_NAMESPACE} -DOUTPUT=${ARG_OUTPUT} "-DBASE=${ARG_BASE}"
            "-DINPUTS=${inputs}"
            -P ${HALVO_EMBED_SCRIPT}
    DEPENDS ${inputs} ${HALVO_EMBED_SCRIPT}
    COMMENT "Embedding assets into ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${ARG_OUTPUT})
endfunction()
