# A static PIE on musl, built by the system's GCC.  No libstdc++ exists for
# musl, so nothing the programs link may need it: only musl's headers, its
# static C library and libgcc, and musl's start files for a static PIE.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_CXX_COMPILER g++)

set(musl_include /usr/include/x86_64-linux-musl)
set(musl_lib /usr/lib/x86_64-linux-musl)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc -isystem ${musl_include} -fno-exceptions -fno-rtti")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-nostdlib -L${musl_lib} ${musl_lib}/rcrt1.o ${musl_lib}/crti.o")
# Last on the link line, so that -static-pie overrides CMake's -pie.
set(CMAKE_CXX_STANDARD_LIBRARIES "-lc -lgcc ${musl_lib}/crtn.o -static-pie")

set(CMAKE_FIND_ROOT_PATH ${musl_lib})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
