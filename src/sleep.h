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

// Returns after at least milliseconds of monotonic time, as the clock
// shows it (without a readable clock, or with one that stopped, as a
// relative sleep reports it); 0 yields the CPU once.  Like Windows' Sleep it
// reports nothing, so when the system offers no way to wait it cannot
// return and ends the process with status 1 instead.  As the first process
// of a PID namespace it first takes over the signals (first_process.h), and
// one of them may then end the process during the wait.
void Sleep(DWORD milliseconds);
#endif

#endif
