# The relink kit of the Windows installer (folder relink\, with the desktop
# program): Qt is linked into talvo-upgrade.exe statically under the LGPL
# version 3, which lets a user relink the program against a Qt of their own.
# The kit holds the program's own objects and static libraries, and of the
# libraries it links besides Qt (netCDF-C, libpng, libsodium, libcurl, zlib), with a
# CMake project that links them again (resources/windows/relink/).
# Included from src/ui/CMakeLists.txt, where the imported libraries are seen.
set(kit relink)
# libpng's archive is installed under its versioned name with a link beside it:
# the kit takes the archive.
file(REAL_PATH "${PNG_LIBRARY_RELEASE}" png_archive)
install(FILES $<TARGET_OBJECTS:talvo-upgrade-main> $<TARGET_OBJECTS:gridui_resources>
              $<TARGET_OBJECTS:winversionresource>
        DESTINATION ${kit}/objects COMPONENT relink)
install(FILES $<TARGET_FILE:gridui> $<TARGET_FILE:windesktop> $<TARGET_FILE:gridcore>
              $<TARGET_FILE:netCDF::netcdf> ${png_archive} ${SODIUM_LIBRARY} $<TARGET_FILE:CURL::libcurl>
              $<TARGET_FILE:ZLIB::ZLIB>
        DESTINATION ${kit}/lib COMPONENT relink)
install(FILES ${PROJECT_SOURCE_DIR}/resources/windows/relink/CMakeLists.txt
              ${PROJECT_SOURCE_DIR}/resources/windows/relink/README.txt
        DESTINATION ${kit} COMPONENT relink)
