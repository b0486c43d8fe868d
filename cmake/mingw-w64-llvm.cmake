# Windows, cross-built with clang and lld against a mingw-w64 built from
# source (tools/mingw-from-source), for a target that Debian's mingw-w64
# GCC does not build for.  No C++ runtime exists there, so nothing the
# program links may need one: the mingw-w64 C runtime, msvcrt and KERNEL32
# alone, and the stack probe that comes with them.
#   WAITSEC_MINGW       the target, such as aarch64-w64-mingw32
#   WAITSEC_MINGW_ROOT  where WAITSEC_MINGW/include and /lib are
# The preset also sets CMAKE_SYSTEM_PROCESSOR and the emulator.
set(CMAKE_SYSTEM_NAME Windows)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WAITSEC_MINGW WAITSEC_MINGW_ROOT)

set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_COMPILER_TARGET ${WAITSEC_MINGW})
set(CMAKE_SYSROOT ${WAITSEC_MINGW_ROOT}/${WAITSEC_MINGW})
set(CMAKE_RC_COMPILER llvm-windres-14)
set(CMAKE_RC_FLAGS_INIT "--target=${WAITSEC_MINGW} -I${CMAKE_SYSROOT}/include")
set(CMAKE_OBJDUMP llvm-objdump-14)

set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -fno-rtti")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -nodefaultlibs")
set(CMAKE_CXX_STANDARD_LIBRARIES "-lmingw32 -lmingwex -lmsvcrt -lkernel32 -lchkstk")

set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
