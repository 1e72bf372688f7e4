# Cross-builds for 64-bit Windows with Debian's mingw-w64 compilers of the POSIX thread model
# (packages g++-mingw-w64-x86-64-posix and gcc-mingw-w64-x86-64-posix), which std::thread needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUOLBEX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUOLBEX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUOLBEX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUOLBEX_MINGW_TRIPLET}-windres)

# Qt for Windows, cross-built by scripts/install-deps windows (scripts/build-windows-qt), whose
# build/windows-deps/qt6 points to it; its tools (moc, rcc, uic) are the host's, of the same
# version.
if(NOT QUOLBEX_QT_PREFIX)
  set(QUOLBEX_QT_PREFIX ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/qt6)
endif()
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# Libraries and headers come from the cross tree and the cross-built Qt only, never from the
# host's /usr; programs (code generators, the emulator) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUOLBEX_MINGW_TRIPLET})
if(EXISTS ${QUOLBEX_QT_PREFIX})
  get_filename_component(QUOLBEX_QT_PREFIX ${QUOLBEX_QT_PREFIX} REALPATH)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUOLBEX_QT_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ run-time, chosen per program so that each process holds exactly one:
# - quolbex-cli.exe and the tests without Qt link it statically (-static, added by the top
#   CMakeLists.txt to every program not marked otherwise), so that the .exe runs alone.
# - The window and its Qt tests (targets with QUOLBEX_SHARED_RUNTIME set) link the compiler's
#   shared run-time, libstdc++-6.dll, libgcc_s_seh-1.dll and libwinpthread-1.dll, which are
#   shipped beside them: Qt's DLLs are linked against those, and Qt's headers put inline code,
#   std::function and exceptions across the boundary between Qt and the program. With a static
#   libstdc++ in the .exe beside the shared one in Qt, the process would hold two run-times,
#   each with its own heap bookkeeping, exception tables and locale state, so that an exception
#   thrown on one side and caught on the other, or an object made by one and freed by the
#   other, would go wrong. Qt itself stays a set of DLLs, as its licence (LGPL) asks: the user
#   can replace them.
