# The viewer of the web pyramid pages: OpenSeadragon from its npm package,
# pinned by third_party/openseadragon/package-lock.json and installed with
# `npm ci` into the build folder. Its script, button images and licence are
# put in an `openseadragon/` folder beside the programs of the build (and
# beside the test programs in tests/), where a program run from the build
# finds them; an install puts them in share/tessaran/openseadragon.
find_program(NPM_PROGRAM npm)
if(NOT NPM_PROGRAM)
  message(FATAL_ERROR "npm is missing (Debian packages nodejs and npm); run scripts/install-deps.sh")
endif()

set(TESSARAN_VIEWER_NPM_SOURCE ${CMAKE_SOURCE_DIR}/third_party/openseadragon)
set(TESSARAN_VIEWER_NPM_DIR ${CMAKE_BINARY_DIR}/third_party/openseadragon)
set(TESSARAN_VIEWER_PACKAGE ${TESSARAN_VIEWER_NPM_DIR}/node_modules/openseadragon)
set(TESSARAN_VIEWER_COPIES ${CMAKE_BINARY_DIR}/openseadragon ${CMAKE_BINARY_DIR}/tests/openseadragon)
set(TESSARAN_VIEWER_STAMP ${CMAKE_BINARY_DIR}/openseadragon.stamp)

file(MAKE_DIRECTORY ${TESSARAN_VIEWER_NPM_DIR})
add_custom_command(OUTPUT ${TESSARAN_VIEWER_STAMP}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          ${TESSARAN_VIEWER_NPM_SOURCE}/package.json ${TESSARAN_VIEWER_NPM_SOURCE}/package-lock.json
          ${TESSARAN_VIEWER_NPM_DIR}
  COMMAND ${NPM_PROGRAM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -DPACKAGE=${TESSARAN_VIEWER_PACKAGE} "-DCOPIES=${TESSARAN_VIEWER_COPIES}"
          -P ${CMAKE_SOURCE_DIR}/cmake/CopyWebViewer.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${TESSARAN_VIEWER_STAMP}
  WORKING_DIRECTORY ${TESSARAN_VIEWER_NPM_DIR}
  DEPENDS ${TESSARAN_VIEWER_NPM_SOURCE}/package.json ${TESSARAN_VIEWER_NPM_SOURCE}/package-lock.json
          ${CMAKE_SOURCE_DIR}/cmake/CopyWebViewer.cmake
  COMMENT "Installing the web viewer (OpenSeadragon) from npm"
  VERBATIM)
add_custom_target(web_viewer ALL DEPENDS ${TESSARAN_VIEWER_STAMP})
# Every program of the engine may write a viewer page.
add_dependencies(tessaran_engine web_viewer)

# Where a program looks for the viewer's files (viewer_files.cpp): first in
# the install beside it (its bin folder's ../share), then beside it (the
# build), last in the data folder of the configured install prefix.
file(RELATIVE_PATH TESSARAN_BIN_TO_DATA ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR})
set_property(SOURCE src/pyramid/viewer_files.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "TESSARAN_BIN_TO_DATA=\"${TESSARAN_BIN_TO_DATA}\""
  "TESSARAN_INSTALL_DATA=\"${CMAKE_INSTALL_FULL_DATADIR}\"")

install(DIRECTORY ${CMAKE_BINARY_DIR}/openseadragon/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/tessaran/openseadragon COMPONENT tessaran)
