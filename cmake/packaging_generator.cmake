# Read by cpack once for each generator, with CPACK_GENERATOR naming the one that runs.

if(CPACK_GENERATOR STREQUAL "DEB")
  # The everyday install plus the files only a Debian package carries.
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_QUOLBEX_BINARY_DIR};Quolbex;deb;/")
endif()
