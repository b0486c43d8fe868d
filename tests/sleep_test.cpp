// The POSIX Sleep in-process, where a handler can interrupt it.
#include "sleep.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

volatile sig_atomic_t interruptions;

extern "C" void
count_interruption(int)
{
	interruptions = interruptions + 1;
}

// Without SA_RESTART each signal ends the sleeping call with EINTR.  A wait
// that gives up, or that starts its whole span again, shows in the time.
TEST(Sleep, InterruptedByAHandlerStillLastsTheSpanOnce)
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
	Sleep(1000);
	const auto took = Clock::now() - start;
	interrupter.join();
	sigaction(SIGALRM, &old, nullptr);

	EXPECT_EQ(interruptions, 4);
	EXPECT_GE(took, milliseconds(1000));
	// A span started again at each signal would end after 1600 ms.
	EXPECT_LT(took, milliseconds(1400));
}

}
