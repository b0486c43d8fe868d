#include "sleep.h"

#include "first_process.h"

#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

// Returning without the wait would pass for one that happened.
constexpr int cannot_wait_status = 1;

constexpr int64_t ns_per_ms = 1000000;
constexpr int64_t ns_per_s = 1000000000;

// A way of sleeping whose last idle_limit returns together let less than
// idle_limit * idle_ns pass is given up: a kernel or sandbox that answers at
// once must not turn the wait into a spin.  Returns that let idle_ns or
// more pass on average (a debugger, profiler or supervisor interrupting
// often) are resumed however many there are.  Judged over several returns, so
// that one slow answer (under a tracer or an emulator) does not pass for time
// passing; a spin's returns come by the thousand in one scheduler slice, so
// preemption cannot either.
constexpr int idle_limit = 3;
constexpr int64_t idle_ns = 1 * ns_per_ms;

enum class Call {
	libc, // clock_nanosleep
	time64, // the time64 system call itself
	plain, // the nanosleep system call itself
};

struct Way {
	Call call;
	bool absolute; // to the deadline, so only with a clock
};

// In order; each is tried when the one before cannot wait.
constexpr Way ways[] = {
#ifdef WAITSEC_HAVE_CLOCK_NANOSLEEP
	{ Call::libc, true },
	{ Call::libc, false },
#endif
#ifdef SYS_clock_nanosleep_time64
	// A 32-bit C library makes the old call whenever the value fits, which
	// kernels built without the 32-bit time calls, and sandboxes, refuse.
	{ Call::time64, true },
	{ Call::time64, false },
#endif
	{ Call::plain, false },
};

// The kernel's layouts: two longs for the old calls, two 64-bit values for
// the time64 ones.  timespec is the C library's own.
struct long_span {
	long tv_sec, tv_nsec;
};
struct span64 {
	int64_t tv_sec, tv_nsec;
};

// Seconds by shift and subtract, not a 64-bit division, which 32-bit
// targets take from libgcc.  Bits 33 down to 0 cover every int64_t of
// nanoseconds (1 << 34 seconds are more), and ns_per_s << 33 still fits.
// What is left is the nanoseconds; below 0, as nothing asks, all of ns.
template <class Span>
Span
span_of(int64_t ns)
{
	int64_t s = 0;
	for (int bit = 33; bit >= 0; bit--) {
		if (ns >= ns_per_s << bit) {
			ns -= ns_per_s << bit;
			s += int64_t{ 1 } << bit;
		}
	}
	Span span{};
	span.tv_sec = static_cast<decltype(span.tv_sec)>(s);
	span.tv_nsec = static_cast<decltype(span.tv_nsec)>(ns);
	return span;
}

template <class Span>
int64_t
ns_of(const Span &span)
{
	return int64_t{ span.tv_sec } * ns_per_s + span.tv_nsec;
}

// How finely the clock ticks; 0 where that cannot be told.
int64_t
clock_tick()
{
	timespec resolution{};
	return clock_getres(CLOCK_MONOTONIC, &resolution) == 0
	    ? ns_of(resolution)
	    : 0;
}

enum class Read { done, unwritten, refused };

// glibc's 32-bit targets read the clock by the time64 call into a value of
// their own and copy it out, so a call that succeeds without writing (a
// sandbox's false success) hands back whatever was there.  The calls made
// here directly, into a value that no reading can be, show it for what it
// is; where both are refused, only the vDSO may still read the clock, and
// it writes what it returns.
#if defined(__GLIBC__) && defined(SYS_clock_gettime64)
template <class Span>
Read
read_call(long number, int64_t &ns)
{
	Span t{};
	t.tv_nsec = -1;
	if (syscall(number, CLOCK_MONOTONIC, &t) != 0)
		return Read::refused;
	if (t.tv_nsec < 0 || t.tv_nsec >= ns_per_s)
		return Read::unwritten;
	ns = ns_of(t);
	return Read::done;
}

Read
read_by_calls(int64_t &ns)
{
	const Read read = read_call<span64>(SYS_clock_gettime64, ns);
#ifdef SYS_clock_gettime
	if (read == Read::refused)
		return read_call<long_span>(SYS_clock_gettime, ns);
#endif
	return read;
}
#else
Read
read_by_calls(int64_t &)
{
	return Read::refused;
}
#endif

