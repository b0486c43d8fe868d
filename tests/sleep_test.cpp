// The POSIX Sleep in-process, where a handler can interrupt it.
#include "sleep.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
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
			std::this_thread::sleep_for(150ms);
			pthread_kill(sleeper, SIGALRM);
		}
	});
	const auto start = Clock::now();
	Sleep(1000);
	const auto took = Clock::now() - start;
	interrupter.join();
	sigaction(SIGALRM, &old, nullptr);

	EXPECT_EQ(interruptions, 4);
	EXPECT_GE(took, 1000ms);
	EXPECT_LT(took, 1400ms); // a restarted span would end after 1600 ms
}

}
