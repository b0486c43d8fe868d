#include "sleep.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

// Returning without the wait would pass for one that happened.
constexpr int cannot_wait_status = 1;

constexpr int64_t ns_per_ms = 1000000;
constexpr int64_t ns_per_s = 1000000000;

// A way of sleeping that returns this often in a row with less than
// idle_ns gone is given up: a kernel or sandbox that answers at once must
// not turn the wait into a spin.  Nothing in this process interrupts a
// sleep and returns, so any early return is a fault.
constexpr int idle_limit = 4;
constexpr int64_t idle_ns = 10 * ns_per_ms;

// In order, plain last; each is tried when the one before cannot wait.
enum Way {
#ifdef WAITSEC_HAVE_CLOCK_NANOSLEEP
	absolute,
	relative,
#endif
	plain,
};

// For timespec and the kernel's own layout alike, whose fields are as wide
// as the target makes them.
template <class Span>
Span
span_of(int64_t ns)
{
	Span span{};
	span.tv_sec = static_cast<decltype(span.tv_sec)>(ns / ns_per_s);
	span.tv_nsec = static_cast<decltype(span.tv_nsec)>(ns % ns_per_s);
	return span;
}

template <class Span>
int64_t
ns_of(const Span &span)
{
	return int64_t{ span.tv_sec } * ns_per_s + span.tv_nsec;
}

bool
read_clock(int64_t &ns)
{
	timespec t{};
	if (clock_gettime(CLOCK_MONOTONIC, &t) != 0)
		return false;
	ns = ns_of(t);
	return true;
}

// One sleeping call: 0 or its error.  An interrupted relative call leaves
// in left what it reports as remaining.  Without a clock, deadline is -1.
int
sleep_once(Way way, [[maybe_unused]] int64_t deadline, int64_t &left)
{
	switch (way) {
#ifdef WAITSEC_HAVE_CLOCK_NANOSLEEP
	case absolute: {
		if (deadline < 0)
			return EINVAL;
		const timespec until = span_of<timespec>(deadline);
		return clock_nanosleep(
		    CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
	}
	case relative: {
		auto span = span_of<timespec>(left);
		const int error =
		    clock_nanosleep(CLOCK_MONOTONIC, 0, &span, &span);
		if (error == EINTR)
			left = ns_of(span);
		return error;
	}
#endif
	case plain: {
#ifdef SYS_nanosleep
		// The system call itself, in the kernel's layout of two longs:
		// glibc's nanosleep() is clock_nanosleep again, and musl's on
		// 32-bit targets is the time64 call that old sandboxes refuse.
		struct kernel_span {
			long tv_sec, tv_nsec;
		};
		auto span = span_of<kernel_span>(left);
		if (syscall(SYS_nanosleep, &span, &span) == 0)
			return 0;
#else
		auto span = span_of<timespec>(left);
		if (nanosleep(&span, &span) == 0)
			return 0;
#endif
		const int error = errno;
		if (error == EINTR)
			left = ns_of(span);
		return error;
	}
	}
	return EINVAL;
}

extern "C" void
end_by_signal(int signal)
{
	_exit(128 + signal);
}

// The kernel drops every signal that the first process of a PID namespace
// leaves at its default action, so in a container a stop request would not
// end the wait, and orphans handed to it would stay zombies.  A signal
// ignored at the start stays ignored.
void
act_as_first_process()
{
	static constexpr int ending[] = {
		SIGHUP,
		SIGINT,
		SIGQUIT,
		SIGABRT,
		SIGPIPE,
		SIGALRM,
		SIGTERM,
		SIGUSR1,
		SIGUSR2,
		SIGIO,
		SIGPROF,
		SIGVTALRM,
		SIGXCPU,
		SIGXFSZ,
#ifdef SIGPWR
		SIGPWR,
#endif
#ifdef SIGSTKFLT
		SIGSTKFLT,
#endif
	};
	struct sigaction end {};
	end.sa_handler = end_by_signal;
	sigfillset(&end.sa_mask);
	const auto take = [&end](int signal) {
		struct sigaction old {};
		if (sigaction(signal, nullptr, &old) == 0 &&
		    old.sa_handler != SIG_IGN)
			sigaction(signal, &end, nullptr);
	};
	for (const int signal : ending)
		take(signal);
	for (int signal = SIGRTMIN; signal <= SIGRTMAX; signal++)
		take(signal);

	struct sigaction reap {};
	reap.sa_handler = SIG_IGN;
	sigaction(SIGCHLD, &reap, nullptr);
}

}

// Returns only when the monotonic clock shows the deadline passed, whatever
// the sleeping calls answered; without a readable clock, when a relative
// sleep says it slept to the end.
void
Sleep(DWORD milliseconds)
{
	if (milliseconds == 0) {
		sched_yield();
		return;
	}
	if (getpid() == 1)
		act_as_first_process();

	int64_t left = int64_t{ milliseconds } * ns_per_ms;
	int64_t now = 0;
	const bool clock = read_clock(now);
	const int64_t deadline = clock ? now + left : -1;

	for (int way = 0; way <= plain; way++) {
		for (int idle = 0; idle < idle_limit;) {
			const int64_t was = clock ? now : left;
			const int error =
			    sleep_once(static_cast<Way>(way), deadline, left);
			if (error != 0 && error != EINTR)
				break;
			if (clock) {
				if (read_clock(now) && now >= deadline)
					return;
				left = deadline - now;
			} else if (error == 0) {
				return;
			}
			const int64_t moved = clock ? now - was : was - left;
			idle = moved < idle_ns ? idle + 1 : 0;
		}
	}
	_exit(cannot_wait_status);
}
