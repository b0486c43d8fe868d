#include "sleep.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

void
Sleep(DWORD milliseconds)
{
	if (milliseconds == 0) {
		sched_yield();
		return;
	}

	// An absolute deadline survives EINTR and SIGSTOP without drift.
	timespec deadline{};
	clock_gettime(CLOCK_MONOTONIC, &deadline);
	deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
	deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
	if (deadline.tv_nsec >= 1000000000L) {
		deadline.tv_sec++;
		deadline.tv_nsec -= 1000000000L;
	}
	while (clock_nanosleep(
		   CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR)
		;
}
