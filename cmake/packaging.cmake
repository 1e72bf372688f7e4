# Packages, made by `cpack` in a build folder: a .deb on Linux, an installer on Windows. The
# settings common to every generator come first; each generator's own follow under its name.

set(CPACK_PACKAGE_NAME quolbex)
set(CPACK_PACKAGE_VENDOR "${QUOLBEX_VENDOR}")
set(CPACK_PACKAGE_CONTACT "Quolbex <${QUOLBEX_CONTACT_EMAIL}>")
set(CPACK_PACKAGE_HOMEPAGE_URL "${QUOLBEX_CONTACT_URL}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "gather files of chosen kinds from a folder tree into one folder")
# The long description, as lines of at most 78 characters for 80-column terminals.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Quolbex copies every file of the chosen extensions and of at least a chosen\n"
  "size found anywhere below a source folder into one destination folder, flat,\n"
  "each under its own name or renamed to a prefix and a running number\n"
  "(Nume000001.JPG, Nume000002.AVI, ...). Nothing is moved or deleted, and each\n"
  "copy takes its final name only when it is complete.\n"
  "\n"
  "The package holds the Qt window program quolbex and its command-line twin\n"
  "quolbex-cli, which runs the same copy job in scripts and on machines without\n"
  "a desktop.")
# GPL-3.0-or-later: the text that installers show before they install.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(NOT CPACK_GENERATOR AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
elseif(NOT CPACK_GENERATOR AND WIN32)
  set(CPACK_GENERATOR NSIS64)
endif()
# Read by cpack for each generator it runs, after the settings here.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/packaging_generator.cmake)
set(CPACK_QUOLBEX_BINARY_DIR ${PROJECT_BINARY_DIR})
set(CPACK_QUOLBEX_SOURCE_DIR ${PROJECT_SOURCE_DIR})

# DEB: quolbex_<version>_<arch>.deb, its dependencies worked out from the binaries.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# quolbex-dbgsym_<version>_<arch>.ddeb beside it: the debug information, by build id, for
# debuggers and crash reports (the programs in the .deb are stripped).
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Debian's doc folder wants a copyright file and a changelog. They are a component of their own
  # that only the DEB generator adds (packaging_generator.cmake), so that `cmake --install` does
  # not write Debian's files into other systems.
  set(deb_doc ${PROJECT_BINARY_DIR}/deb)
  execute_process(COMMAND date -u -R -d "${QUOLBEX_RELEASE_DATE}"
    OUTPUT_VARIABLE release_day OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE date_failed)
  find_program(QUOLBEX_GZIP gzip)
  # The changelog holds one entry per released version, newest first; a version bump adds the
  # entry with the version and the release date above, or the configuration stops here.
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/deb/changelog.in changelog_lines)
  list(GET changelog_lines 0 changelog_top)
  set(changelog_trailer "")
  foreach(line IN LISTS changelog_lines)
    if(line MATCHES "^ -- " AND changelog_trailer STREQUAL "")
      set(changelog_trailer "${line}")
    endif()
  endforeach()
  if(NOT changelog_top MATCHES "^quolbex \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "cmake/deb/changelog.in begins with \"${changelog_top}\": its newest "
      "entry must be the version ${PROJECT_VERSION} of project()")
  endif()
  string(FIND "${changelog_trailer}" "  ${release_day}" dated REVERSE)
  if(NOT date_failed AND NOT dated GREATER 0)
    message(FATAL_ERROR "the newest entry of cmake/deb/changelog.in is not dated "
      "${release_day}, the QUOLBEX_RELEASE_DATE: \"${changelog_trailer}\"")
  endif()
  if(NOT date_failed AND QUOLBEX_GZIP)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/changelog.in ${deb_doc}/changelog @ONLY)
    execute_process(COMMAND ${QUOLBEX_GZIP} -9 -n -f ${deb_doc}/changelog)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/deb/copyright.in ${deb_doc}/copyright @ONLY)
    install(FILES ${deb_doc}/copyright ${deb_doc}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quolbex
            COMPONENT deb EXCLUDE_FROM_ALL)
  else()
    message(STATUS "No date or gzip: the .deb is made without its changelog and copyright")
  endif()
endif()

