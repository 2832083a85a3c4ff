# The Debian package: cpack -G DEB in a Release build, or scripts/package.
# It holds what the install rules put under the prefix: both programs, the
# desktop entry, the icons and the manual pages.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsPackage.cmake)
  return()
endif()
set(CPACK_PACKAGE_NAME talvo-upgrade)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${TALVO_COMPANY_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bring a copy of the TALVO One Minute Grid up to date")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(TALVO_PACKAGE_MAINTAINER "Kesh Data Centre <talvo@kesh-data.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TALVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://${TALVO_HOME_HOST}/projects/talvo/")
# Run-time libraries (netCDF, Qt 6 and what they need) from the binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The long description; CPack puts the summary above it and formats it for
# the control file.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
The TALVO One Minute Grid is a global one-minute elevation and depth grid
in a one-dimensional netCDF layout. Corrections to it are published as
numbered update files, each covering one window of whole degrees.

This package holds the desktop program talvo-upgrade, which checks the
user's grid and applies an update file to it in place after checking that
the update's version follows the grid's, and its command-line twin
talvo-grid, which runs the same commands from a shell, several updates at
a time. Started with /KESH, the desktop program also offers the
maintainers' command that builds update files from floating-point grids.")
include(CPack)
