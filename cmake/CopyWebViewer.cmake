# Copies what a viewer page needs from the OpenSeadragon npm package PACKAGE
# into each folder of COPIES (emptied first): the script, the button images
# and the licence. Run by cmake -P from WebViewer.cmake.
set(source ${PACKAGE}/build/openseadragon)
foreach(needed ${source}/openseadragon.min.js ${source}/images ${PACKAGE}/LICENSE.txt)
  if(NOT EXISTS ${needed})
    message(FATAL_ERROR "The OpenSeadragon package has no ${needed}")
  endif()
endforeach()
file(GLOB images ${source}/images/*.png)
foreach(copy ${COPIES})
  file(REMOVE_RECURSE ${copy})
  file(MAKE_DIRECTORY ${copy}/images)
  file(COPY ${source}/openseadragon.min.js ${PACKAGE}/LICENSE.txt DESTINATION ${copy})
  file(COPY ${images} DESTINATION ${copy}/images)
endforeach()
