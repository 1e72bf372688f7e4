# What the window needs beside it on Windows: Qt's DLLs, the plugins it loads and the
# compiler's shared run-time (cmake/mingw-w64-x86_64.cmake says why the window uses that one).
# The target quolbex_qt_runtime copies them into the build's bin\ (with the test DLL and the
# offscreen platform the tests add), so that the programs and tests there run as they are;
# ui/CMakeLists.txt installs the same files.

find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
find_package(Qt6 6.4 QUIET COMPONENTS Test)

# Qt finds its plugins in folders named by their type beside the program: platforms\,
# styles\, imageformats\. The window uses the Windows platform, the style of current Windows
# and the JPEG reader (the About window's banner); the offscreen platform is for the tests.
set(QUOLBEX_QT_RUNTIME_PLUGINS
  Qt6::QWindowsIntegrationPlugin Qt6::QWindowsVistaStylePlugin Qt6::QJpegPlugin)
set(build_only_plugins Qt6::QOffscreenIntegrationPlugin)
set(QUOLBEX_QT_RUNTIME_DLLS
  $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    # A MinGW kit on Windows keeps its DLLs beside the compiler instead.
    get_filename_component(compiler_folder "${CMAKE_CXX_COMPILER}" DIRECTORY)
    set(path "${compiler_folder}/${dll}")
  endif()
  if(NOT EXISTS "${path}")
    message(WARNING "The compiler's ${dll} was not found: the window's folder lacks it")
    continue()
  endif()
  list(APPEND QUOLBEX_QT_RUNTIME_DLLS ${path})
endforeach()

set(copies ${QUOLBEX_QT_RUNTIME_DLLS})
if(TARGET Qt6::Test)
  list(APPEND copies $<TARGET_FILE:Qt6::Test>)
endif()
set(commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${copies} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
foreach(plugin IN LISTS QUOLBEX_QT_RUNTIME_PLUGINS build_only_plugins)
  get_target_property(folder ${plugin} QT_PLUGIN_TYPE)
  list(APPEND commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${plugin}>
            ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${folder})
endforeach()
add_custom_target(quolbex_qt_runtime ${commands}
  COMMENT "Putting Qt's DLLs and plugins and the C++ run-time beside the programs" VERBATIM)
