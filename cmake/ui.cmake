# The page: writes the complete launcher page to <build>/ui/.
# Our own files are copied one by one with real dependencies; the fonts and
# the pinyin converter come from node_modules (filled by scripts/setup-deps.sh).

get_filename_component(TIDEMARK_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(TIDEMARK_UI_SRC ${TIDEMARK_ROOT}/ui)
set(TIDEMARK_UI_OUT ${CMAKE_BINARY_DIR}/ui)
set(TIDEMARK_NODE_MODULES ${TIDEMARK_ROOT}/node_modules)

# Every script of the page: the modules, boot.js and the converter's worker.
# Globbed so that a new module cannot be left out of the page folder.
file(GLOB tidemark_ui_scripts CONFIGURE_DEPENDS RELATIVE ${TIDEMARK_UI_SRC} ${TIDEMARK_UI_SRC}/*.js)
list(REMOVE_ITEM tidemark_ui_scripts preview.js)
set(TIDEMARK_UI_FILES index.html style.css ${tidemark_ui_scripts})

set(tidemark_ui_outputs)
foreach(f ${TIDEMARK_UI_FILES})
  add_custom_command(
    OUTPUT ${TIDEMARK_UI_OUT}/${f}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TIDEMARK_UI_OUT}
    COMMAND ${CMAKE_COMMAND} -E copy ${TIDEMARK_UI_SRC}/${f} ${TIDEMARK_UI_OUT}/${f}
    DEPENDS ${TIDEMARK_UI_SRC}/${f}
    COMMENT "page: ${f}"
    VERBATIM)
  list(APPEND tidemark_ui_outputs ${TIDEMARK_UI_OUT}/${f})
endforeach()

# The preview back end answers get_app_info with the product's own name and
# version from the project line, as the packages and the program have them.
configure_file(${TIDEMARK_UI_SRC}/preview.js ${TIDEMARK_UI_OUT}/preview.js @ONLY)

# Third-party files. node_modules may appear after configuring (npm ci), so the
# check and the copy run on every build; copy_if_different keeps it cheap and
# leaves unchanged files (and their time stamps) alone.
add_custom_target(tidemark_ui_vendor
  COMMAND ${CMAKE_COMMAND}
    -DNODE_MODULES=${TIDEMARK_NODE_MODULES}
    -DOUT=${TIDEMARK_UI_OUT}
    -DICONS=${TIDEMARK_UI_SRC}/icons.txt
    -P ${TIDEMARK_ROOT}/cmake/ui-vendor.cmake
  COMMENT "page: fonts and pinyin converter from node_modules"
  VERBATIM)

add_custom_target(tidemark_ui ALL DEPENDS ${tidemark_ui_outputs})
add_dependencies(tidemark_ui tidemark_ui_vendor)