# NSIS64 (Windows builds, Debian's makensis or Windows' own): a 64-bit installer,
# quolbex-<version>-win64.exe, of the tree `cmake --install` makes: the window with the Qt DLLs
# it loads, quolbex-cli.exe in bin\, the README and the licence. It makes a Start menu shortcut
# "Quolbex" to the window and an entry in the installed-programs list, can put bin\ on the PATH
# (also in a silent install: /PATH=user or /PATH=all), and has its own uninstaller.
if(WIN32)
  # The licence page shows the GPL's text, and the same text is installed beside the program.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENCE.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY Quolbex)
  # One registry key for every version, so that a newer installer finds the older install and
  # offers to remove it first.
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Quolbex)
  # The installer's name, the Start menu folder's and the installed-programs entry's: the
  # version has a column of its own there.
  set(CPACK_NSIS_PACKAGE_NAME "Quolbex")
  set(CPACK_NSIS_DISPLAY_NAME "Quolbex")
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/assets/icon.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/assets/icon.ico)
  set(CPACK_NSIS_URL_INFO_ABOUT "${QUOLBEX_CONTACT_URL}")
  set(CPACK_NSIS_CONTACT "${QUOLBEX_CONTACT_EMAIL}")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  if(QUOLBEX_BUILD_UI)
    # The Start menu shortcut, with the program's own icon, and the list's icon.
    set(CPACK_PACKAGE_EXECUTABLES quolbex Quolbex)
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
    set(CPACK_NSIS_INSTALLED_ICON_NAME quolbex.exe)
    # The options page's "Create a Quolbex icon on the Desktop" makes the Desktop shortcut
    # "Quolbex" (in a silent install: /DESKTOP), which the uninstaller takes away again.
    set(CPACK_CREATE_DESKTOP_LINKS quolbex)
    # The Finish page's "Run Quolbex" box.
    set(CPACK_NSIS_MUI_FINISHPAGE_RUN quolbex.exe)
  endif()
  # The PATH entry is bin\, where quolbex-cli.exe is alone: the window and its DLLs stay out of
  # other programs' way.
  set(CPACK_NSIS_MODIFY_PATH ON)
  set(uninstall_key "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Quolbex")
  # A silent install (/S) asks nothing, so its PATH choice comes from the command line:
  # /PATH=user or /PATH=all stand for the options page's two "Add" choices.
  string(CONCAT CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS
    "\\\${GetParameters} $R0\n"
    "  ClearErrors\n"
    "  \\\${GetOptions} $R0 '/PATH=' $R1\n"
    "  IfErrors quolbexPathChosen\n"
    "  StrCmp $R1 'user' 0 +4\n"
    "    !insertmacro MUI_INSTALLOPTIONS_WRITE 'NSIS.InstallOptions.ini' 'Field 2' 'State' '0'\n"
    "    !insertmacro MUI_INSTALLOPTIONS_WRITE 'NSIS.InstallOptions.ini' 'Field 4' 'State' '1'\n"
    "    Goto quolbexPathChosen\n"
    "  StrCmp $R1 'all' 0 quolbexPathChosen\n"
    "    !insertmacro MUI_INSTALLOPTIONS_WRITE 'NSIS.InstallOptions.ini' 'Field 2' 'State' '0'\n"
    "    !insertmacro MUI_INSTALLOPTIONS_WRITE 'NSIS.InstallOptions.ini' 'Field 3' 'State' '1'\n"
    "  quolbexPathChosen:\n"
    "  ClearErrors\n"
    "  \\\${GetOptions} $R0 '/DESKTOP' $R1\n"
    "  IfErrors +2\n"
    "    !insertmacro MUI_INSTALLOPTIONS_WRITE 'NSIS.InstallOptions.ini' 'Field 5' 'State' '1'")
  # The list's "size", which NSIS does not write by itself: what the install folder holds, in KiB.
  string(CONCAT CPACK_NSIS_EXTRA_INSTALL_COMMANDS
    "\\\${GetSize} '$INSTDIR' '/S=0K' $0 $1 $2\n"
    "  IntFmt $0 '0x%08X' $0\n"
    "  WriteRegDWORD SHCTX '${uninstall_key}' 'EstimatedSize' '$0'")
  # The uninstaller removes the vendor's key too once the program's own key under it is gone
  # (this hook runs after that) and no other program of the vendor's keeps a key there.
  set(CPACK_NSIS_DELETE_ICONS_EXTRA
    "DeleteRegKey /ifempty SHCTX 'Software\\\\${QUOLBEX_VENDOR}'")
  # The installer a 64-bit program like the one it installs (NSIS makes 32-bit ones unless
  # told), so that it runs wherever quolbex-cli.exe does, a Wine without 32-bit support too.
  # FileFunc gives the command line's options and the folder's size.
  #
  # The options page's words, set before it shows (CPack's own say "quolbex" and "the system
  # PATH" for the current user's choice too): MUI calls quolbexOptionTexts when the window is
  # made, after .onInit has unpacked the page's description.
  #
  # An uninstall that took the last entry out of a PATH leaves it empty (CPack writes back what
  # is left): un.onUninstSuccess then deletes the user's empty value, so that a PATH that was not there
  # before the install is not there after it.
  set(options "'NSIS.InstallOptions.ini'")
  string(CONCAT CPACK_NSIS_DEFINES
    "Target amd64-unicode\n"
    "  !include FileFunc.nsh\n"
    "  !define MUI_CUSTOMFUNCTION_GUIINIT quolbexOptionTexts\n"
    "Function quolbexOptionTexts\n"
    "  !insertmacro MUI_INSTALLOPTIONS_WRITE ${options} 'Field 1' 'Text' "
    "'Quolbex can put the folder of its command line, quolbex-cli, on the PATH.'\n"
    "  !insertmacro MUI_INSTALLOPTIONS_WRITE ${options} 'Field 2' 'Text' "
    "'Do not add Quolbex to the PATH'\n"
    "  !insertmacro MUI_INSTALLOPTIONS_WRITE ${options} 'Field 3' 'Text' "
    "'Add Quolbex to the PATH for all users'\n"
    "  !insertmacro MUI_INSTALLOPTIONS_WRITE ${options} 'Field 4' 'Text' "
    "'Add Quolbex to the PATH for the current user'\n"
    "  !insertmacro MUI_INSTALLOPTIONS_WRITE ${options} 'Field 5' 'Text' "
    "'Create a Quolbex icon on the Desktop'\n"
    "FunctionEnd\n"
    "Function un.onUninstSuccess\n"
    "  ClearErrors\n"
    "  ReadRegStr $0 HKCU 'Environment' 'PATH'\n"
    "  IfErrors +3\n"
    "  StrCmp $0 '' 0 +2\n"
    "    DeleteRegValue HKCU 'Environment' 'PATH'\n"
    "FunctionEnd")
endif()

include(CPack)
