# Run by `cmake --install`: a direct install makes its document types, desktop entry and
# icons known at once. A staged install (DESTDIR, packages) leaves that to the package
# manager's triggers.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
set(share "${CMAKE_INSTALL_PREFIX}/share")
find_program(update_mime update-mime-database)
if(update_mime)
  execute_process(COMMAND ${update_mime} "${share}/mime" OUTPUT_QUIET ERROR_QUIET)
endif()
find_program(update_desktop update-desktop-database)
if(update_desktop)
  execute_process(COMMAND ${update_desktop} -q "${share}/applications" OUTPUT_QUIET ERROR_QUIET)
endif()
# A theme cache that is there must not go stale; none is made where there was none.
find_program(update_icons gtk-update-icon-cache)
if(update_icons AND EXISTS "${share}/icons/hicolor/icon-theme.cache")
  execute_process(COMMAND ${update_icons} -q -t -f "${share}/icons/hicolor" OUTPUT_QUIET ERROR_QUIET)
endif()
