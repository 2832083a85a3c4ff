# The Windows packages, from a build-windows build (cmake/Package.cmake):
#  - cpack -G ZIP: talvo-grid.exe, README, the manual page as text and the
#    licence texts, in one folder of the zip's own name (scripts/check-windows-zip);
#  - cpack -G NSIS: the installer talvo-upgrade-VERSION-win64-setup.exe
#    (scripts/package-windows), which puts the programs in bin\, as CPack's
#    PATH option and Start-menu entries expect them.
# The two layouts are two sets of components; cmake/WindowsPackageConfig.cmake
# picks one set per generator.

# The libraries linked into the programs: their licences go with them.
set(TALVO_LICENSE_DIR "" CACHE PATH "Folder of the licence texts of the libraries built for Windows")
# talvo-upgrade.exe (scripts/build-windows --with-desktop): the installer
# carries it, a Start-menu entry and the licences of Qt and of what Qt carries
# when it is given; the zip never does.
set(TALVO_DESKTOP_EXE "" CACHE FILEPATH "The desktop program built for Windows, for the installer")
set(TALVO_QT_LICENSE_DIR "" CACHE PATH "Folder of the licence texts of the third-party code in Qt for Windows")

install(TARGETS talvo-grid RUNTIME DESTINATION bin COMPONENT programs)
# The maintainers' public keys go beside the programs; installed empty.
install(DIRECTORY DESTINATION bin/trusted-keys COMPONENT programs)
if(TALVO_LICENSE_DIR)
  install(DIRECTORY ${TALVO_LICENSE_DIR}/ DESTINATION licenses COMPONENT licences)
endif()
set(TALVO_INSTALLED_ICON "bin\\\\talvo-grid.exe")
set(CPACK_TALVO_OPTION_FIELDS 4)
if(TALVO_DESKTOP_EXE)
  install(PROGRAMS ${TALVO_DESKTOP_EXE} DESTINATION bin COMPONENT desktop)
  # Qt is linked in statically under the LGPL version 3, which builds on the GPL version 3.
  install(FILES /usr/share/common-licenses/LGPL-3 DESTINATION licenses COMPONENT desktop RENAME qt-LGPL-3.txt)
  install(FILES /usr/share/common-licenses/GPL-3 DESTINATION licenses COMPONENT desktop RENAME qt-GPL-3.txt)
  if(TALVO_QT_LICENSE_DIR)
    install(DIRECTORY ${TALVO_QT_LICENSE_DIR}/ DESTINATION licenses COMPONENT desktop)
  endif()
  set(CPACK_PACKAGE_EXECUTABLES talvo-upgrade "${TALVO_PRODUCT_NAME}")
  set(TALVO_INSTALLED_ICON "bin\\\\talvo-upgrade.exe")
  # The options page's desktop icon, and the finish page's offer to start the program.
  set(CPACK_CREATE_DESKTOP_LINKS talvo-upgrade)
  set(CPACK_TALVO_OPTION_FIELDS 5)
  set(CPACK_NSIS_MUI_FINISHPAGE_RUN talvo-upgrade.exe)
  # Read by WindowsPackageConfig.cmake, which adds the components to the installer;
  # the relink kit comes from this build's own desktop program (cmake/WindowsRelinkKit.cmake).
  set(CPACK_TALVO_WITH_DESKTOP ON)
  if(TARGET talvo-upgrade)
    set(CPACK_TALVO_WITH_RELINK ON)
  endif()
endif()

# What the installer's licence page shows.
set(TALVO_NOTICE ${CMAKE_BINARY_DIR}/NOTICE.txt)
file(WRITE ${TALVO_NOTICE} "\
${TALVO_PRODUCT_NAME} ${PROJECT_VERSION}
${TALVO_LEGAL_COPYRIGHT}

The programs are single files that carry these libraries inside them, each
under its own licence, whose text is installed in the folder licenses:
netCDF-C (netcdf.txt), zlib (zlib.txt), libpng (libpng.txt), libsodium
(libsodium.txt), libcurl (curl.txt), xxHash (xxhash.txt)")
if(TALVO_DESKTOP_EXE)
  file(APPEND ${TALVO_NOTICE} ",
and, in talvo-upgrade.exe, Qt 6 under the GNU Lesser General Public License
version 3 (qt-LGPL-3.txt, which builds on qt-GPL-3.txt), with the code Qt
carries under its own licences (the other qt-*.txt). The folder relink holds
what relinking the program against another Qt takes (relink\\README.txt)")
endif()
file(APPEND ${TALVO_NOTICE} ".\n")

set(CPACK_PACKAGE_NAME talvo-upgrade)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${TALVO_COMPANY_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bring a copy of the TALVO One Minute Grid up to date")
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${TALVO_NOTICE})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/WindowsPackageConfig.cmake)
# Signs the programs once they are stripped, before they are packed
# (scripts/package-windows passes the certificate in the environment).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/WindowsSign.cmake)

# One archive of the components the configuration file picks.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

# Per machine, in Program Files, under one registry key for every version, so
# that a newer installer finds the older one and removes it first (silently
# under /S).
# One name on every page, in the folder, the Start menu and the list of
# installed programs; the registry key keeps the name that earlier installers
# used, so that this one finds them.
set(CPACK_NSIS_PACKAGE_NAME "${TALVO_PRODUCT_NAME}")
set(CPACK_NSIS_DISPLAY_NAME "${TALVO_PRODUCT_NAME}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${TALVO_PRODUCT_NAME}")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "TALVO Grid Upgrade")
# Drawn at the screen's own scale, not stretched, at 144 dpi and above.
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# The program's own pictures on the pages (resources/windows/make-installer-pictures.py),
# and the options page's texts (cmake/nsis).
set(TALVO_INSTALLER_PANEL ${CMAKE_BINARY_DIR}/installer-panel.bmp)
set(TALVO_INSTALLER_HEADER ${CMAKE_BINARY_DIR}/installer-header.bmp)
add_custom_command(OUTPUT ${TALVO_INSTALLER_PANEL} ${TALVO_INSTALLER_HEADER}
                   COMMAND python3 ${PROJECT_SOURCE_DIR}/resources/windows/make-installer-pictures.py
                           ${PROJECT_SOURCE_DIR}/resources/pictures/splash.png
                           ${PROJECT_SOURCE_DIR}/resources/talvo-upgrade-128.png
                           ${TALVO_INSTALLER_PANEL} ${TALVO_INSTALLER_HEADER}
                   DEPENDS ${PROJECT_SOURCE_DIR}/resources/windows/make-installer-pictures.py
                           ${PROJECT_SOURCE_DIR}/resources/pictures/splash.png
                           ${PROJECT_SOURCE_DIR}/resources/talvo-upgrade-128.png VERBATIM)
