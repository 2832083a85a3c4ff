# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE): the zip keeps
# its flat layout, the installer puts the programs in bin\.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_COMPONENTS_ALL programs docs licences)
  if(CPACK_TALVO_WITH_DESKTOP)
    list(APPEND CPACK_COMPONENTS_ALL desktop)
  endif()
  if(CPACK_TALVO_WITH_RELINK)
    list(APPEND CPACK_COMPONENTS_ALL relink)
  endif()
  set(CPACK_PACKAGE_FILE_NAME "talvo-upgrade-${CPACK_PACKAGE_VERSION}-win64-setup")
else()
  set(CPACK_COMPONENTS_ALL flat docs licences)
  set(CPACK_PACKAGE_FILE_NAME "talvo-grid-${CPACK_PACKAGE_VERSION}-win64")
  # One folder of the zip's own name, as without components.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
