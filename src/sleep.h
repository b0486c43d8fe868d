#ifndef SLEEP_H
#define SLEEP_H

#ifdef _WIN32
#include <windows.h>
#else
#include <stdint.h>

// The command waits in one call of Windows' Sleep; elsewhere this file's
// POSIX twin takes the same signature, so that the command is the same
// code on every platform.
using DWORD = uint32_t;

// Returns after at least milliseconds of monotonic time; 0 yields the CPU.
// Like Windows' Sleep it reports nothing, so when the system offers no way
// to wait it cannot return and ends the process with status 1 instead.
void Sleep(DWORD milliseconds);
#endif

#endif