add_custom_target(installer_pictures ALL DEPENDS ${TALVO_INSTALLER_PANEL} ${TALVO_INSTALLER_HEADER})
set(CPACK_NSIS_MUI_WELCOMEFINISHPAGE_BITMAP ${TALVO_INSTALLER_PANEL})
set(CPACK_NSIS_MUI_UNWELCOMEFINISHPAGE_BITMAP ${TALVO_INSTALLER_PANEL})
set(CPACK_NSIS_MUI_HEADERIMAGE ${TALVO_INSTALLER_HEADER})
# CPack's own installer script, with two changes: the line under each page
# names the product, not the packager (CPACK_NSIS_BRANDING_TEXT would add a
# /TRIM that makensis on Linux refuses), and no components page, since every
# component goes in whole.
set(CPACK_TALVO_BRANDING "${TALVO_PRODUCT_NAME} ${PROJECT_VERSION}")
set(nsis_template ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in)
file(READ ${nsis_template} template)
foreach(anchor "@CPACK_NSIS_BRANDING_TEXT_CODE@" "@CPACK_NSIS_PAGE_COMPONENTS@")
  string(FIND "${template}" "${anchor}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${nsis_template} has no ${anchor}: look again at the installer's changes")
  endif()
endforeach()
string(REPLACE "@CPACK_NSIS_BRANDING_TEXT_CODE@" "BrandingText \"@CPACK_TALVO_BRANDING@\"" template "${template}")
string(REPLACE "@CPACK_NSIS_PAGE_COMPONENTS@" "" template "${template}")
file(WRITE ${CMAKE_BINARY_DIR}/nsis/NSIS.template.in "${template}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/nsis/NSIS.InstallOptions.ini.in
               ${CMAKE_BINARY_DIR}/nsis/NSIS.InstallOptions.ini.in COPYONLY)
set(CPACK_MODULE_PATH ${CMAKE_BINARY_DIR}/nsis)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# A 64-bit installer, as the programs are: it sees the 64-bit Program Files and
# registry, and it runs where only 64-bit programs do (Debian's wine64).
set(CPACK_NSIS_EXECUTABLE ${CMAKE_CURRENT_LIST_DIR}/makensis-amd64)
# A page offers bin\\ on PATH (for talvo-grid in any console); a silent
# install leaves PATH alone unless /PATH is given, which puts it on every
# user's PATH (and records that, so that the uninstaller takes it off again).
set(CPACK_NSIS_MODIFY_PATH ON)
# (NSIS's single quotes: CPack turns double ones into list separators.)
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  Push '$CMDLINE '
  Push ' /PATH '
  Call StrStr
  Pop $0
  StrCmp $0 '' talvo_path_done
    StrCpy $DO_NOT_ADD_TO_PATH '0'
    StrCpy $ADD_TO_PATH_ALL_USERS '1'
    StrCpy $ADD_TO_PATH_CURRENT_USER '0'
    Push 'DoNotAddToPath'
    Push '0'
    Call ConditionalAddToRegistry
    Push 'AddToPathAllUsers'
    Push '1'
    Call ConditionalAddToRegistry
  talvo_path_done:
")
set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/src/talvo-upgrade.ico)
set(CPACK_NSIS_MUI_UNIICON ${CMAKE_BINARY_DIR}/src/talvo-upgrade.ico)
set(CPACK_NSIS_INSTALLED_ICON_NAME "${TALVO_INSTALLED_ICON}")
set(CPACK_NSIS_URL_INFO_ABOUT "http://${TALVO_HOME_HOST}/projects/talvo/")
# Every component goes in whole: no page to pick them.
foreach(component programs desktop relink docs licences)
  string(TOUPPER ${component} upper)
  set(CPACK_COMPONENT_${upper}_REQUIRED ON)
  set(CPACK_COMPONENT_${upper}_HIDDEN ON)
endforeach()

set(CPACK_GENERATOR ZIP)
include(CPack)
