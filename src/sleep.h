#ifndef SLEEP_H
#define SLEEP_H

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdint>

using DWORD = std::uint32_t;

// Returns after at least milliseconds of monotonic time; 0 yields the CPU.
void Sleep(DWORD milliseconds);
#endif

#endif
