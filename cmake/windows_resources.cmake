# The resources of a Windows program: the icon (assets/icon.ico, which assets/make-icon renders
# from icon.svg), the version information and the manifest (data/windows/).
function(quolbex_windows_resources target description)
  set(QUOLBEX_RC_NAME ${target})
  set(QUOLBEX_RC_FILE_NAME ${target}.exe)
  set(QUOLBEX_RC_DESCRIPTION "${description}")
  set(QUOLBEX_RC_ICON ${PROJECT_SOURCE_DIR}/assets/icon.ico)
  set(QUOLBEX_RC_MANIFEST ${PROJECT_SOURCE_DIR}/data/windows/quolbex.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/data/windows/program.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES
    OBJECT_DEPENDS "${QUOLBEX_RC_ICON};${QUOLBEX_RC_MANIFEST}")
  target_sources(${target} PRIVATE ${rc})
endfunction()
