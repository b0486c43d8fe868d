# A static PIE on musl for the target that the preset names, built by the
# system's GCC or a Debian cross compiler.  No libstdc++ exists for musl,
# so nothing the programs link may need it: only musl's headers, its static
# C library and libgcc, and musl's start files for a static PIE.
#   WAITSEC_MUSL    musl's multiarch name, such as aarch64-linux-musl
#   WAITSEC_CROSS   the compiler's prefix, such as aarch64-linux-gnu-
#   WAITSEC_MUSL_ROOT  where musl's include/ and lib/ are: /usr for Debian's
#                      musl-dev, another root for one built from source
#   WAITSEC_TARGET_FLAGS  the ABI's own flags, which musl was built with too
#   WAITSEC_LINKER  lld, or GNU ld when unset
#   WAITSEC_PAGE_SIZE  65536 for a target aligned for 64 KiB pages
# The preset also sets CMAKE_SYSTEM_PROCESSOR and, for a foreign target,
# CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WAITSEC_MUSL WAITSEC_CROSS
    WAITSEC_MUSL_ROOT WAITSEC_TARGET_FLAGS WAITSEC_LINKER WAITSEC_PAGE_SIZE)

set(CMAKE_CXX_COMPILER ${WAITSEC_CROSS}g++)

set(musl_include ${WAITSEC_MUSL_ROOT}/include/${WAITSEC_MUSL})
set(musl_lib ${WAITSEC_MUSL_ROOT}/lib/${WAITSEC_MUSL})
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc -isystem ${musl_include} -fno-exceptions -fno-rtti ${WAITSEC_TARGET_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-nostdlib -L${musl_lib} ${musl_lib}/rcrt1.o ${musl_lib}/crti.o ${WAITSEC_TARGET_FLAGS}")
# Code in pages of its own.  lld puts .dynamic in the read-only page and
# RELRO in a segment of its own, so that making it read-only splits no
# mapping; for 64 KiB pages, separate-code.ld keeps the file's padding at
# 4 KiB, and RELRO reaches the next 64 KiB so that those kernels protect
# it too.  GNU ld (where lld cannot link) takes separate-code-bfd.ld,
# which keeps all the data in the headers' 4 KiB page of the file and
# gives the code the pages after it.
# A cross GCC looks for ld.lld only among its own programs, hence -B with
# lld's folder.
if(WAITSEC_LINKER STREQUAL "lld")
  find_program(WAITSEC_LD_LLD ld.lld REQUIRED)
  file(REAL_PATH "${WAITSEC_LD_LLD}" lld)
  get_filename_component(lld "${lld}" DIRECTORY)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -fuse-ld=lld -B${lld}/")
  if(WAITSEC_PAGE_SIZE EQUAL 65536)
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT
        " -Wl,-z,max-page-size=65536,-z,common-page-size=65536"
        " \"-Wl,-T,${CMAKE_CURRENT_LIST_DIR}/separate-code.ld\"")
  else()
    string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT
        " -Wl,-z,separate-code,-z,rodynamic,-z,max-page-size=4096")
  endif()
else()
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,-z,noseparate-code"
      " \"-Wl,-T,${CMAKE_CURRENT_LIST_DIR}/separate-code-bfd.ld\"")
endif()
# A group: libgcc's division helpers on 32-bit ARM call back into libc.
set(CMAKE_CXX_STANDARD_LIBRARIES
    "-Wl,--start-group -lc -lgcc -Wl,--end-group ${musl_lib}/crtn.o")
# Spelt out: GCC's ARM driver has no static-pie spec and would make a
# dynamic PIE that asks for glibc's loader.
set(WAITSEC_STATIC_PIE_OPTIONS -static -Wl,-pie,--no-dynamic-linker,-z,text)

set(CMAKE_FIND_ROOT_PATH ${musl_lib})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
