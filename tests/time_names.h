// The symbols that --wrap gives for the C library's time calls, under the
// names its headers make them: glibc with a 64-bit time_t on a 32-bit
// target has names of its own for them.  Each declaration takes one:
//   int real_clock_gettime(clockid_t, timespec *)
//       WAITSEC_REAL(clock_gettime, __clock_gettime64);
#pragma once

#include <time.h>

#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
#define WAITSEC_TIME_NAME(plain, time64) #time64
#else
#define WAITSEC_TIME_NAME(plain, time64) #plain
#endif
#define WAITSEC_WRAP(plain, time64)                                            \
	__asm__("__wrap_" WAITSEC_TIME_NAME(plain, time64))
#define WAITSEC_REAL(plain, time64)                                            \
	__asm__("__real_" WAITSEC_TIME_NAME(plain, time64))
