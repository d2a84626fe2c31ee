# Read by cpack for each generator.
if(CPACK_GENERATOR STREQUAL "TGZ")
  # The release archive of the application update: the installation folder itself, as
  # `cmake --install` lays it out, at the top of the archive.
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME "veldra-desktop-${CPACK_PACKAGE_VERSION}-linux-${CPACK_SYSTEM_PROCESSOR}")
endif()
