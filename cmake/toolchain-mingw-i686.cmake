# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows with Debian's mingw-w64 i686 compilers
# (g++-mingw-w64-i686-posix). The posix thread model gives std::mutex and
# std::thread, which imgcore and GoogleTest use; the win32 one of GCC 12 has
# neither.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(XWD_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${XWD_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${XWD_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${XWD_MINGW_PREFIX}-windres)
set(CMAKE_DLLTOOL ${XWD_MINGW_PREFIX}-dlltool)
set(CMAKE_OBJDUMP ${XWD_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${XWD_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program and DLL carries its own copy of the GCC, C++ and thread
# runtimes, so nothing but Windows' own DLLs is needed beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# ctest runs the .exe files under wine, through a wrapper that gives the
# tests a wine prefix of their own and makes it before the first run.
get_filename_component(XWD_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run.sh
                       ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${XWD_WINE_RUN})
