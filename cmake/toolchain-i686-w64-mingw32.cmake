# Cross build for 32-bit Windows with Debian's mingw-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
# 32-bit x86: the top-level CMakeLists.txt compiles floating point for SSE2.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QV70_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QV70_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QV70_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QV70_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QV70_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under 32-bit wine, headless, in a prefix of the build.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
