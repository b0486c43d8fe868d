#include "sleep.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// Returning without the wait would pass for one that happened.
constexpr int cannot_wait_status = 1;

constexpr int64_t ns_per_ms = 1000000;
constexpr int64_t ns_per_s = 1000000000;

// A way of sleeping whose last idle_limit returns together let less than
// idle_limit * idle_ns pass is given up: a kernel or sandbox that answers at
// once must not turn the wait into a spin.  Returns that let time pass (a
// debugger, profiler or supervisor interrupting often) are resumed however
// many there are.  Judged over several returns, so that one slow answer
// (under a tracer or an emulator) does not pass for time passing; a spin's
// returns come by the thousand in one scheduler slice, so preemption cannot
// either.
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

// Whether a reading that did not move means a clock that stopped: not for
// one that only ticks every few milliseconds.
bool
fine_clock()
{
	timespec resolution{};
	return clock_getres(CLOCK_MONOTONIC, &resolution) == 0 &&
	    ns_of(resolution) <= 1000;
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

// An interrupted relative call leaves in left what it reports as remaining.
template <class Span>
int
resumed(int error, const Span &span, const Way &way, int64_t &left)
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
		return resumed(
		    clock_nanosleep(CLOCK_MONOTONIC, flags, &span, &span), span,
		    way, left);
	}
#endif
#ifdef SYS_clock_nanosleep_time64
	case Call::time64: {
		auto span = span_of<span64>(asked);
		return resumed(error_of(syscall(SYS_clock_nanosleep_time64,
				   CLOCK_MONOTONIC, flags, &span, &span)),
		    span, way, left);
	}
#endif
	case Call::plain: {
#ifdef SYS_nanosleep
		// glibc's nanosleep() is clock_nanosleep again, and musl's on
		// 32-bit targets the time64 call.
		auto span = span_of<long_span>(asked);
		return resumed(error_of(syscall(SYS_nanosleep, &span, &span)),
		    span, way, left);
#else
		auto span = span_of<timespec>(asked);
		return resumed(
		    error_of(nanosleep(&span, &span)), span, way, left);
#endif
	}
	default:
		break;
	}
	return EINVAL;
}

bool
is_fault(int signal)
{
	return signal == SIGILL || signal == SIGTRAP || signal == SIGBUS ||
	    signal == SIGFPE || signal == SIGSEGV || signal == SIGSYS;
}

extern "C" void
end_by_signal(int signal, siginfo_t *info, void *)
{
	// A fault of this process's own: the kernel's default, as the
	// instruction runs again, says so better than a status.
	if (is_fault(signal) && info->si_code > 0) {
		struct sigaction fall {};
		fall.sa_handler = SIG_DFL;
		sigaction(signal, &fall, nullptr);
		return;
	}
	_exit(128 + signal);
}

bool
ends_process(int signal)
{
	switch (signal) {
	case SIGKILL:
	case SIGSTOP:
	case SIGCHLD:
	case SIGCONT:
	case SIGTSTP:
	case SIGTTIN:
	case SIGTTOU:
	case SIGURG:
	case SIGWINCH:
		return false;
	default:
		return true;
	}
}

// The kernel's own struct sigaction, whole: its layout and restorer differ
// between architectures, so it is only ever copied as the C library
// filled it in.  Larger than any architecture's.
struct KernelAction {
	unsigned long words[16];
};
constexpr unsigned long sigset_bytes = _NSIG / 8;
constexpr unsigned long word_bits = 8 * sizeof(unsigned long);

long
kernel_action(int signal, const KernelAction *action, KernelAction *old)
{
	return syscall(SYS_rt_sigaction, signal, action, old, sigset_bytes);
}

bool
ignored(const KernelAction &action)
{
#ifdef __mips__
	constexpr int handler = 1; // after sa_flags
#else
	constexpr int handler = 0;
#endif
	return action.words[handler] ==
	    reinterpret_cast<unsigned long>(SIG_IGN);
}

// The kernel drops every signal that the first process of a PID namespace
// leaves at its default action, so in a container a stop request would not
// end the wait, and orphans handed to it would stay zombies.  Every signal
// that would end another process is taken over, unblocked, and ends the
// wait with 128 + its number; the numbers that C libraries keep for their
// threads are taken too, through the kernel, since this process has no
// threads.  A signal ignored at the start stays ignored.
void
act_as_first_process()
{
	struct sigaction end {};
	end.sa_sigaction = end_by_signal;
	end.sa_flags = SA_SIGINFO;
	sigfillset(&end.sa_mask);

	KernelAction taken{};
	bool have_taken = false;
	unsigned long unblock[(sigset_bytes + sizeof(unsigned long) - 1) /
	    sizeof(unsigned long)] = {};
	for (int signal = 1; signal < _NSIG; signal++) {
		KernelAction old{};
		if (!ends_process(signal) ||
		    kernel_action(signal, nullptr, &old) != 0 || ignored(old))
			continue;
		if (have_taken) {
			if (kernel_action(signal, &taken, nullptr) != 0)
				continue;
		} else if (sigaction(signal, &end, nullptr) != 0 ||
		    kernel_action(signal, nullptr, &taken) != 0) {
			continue;
		} else {
			have_taken = true;
		}
		const auto bit = static_cast<unsigned long>(signal - 1);
		unblock[bit / word_bits] |= 1UL << (bit % word_bits);
	}
	syscall(
	    SYS_rt_sigprocmask, SIG_UNBLOCK, unblock, nullptr, sigset_bytes);

	// SIG_IGN has the kernel reap children that end from now on; those
	// already dead are collected here.
	struct sigaction reap {};
	reap.sa_handler = SIG_IGN;
	sigaction(SIGCHLD, &reap, nullptr);
	while (waitpid(-1, nullptr, WNOHANG) > 0)
		;
}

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

	for (const Way &way : ways) {
		// Where each of the last returns started: the clock, or,
		// without one, what was left, counted down.
		int64_t started[idle_limit] = {};
		for (int calls = 0; clock || !way.absolute;) {
			const int64_t was_now = now;
			started[calls % idle_limit] = clock ? now : -left;
			const int error = sleep_once(way, deadline, left);
			if (error != 0 && error != EINTR)
				break;
			if (clock && read_clock(now) &&
			    (now != was_now || !fine_clock())) {
				if (now >= deadline)
					return;
				left = deadline - now;
			} else if (clock) {
				// Gone, or stopped: from here on as without
				// one.
				clock = false;
				if (error == 0 && !way.absolute)
					return;
				calls = 0;
				continue;
			} else if (error == 0) {
				return;
			}
			calls++;
			const int64_t at = clock ? now : -left;
			if (calls >= idle_limit &&
			    at - started[calls % idle_limit] <
				idle_limit * idle_ns)
				break;
		}
	}
	_exit(cannot_wait_status);
}
