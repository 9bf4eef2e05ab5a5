# Installs the application the way a Linux desktop expects it: the program, a
# desktop entry, the icons in the hicolor theme, AppStream metadata and the
# package documents. The desktop entry's id is the application id that the
# window reports (its GTK application id and WM class), so the desktop matches
# the running window with its entry.
include(GNUInstallDirs)

set(KORVINTA_APP_ID "com.korvinta.desktop")
set(KORVINTA_PACKAGE_MAINTAINER "Norquill <support@norquill.com>" CACHE STRING "Maintainer of the Debian package")
set(KORVINTA_HOMEPAGE "https://norquill.com" CACHE STRING "Homepage of the application")

set(packaging_dir ${CMAKE_SOURCE_DIR}/packaging)
set(packaging_out ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS korvinta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${packaging_dir}/${KORVINTA_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging_dir}/${KORVINTA_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# icons/<file> → hicolor/<size>/apps/<id>.<ext>
foreach(icon "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=256x256" "icon.svg=scalable")
  string(REPLACE "=" ";" icon ${icon})
  list(GET icon 0 file)
  list(GET icon 1 size)
  get_filename_component(ext ${file} LAST_EXT)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${KORVINTA_APP_ID}${ext})
endforeach()

# The copyright file names every component built into the program, the page's
# npm packages included, so it is written from the lockfile at build time.
find_program(NODE_EXECUTABLE node REQUIRED)
find_program(GZIP_EXECUTABLE gzip REQUIRED)
add_custom_command(
  OUTPUT ${packaging_out}/copyright
  COMMAND ${NODE_EXECUTABLE} ${packaging_dir}/notices.mjs ${packaging_dir}/copyright
          ${CMAKE_SOURCE_DIR}/frontend/package-lock.json ${CMAKE_SOURCE_DIR}/frontend/node_modules
          ${packaging_out}/copyright
  DEPENDS ${packaging_dir}/notices.mjs ${packaging_dir}/copyright ${CMAKE_SOURCE_DIR}/frontend/package-lock.json
  VERBATIM)
string(TIMESTAMP KORVINTA_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${packaging_dir}/changelog.in ${packaging_out}/changelog @ONLY)
add_custom_command(
  OUTPUT ${packaging_out}/changelog.gz
  COMMAND ${GZIP_EXECUTABLE} -9nkf ${packaging_out}/changelog
  DEPENDS ${packaging_out}/changelog
  VERBATIM)
add_custom_target(korvinta_package_documents ALL DEPENDS ${packaging_out}/copyright ${packaging_out}/changelog.gz)
install(FILES ${packaging_out}/copyright ${packaging_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
