# Installing Tessaran as a desktop program (`cmake --install`) and packing it
# as a Debian package (`cpack -G DEB`): the two programs, the desktop entry,
# the AppStream metadata, the KRO file type, the thumbnailer, the icon in the hicolor theme and
# the man pages.
include(GNUInstallDirs)

set(TESSARAN_APP_ID org.tessaran.Tessaran)
set(TESSARAN_ICON_SIZES 16 24 32 48 64 128 256)

# Every file belongs to the component "tessaran", which the package is made
# of: CPack then records its staging install in install_manifest_tessaran.txt
# and leaves install_manifest.txt, which `make uninstall` reads, alone.
# tests/install/expected-files.txt lists what an install must hold.
install(TARGETS tessaran tessaran-cli
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tessaran)
install(FILES data/${TESSARAN_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT tessaran)
install(FILES data/${TESSARAN_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT tessaran)
# The KRO image type (shared-mime-info package): *.kro, or "KRO" at the start.
install(FILES data/${TESSARAN_APP_ID}.mime.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME ${TESSARAN_APP_ID}.xml COMPONENT tessaran)

# Who holds the rights to what the package carries, and under which licences.
install(FILES data/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessaran COMPONENT tessaran)

# The thumbnailer: file managers that follow the freedesktop thumbnail
# convention show KRO files by their picture, through `tessaran-cli preview`.
install(FILES data/tessaran.thumbnailer
  DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers COMPONENT tessaran)

# --- Icon: the SVG as it is, plus PNGs for menus and docks that want pixels.
install(FILES data/tessaran.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT tessaran)

find_program(RSVG_CONVERT rsvg-convert)
if(NOT RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert is missing (Debian package librsvg2-bin); run scripts/install-deps.sh")
endif()
set(TESSARAN_GENERATED_DATA)
foreach(size IN LISTS TESSARAN_ICON_SIZES)
  set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/tessaran.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${CMAKE_SOURCE_DIR}/data/tessaran.svg
    DEPENDS ${CMAKE_SOURCE_DIR}/data/tessaran.svg
    COMMENT "Drawing the ${size}x${size} icon"
    VERBATIM)
  list(APPEND TESSARAN_GENERATED_DATA ${png})
  install(FILES ${png}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT tessaran)
endforeach()

# --- Man pages, with the project's version, compressed as Debian wants them.
find_program(GZIP_PROGRAM gzip REQUIRED)
foreach(page tessaran tessaran-cli)
  set(man ${CMAKE_BINARY_DIR}/man/${page}.1)
  configure_file(data/${page}.1.in ${man} @ONLY)
  add_custom_command(OUTPUT ${man}.gz
    COMMAND ${GZIP_PROGRAM} -9 --no-name --keep --force ${man}
    DEPENDS ${man}
    VERBATIM)
  list(APPEND TESSARAN_GENERATED_DATA ${man}.gz)
  install(FILES ${man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tessaran)
endforeach()

add_custom_target(tessaran_data ALL DEPENDS ${TESSARAN_GENERATED_DATA})

# --- Debian package: tessaran_<version>_<arch>.deb, installed under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaran)
set(CPACK_PACKAGE_VENDOR "Tessaran")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert, tile and merge very large KRO, TIFF and Photoshop images")
set(CPACK_PACKAGE_DESCRIPTION
  "Tessaran reads images far bigger than memory: KRO raw files, TIFF and
BigTIFF files, Photoshop files (PSD and PSB) and its own RAW files. It
converts them into one RAW, TIFF or Photoshop file or a zoomable web pyramid,
cuts them into a grid of RAW or Photoshop tiles and merges such tiles back
into one image. Everything streams from disk. The package holds the GTK 3
program tessaran and its command-line twin tessaran-cli.")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};tessaran;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(TESSARAN_MAINTAINER "Tessaran developers <tessaran@example.org>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSARAN_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries (gtkmm 3 and below) come from dpkg-shlibdeps; the rest
# is what the window loads without linking it: the SVG loader of GdkPixbuf
# for the window icon, and the colour profiles --profile names (colord-data).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "librsvg2-common, colord-data")
include(CPack)
