# Read by cpack once for each generator, with CPACK_GENERATOR naming the one that runs.

if(CPACK_GENERATOR STREQUAL "DEB")
  # The everyday install plus the files only a Debian package carries.
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_QUOLBEX_BINARY_DIR};Quolbex;deb;/")
  # The DEB generator strips the programs itself and keeps what it strips in the -dbgsym
  # package; files stripped before it would leave that package nothing.
  set(CPACK_STRIP_FILES OFF)
  set(CPACK_POST_BUILD_SCRIPTS ${CPACK_QUOLBEX_SOURCE_DIR}/cmake/deb/mend_dbgsym.cmake)
endif()