bool
read_clock(int64_t &ns)
{
	const Read read = read_by_calls(ns);
	if (read != Read::refused)
		return read == Read::done;
	timespec t{};
	if (clock_gettime(CLOCK_MONOTONIC, &t) != 0)
		return false;
	ns = ns_of(t);
	return true;
}

// An interrupted relative call leaves in left what it reports as remaining.
template <class Span>
int
keep_remainder(int error, const Span &span, const Way &way, int64_t &left)
{
	if (error == EINTR && !way.absolute)
		left = ns_of(span);
	return error;
}

int
error_of(long result)
{
	return result == 0 ? 0 : errno;
}

// One sleeping call, to the deadline or for left: 0 or its error.
int
sleep_once(const Way &way, int64_t deadline, int64_t &left)
{
	[[maybe_unused]] const int flags = way.absolute ? TIMER_ABSTIME : 0;
	const int64_t asked = way.absolute ? deadline : left;
	switch (way.call) {
#ifdef WAITSEC_HAVE_CLOCK_NANOSLEEP
	case Call::libc: {
		auto span = span_of<timespec>(asked);
		return keep_remainder(
		    clock_nanosleep(CLOCK_MONOTONIC, flags, &span, &span), span,
		    way, left);
	}
#endif
#ifdef SYS_clock_nanosleep_time64
	case Call::time64: {
		auto span = span_of<span64>(asked);
		return keep_remainder(
		    error_of(syscall(SYS_clock_nanosleep_time64,
			CLOCK_MONOTONIC, flags, &span, &span)),
		    span, way, left);
	}
#endif
	case Call::plain: {
#ifdef SYS_nanosleep
		// glibc's nanosleep() is clock_nanosleep again, and musl's on
		// 32-bit targets the time64 call.
		auto span = span_of<long_span>(asked);
		return keep_remainder(
		    error_of(syscall(SYS_nanosleep, &span, &span)), span, way,
		    left);
#else
		auto span = span_of<timespec>(asked);
		return keep_remainder(
		    error_of(nanosleep(&span, &span)), span, way, left);
#endif
	}
	default:
		break;
	}
	return EINVAL;
}

// A way's last idle_limit calls: whether together they let less than
// idle_limit * idle_ns pass, measured from where the oldest started.
struct IdleWindow {
	int64_t starts[idle_limit] = {}; // a ring, by call
	int calls = 0;

	void started(int64_t at)
	{
		starts[calls % idle_limit] = at;
	}

	bool idle(int64_t at)
	{
		const int64_t oldest = starts[(calls + 1) % idle_limit];
		calls++;
		return calls >= idle_limit &&
		    at - oldest < idle_limit * idle_ns;
	}
};

}

// Returns only when the monotonic clock shows the deadline passed, whatever
// the sleeping calls answered; without a readable clock, or with one that
// stopped, when a relative sleep says it slept to the end.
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
	bool clock = read_clock(now);
	const int64_t deadline = now + left;
	// A reading that stays put across a call means a stopped clock, unless
	// the clock ticks coarsely and the kernel does not say the call slept
	// a tick or more.
	const int64_t tick = clock_tick();
	const bool fine = tick <= 1000;

	for (const Way &way : ways) {
		// On the clock, or without one on what was left, counted down.
		IdleWindow window;
		while (clock || !way.absolute) {
			const int64_t was_now = now;
			const int64_t asked =
			    way.absolute ? deadline - now : left;
			window.started(clock ? now : -left);
			const int error = sleep_once(way, deadline, left);
			if (error != 0 && error != EINTR)
				break;
			if (clock) {
				const bool read = read_clock(now);
				const bool stopped = read && now == was_now &&
				    (fine || (error == 0 && asked >= tick));
				if (!read || stopped) {
					// From here on as without a clock.
					clock = false;
					if (error == 0 && !way.absolute)
						return;
					window = IdleWindow{};
					continue;
				}
				if (now >= deadline)
					return;
				left = deadline - now;
			} else if (error == 0) {
				return;
			}
			if (window.idle(clock ? now : -left))
				break;
		}
	}
	_exit(cannot_wait_status);
}
