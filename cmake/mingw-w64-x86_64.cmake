# Cross-builds for 64-bit Windows with Debian's mingw-w64 compilers of the POSIX thread model
# (packages g++-mingw-w64-x86-64-posix and gcc-mingw-w64-x86-64-posix), which std::thread needs.
# Programs are linked statically, so that a .exe runs without the compiler's DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUOLBEX_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUOLBEX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUOLBEX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUOLBEX_MINGW_TRIPLET}-windres)

# Libraries and headers come from the cross tree only, never from the host's /usr; programs
# (code generators, the emulator) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUOLBEX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
