#ifndef SLEEP_H
#define SLEEP_H

#ifdef _WIN32
#include <windows.h>
#else
#include <stdint.h>

using DWORD = uint32_t;

// Returns after at least milliseconds of monotonic time; 0 yields the CPU.
// When the system offers no way to wait, ends the process with status 1.
void Sleep(DWORD milliseconds);
#endif

#endif
