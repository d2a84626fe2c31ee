# The Debian package: `cpack -G DEB` in a Release build folder; the application-update
# release archive: `cpack -G TGZ`.
set(CPACK_GENERATOR DEB)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_generators.cmake)
set(CPACK_SYSTEM_PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_PACKAGE_NAME veldra-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Veldra)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Veldra document editor")
set(CPACK_PACKAGE_DESCRIPTION
    "Veldra edits documents, spreadsheets, presentations and mind maps.
This package holds the desktop program, its document engine and its web
interface.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Veldra <packages@veldra.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
# The libraries the programs link come from dpkg-shlibdeps; these are what they need beside
# them: a font for the default (Chinese) interface texts, and the databases that make the
# desktop entry, its document types and its icons known.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl4 too: the shell loads it at its first request, so dpkg-shlibdeps does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcurl4, fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei, shared-mime-info, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS desktop-file-utils)
include(CPack)
