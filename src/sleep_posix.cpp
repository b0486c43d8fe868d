#include "sleep.h"

#include <errno.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

// Returning without the wait would pass for one that happened.
static constexpr int cannot_wait_status = 1;

static constexpr long ns_per_s = 1000000000L;

static timespec
span(DWORD milliseconds)
{
	timespec t{};
	t.tv_sec = static_cast<time_t>(milliseconds / 1000);
	t.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
	return t;
}

// Relative sleeps until the monotonic clock reaches the deadline.
static bool
sleep_until(const timespec &deadline)
{
	for (;;) {
		timespec now{};
		if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
			return false;
		timespec left{};
		left.tv_sec = deadline.tv_sec - now.tv_sec;
		left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
		if (left.tv_nsec < 0) {
			left.tv_sec--;
			left.tv_nsec += ns_per_s;
		}
		if (left.tv_sec < 0 || (left.tv_sec == 0 && left.tv_nsec == 0))
			return true;
		if (nanosleep(&left, nullptr) != 0 && errno != EINTR)
			return false;
	}
}

// Without a clock, each sleep resumes with what the interrupted one left.
static bool
sleep_for(timespec left)
{
	while (nanosleep(&left, &left) != 0)
		if (errno != EINTR)
			return false;
	return true;
}

void
Sleep(DWORD milliseconds)
{
	if (milliseconds == 0) {
		sched_yield();
		return;
	}

	timespec deadline{};
	if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
		if (!sleep_for(span(milliseconds)))
			_exit(cannot_wait_status);
		return;
	}
	const timespec length = span(milliseconds);
	deadline.tv_sec += length.tv_sec;
	deadline.tv_nsec += length.tv_nsec;
	if (deadline.tv_nsec >= ns_per_s) {
		deadline.tv_sec++;
		deadline.tv_nsec -= ns_per_s;
	}

#ifdef WAITSEC_HAVE_CLOCK_NANOSLEEP
	// An absolute deadline survives EINTR and SIGSTOP without drift.
	int error;
	while ((error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME,
		    &deadline, nullptr)) == EINTR)
		;
	if (error == 0)
		return;
#endif
	if (!sleep_until(deadline))
		_exit(cannot_wait_status);
}
