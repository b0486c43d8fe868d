# Windows, cross-built with Debian's mingw-w64 GCC for the target that the
# preset names (WAITSEC_MINGW: i686-w64-mingw32 or x86_64-w64-mingw32).
# The preset also sets CMAKE_SYSTEM_PROCESSOR and the emulator, wine.
set(CMAKE_SYSTEM_NAME Windows)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WAITSEC_MINGW)

# The posix thread variant: GoogleTest does not build with the win32 one.
set(CMAKE_C_COMPILER ${WAITSEC_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WAITSEC_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${WAITSEC_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${WAITSEC_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
