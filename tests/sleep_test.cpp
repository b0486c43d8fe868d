// The POSIX Sleep in-process, where a handler can interrupt it and the
// clock can be taken away.
#include "named_row.h"
#include "sleep.h"
#include "time_names.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <thread>

namespace {

bool clock_refused;

}

// Linked with --wrap=clock_gettime: Sleep's clock, refused on request as a
// sandbox without the vDSO refuses it.
extern "C" int real_clock_gettime(clockid_t clock, timespec *now)
    WAITSEC_REAL(clock_gettime, __clock_gettime64);
extern "C" int wrap_clock_gettime(clockid_t clock, timespec *now)
    WAITSEC_WRAP(clock_gettime, __clock_gettime64);

extern "C" int
wrap_clock_gettime(clockid_t clock, timespec *now)
{
	if (clock_refused) {
		errno = EPERM;
		return -1;
	}
	return real_clock_gettime(clock, now);
}

// And with --wrap=syscall the clock's own calls, which Sleep makes itself
// where the C library's 32-bit reading cannot be trusted.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" long __real_syscall(long number, ...);
extern "C" long
__wrap_syscall(long number, ...)
{
	va_list args;
	va_start(args, number);
	long a[6];
	for (long &arg : a)
		arg = va_arg(args, long);
	va_end(args);
#ifdef SYS_clock_gettime64
	if (clock_refused &&
	    (number == SYS_clock_gettime64 || number == SYS_clock_gettime)) {
		errno = EPERM;
		return -1;
	}
#endif
	return __real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

volatile sig_atomic_t interruptions;

extern "C" void
count_interruption(int)
{
	interruptions = interruptions + 1;
}

struct ClockRow : rows::Named {
	bool refused;
};

class Interrupted : public testing::TestWithParam<ClockRow> {};

// Without SA_RESTART each signal ends the sleeping call with EINTR.  A wait
// that gives up, or that starts its whole span again, shows in the time:
// with the clock it resumes towards the deadline, without it with what
// each interrupted call reports as left.
TEST_P(Interrupted, StillLastsTheSpanOnce)
{
	struct sigaction action {};
	action.sa_handler = count_interruption;
	sigemptyset(&action.sa_mask);
	struct sigaction old {};
	ASSERT_EQ(sigaction(SIGALRM, &action, &old), 0);
	interruptions = 0;

	const pthread_t sleeper = pthread_self();
	std::thread interrupter([sleeper] {
		for (int i = 0; i < 4; i++) {
			std::this_thread::sleep_for(milliseconds(150));
			pthread_kill(sleeper, SIGALRM);
		}
	});
	const auto start = Clock::now();
	clock_refused = GetParam().refused;
	Sleep(1000);
	clock_refused = false;
	const auto took = Clock::now() - start;
	interrupter.join();
	sigaction(SIGALRM, &old, nullptr);

	EXPECT_EQ(interruptions, 4);
	EXPECT_GE(took, milliseconds(1000));
	// A span started again at each signal would end after 1600 ms.
	EXPECT_LT(took, milliseconds(1400));
}

const ClockRow clock_rows[] = {
	{ { "clock" }, false },
	{ { "no_clock" }, true },
};

INSTANTIATE_TEST_SUITE_P(Sleep, Interrupted, testing::ValuesIn(clock_rows),
    rows::row_name<ClockRow>);

}
