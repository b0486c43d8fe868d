// The POSIX Sleep against a scripted kernel: its clock and its sleeping
// calls are wrapped at link time, so each row says exactly which call
// comes next, what it answers and how much time passes meanwhile.
#include "named_row.h"
#include "sleep.h"
#include "time_names.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int64_t ms = 1000000;

// The time64 kinds are the system call itself, which 32-bit builds make
// when the C library's calls are refused.
enum class Kind { absolute, relative, absolute64, relative64, plain };

const char *
kind_name(Kind kind)
{
	switch (kind) {
	case Kind::absolute:
		return "absolute clock_nanosleep";
	case Kind::relative:
		return "relative clock_nanosleep";
	case Kind::absolute64:
		return "absolute clock_nanosleep_time64";
	case Kind::relative64:
		return "relative clock_nanosleep_time64";
	case Kind::plain:
		return "nanosleep";
	}
	return "?";
}

constexpr int64_t as_asked = -1;

// One sleeping call: the call the row expects, what it answers, how long
// it takes besides a microsecond (as_asked: until the deadline, or the
// whole span), what it reports as left when interrupted (as_asked: the
// request, untouched, as strace's injection leaves it), and the span it
// must ask for (relative calls; as_asked: any).
struct Step {
	Kind kind;
	int error;
	int64_t took_ms;
	int64_t left_ms = as_asked;
	int64_t asked_ms = as_asked;
};

std::vector<Step>
times(int n, const std::vector<Step> &steps)
{
	std::vector<Step> all;
	for (int i = 0; i < n; i++)
		all.insert(all.end(), steps.begin(), steps.end());
	return all;
}

std::vector<Step>
steps(const std::vector<Step> &steps)
{
	return steps;
}

std::vector<Step>
operator+(std::vector<Step> a, const std::vector<Step> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// stops: reads as it was after the second sleeping call from then on.
// unwritten: its calls succeed and write nothing, and the C library then
// hands back what its own value held, as glibc's on 32-bit targets does.
enum class Clock { readable, refused, frozen, stops, unwritten };

constexpr int64_t tick_refused = 0;

struct Row : rows::Named {
	Clock clock;
	int status; // 0: Sleep returns after the whole wait
	std::vector<Step> steps;
	int64_t tick =
	    1; // what clock_getres says, in ns; readings are whole ticks
	bool time64 = false; // the time64 calls, even where no step makes one
};

// The kernel that the wrapped calls see while a row runs.
struct Kernel {
	bool active = false;
	Clock clock = Clock::readable;
	int64_t tick = 1;
	int64_t start = ms * 1000 * 1000;
	int64_t now = start;
	int64_t stopped = start; // what a stopped clock reads
	const std::vector<Step> *steps = nullptr;
	size_t next = 0;
	// Whether the row scripts the time64 calls; if not, the kernel is
	// one without them.
	bool time64 = false;
	std::string fault;
} kernel;

// Unbuffered, since the process ends by _exit.
void
tell(const std::string &why)
{
	const std::string line = why + "\n";
	if (write(STDERR_FILENO, line.data(), line.size()) < 0)
		return; // nowhere else to tell it
}

void
fail(const std::string &why)
{
	if (kernel.fault.empty())
		kernel.fault = why;
}

// What a sleeping call of that kind, asking for ns (a deadline or a span),
// answers; rem, when given, takes what is left.
int
answer(Kind kind, int64_t ns, int64_t *rem)
{
	if (kernel.next >= kernel.steps->size()) {
		fail(std::string("unexpected call: ") + kind_name(kind));
		// A wrong loop could call for ever: end it here.
		if (kernel.next++ > 10000) {
			tell(kernel.fault);
			_exit(4);
		}
		return EPERM;
	}
	const Step &step = (*kernel.steps)[kernel.next++];
	const std::string at = "call " + std::to_string(kernel.next) + ": ";
	if (step.kind != kind)
		fail(at + kind_name(kind) + " instead of " +
		    kind_name(step.kind));
	const bool absolute =
	    kind == Kind::absolute || kind == Kind::absolute64;
	if (step.asked_ms != as_asked && !absolute &&
	    (ns < step.asked_ms * ms - ms || ns > step.asked_ms * ms + ms))
		fail(at + "asked for " + std::to_string(ns / ms) +
		    " ms instead of " + std::to_string(step.asked_ms));
	// Even a call that answers at once takes a microsecond.
	kernel.now += ms / 1000;
	if (step.took_ms != as_asked)
		kernel.now += step.took_ms * ms;
	else if (absolute)
		kernel.now = std::max(kernel.now, ns);
	else
		kernel.now += ns;
	if (step.error == EINTR && rem != nullptr)
		*rem = step.left_ms == as_asked ? ns : step.left_ms * ms;
	return step.error;
}

// The kernel's own layouts of a time span.
struct long_span {
	long tv_sec, tv_nsec;
};
struct span64 {
	int64_t tv_sec, tv_nsec;
};

template <class Span>
int64_t
ns_of(const Span *span)
{
	return int64_t{ span->tv_sec } * 1000 * ms + span->tv_nsec;
}

template <class Span>
void
set_span(Span *span, int64_t ns)
{
	span->tv_sec = static_cast<decltype(span->tv_sec)>(ns / (1000 * ms));
	span->tv_nsec = static_cast<decltype(span->tv_nsec)>(ns % (1000 * ms));
}

// A sleeping system call of that kind, which writes what is left to left.
template <class Span>
int
scripted_call(Kind kind, const Span *request, Span *left)
{
	int64_t rem = -1;
	const int error = answer(kind, ns_of(request), &rem);
	if (rem >= 0 && left != nullptr)
		set_span(left, rem);
	return error;
}

}

// The names that --wrap gives.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int real_clock_gettime(clockid_t clock, timespec *now)
    WAITSEC_REAL(clock_gettime, __clock_gettime64);
extern "C" int real_clock_getres(clockid_t clock, timespec *resolution)
    WAITSEC_REAL(clock_getres, __clock_getres64);
extern "C" int real_clock_nanosleep(
    clockid_t clock, int flags, const timespec *request, timespec *left)
    WAITSEC_REAL(clock_nanosleep, __clock_nanosleep_time64);
extern "C" long __real_syscall(long number, ...);
extern "C" [[noreturn]] void __real__exit(int status);
#ifdef WAITSEC_COVERAGE
// What gcov counted, written out before the process ends.
extern "C" void __gcov_dump();
#endif

extern "C" int wrap_clock_gettime(clockid_t clock, timespec *now)
    WAITSEC_WRAP(clock_gettime, __clock_gettime64);
extern "C" int wrap_clock_getres(clockid_t clock, timespec *resolution)
    WAITSEC_WRAP(clock_getres, __clock_getres64);
extern "C" int wrap_clock_nanosleep(
    clockid_t clock, int flags, const timespec *request, timespec *left)
    WAITSEC_WRAP(clock_nanosleep, __clock_nanosleep_time64);

namespace {

// The scripted clock's reading, written to now unless its calls write
// nothing: 0 or the error.
template <class Span>
int
read_scripted(Span *now)
{
	if (kernel.clock == Clock::refused)
		return EPERM;
	if (kernel.clock == Clock::unwritten)
		return 0;
	if (kernel.clock == Clock::frozen ||
	    (kernel.clock == Clock::stops && kernel.next > 2)) {
		set_span(now, kernel.stopped);
		return 0;
	}
	kernel.stopped = kernel.tick > 0 ? kernel.now - kernel.now % kernel.tick
					 : kernel.now;
	set_span(now, kernel.stopped);
	return 0;
}

}

extern "C" int
wrap_clock_gettime(clockid_t clock, timespec *now)
{
	if (!kernel.active || clock != CLOCK_MONOTONIC)
		return real_clock_gettime(clock, now);
	// Well past any deadline of the row.
	if (kernel.clock == Clock::unwritten)
		set_span(now, kernel.now + int64_t{ 3600 } * 1000 * ms);
	const int error = read_scripted(now);
	errno = error;
	return error == 0 ? 0 : -1;
}

extern "C" int
wrap_clock_getres(clockid_t clock, timespec *resolution)
{
	if (!kernel.active || clock != CLOCK_MONOTONIC)
		return real_clock_getres(clock, resolution);
	if (kernel.tick == tick_refused) {
		errno = EPERM;
		return -1;
	}
	set_span(resolution, kernel.tick);
	return 0;
}

extern "C" int
wrap_clock_nanosleep(
    clockid_t clock, int flags, const timespec *request, timespec *left)
{
	if (!kernel.active)
		return real_clock_nanosleep(clock, flags, request, left);
	if (clock != CLOCK_MONOTONIC)
		fail("a clock other than CLOCK_MONOTONIC");
	const bool absolute = (flags & TIMER_ABSTIME) != 0;
	int64_t rem = -1;
	const int error = answer(absolute ? Kind::absolute : Kind::relative,
	    ns_of(request), absolute ? nullptr : &rem);
	if (rem >= 0 && left != nullptr)
		set_span(left, rem);
	return error;
}

extern "C" long
__wrap_syscall(long number, ...)
{
	va_list args;
	va_start(args, number);
	long a[6];
	for (long &arg : a)
		arg = va_arg(args, long);
	va_end(args);
	bool scripted = number == SYS_nanosleep;
	bool clock_call = false;
#ifdef SYS_clock_nanosleep_time64
	scripted = scripted || number == SYS_clock_nanosleep_time64;
#endif
#ifdef SYS_clock_gettime64
	clock_call =
	    number == SYS_clock_gettime64 || number == SYS_clock_gettime;
#endif
	if (!kernel.active || !(scripted || clock_call) ||
	    (clock_call && a[0] != CLOCK_MONOTONIC))
		return __real_syscall(
		    number, a[0], a[1], a[2], a[3], a[4], a[5]);
	int error = 0;
	// NOLINTBEGIN(performance-no-int-to-ptr): the call's own arguments
	if (clock_call) {
		// A kernel without the time64 calls has only the old one.
		error = number == SYS_clock_gettime
		    ? read_scripted(reinterpret_cast<long_span *>(a[1]))
		    : !kernel.time64
		    ? ENOSYS
		    : read_scripted(reinterpret_cast<span64 *>(a[1]));
	} else if (number == SYS_nanosleep) {
		// The kernel's layout of two longs.
		error = scripted_call<long_span>(Kind::plain,
		    reinterpret_cast<const long_span *>(a[0]),
		    reinterpret_cast<long_span *>(a[1]));
	} else {
		const bool absolute = (a[1] & TIMER_ABSTIME) != 0;
		if (a[0] != CLOCK_MONOTONIC)
			fail("a clock other than CLOCK_MONOTONIC");
		// Two 64-bit values, whatever the target's time_t.
		error = !kernel.time64
		    ? ENOSYS
		    : scripted_call<span64>(
			  absolute ? Kind::absolute64 : Kind::relative64,
			  reinterpret_cast<const span64 *>(a[2]),
			  absolute ? nullptr
				   : reinterpret_cast<span64 *>(a[3]));
	}
	// NOLINTEND(performance-no-int-to-ptr)
	if (error == 0)
		return 0;
	errno = error;
	return -1;
}

// Sleep's way out when it cannot wait: the row's checks, then the status.
extern "C" [[noreturn]] void
__wrap__exit(int status)
{
	if (kernel.active) {
		kernel.active = false;
		if (kernel.next < kernel.steps->size())
			fail("exited before call " +
			    std::to_string(kernel.next + 1));
		if (!kernel.fault.empty()) {
			tell(kernel.fault);
			status = 3;
		}
	}
#ifdef WAITSEC_COVERAGE
	__gcov_dump();
#endif
	__real__exit(status);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

constexpr DWORD wait_ms = 1000;

// Runs the row in this (forked) process and ends it: with 0 when Sleep
// returned after the whole wait and the script was followed, with Sleep's
// own status when it exited, and otherwise with 2 and the reason.
[[noreturn]] void
run_row(const Row &row)
{
	kernel.clock = row.clock;
	kernel.tick = row.tick;
	kernel.steps = &row.steps;
	kernel.time64 = row.time64;
	for (const Step &step : row.steps)
		kernel.time64 = kernel.time64 ||
		    step.kind == Kind::absolute64 ||
		    step.kind == Kind::relative64;
	kernel.active = true;
	Sleep(wait_ms);
	kernel.active = false;
	if (kernel.now - kernel.start < int64_t{ wait_ms } * ms)
		fail("returned after " +
		    std::to_string((kernel.now - kernel.start) / ms) + " ms");
	if (kernel.next < kernel.steps->size())
		fail("returned before call " + std::to_string(kernel.next + 1));
	if (!kernel.fault.empty()) {
		tell(kernel.fault);
		_exit(2);
	}
	_exit(0);
}

using K = Kind;

const Step at_deadline{ K::absolute, 0, as_asked };
const Step abs_at_once{ K::absolute, EINTR, 0 };

const Row script_rows[] = {
	{ { "sleeps_to_the_deadline" }, Clock::readable, 0, { at_deadline } },
	// A success that the clock does not bear out is a false one.
	{ { "false_success_is_not_trusted" }, Clock::readable, 0,
	    times(3, { { K::absolute, 0, 0 } }) +
		steps({ { K::relative, 0, as_asked } }) },
	{ { "refused_absolute_leaves_it_to_the_relative" }, Clock::readable, 0,
	    { { K::absolute, EPERM, 0 }, { K::relative, 0, as_asked } } },
	// What is left comes from the clock, not from the interrupted call.
	{ { "relative_resumes_to_the_deadline" }, Clock::readable, 0,
	    { { K::absolute, ENOSYS, 0 }, { K::relative, EINTR, 300 },
		{ K::relative, 0, as_asked, as_asked, 700 } } },
	{ { "interrupted_every_2ms" }, Clock::readable, 0,
	    times(499, { { K::absolute, EINTR, 2 } }) +
		steps({ at_deadline }) },
	{ { "false_success_every_5ms" }, Clock::readable, 0,
	    times(199, { { K::absolute, 0, 5 } }) + steps({ at_deadline }) },
	// Two idle returns, then one after time passed, over and over: time
	// passes in every three returns.
	{ { "time_passes_between_idle_returns" }, Clock::readable, 0,
	    times(20, { abs_at_once, abs_at_once, { K::absolute, EINTR, 5 } }) +
		steps({ at_deadline }) },
	// One answer slower than the rest, as under a tracer, is no time
	// passing.
	{ { "one_slow_answer_is_not_time_passing" }, Clock::readable, 1,
	    steps({ abs_at_once, { K::absolute, EINTR, 2 }, abs_at_once }) +
		times(3, { { K::relative, EINTR, 0 } }) +
		times(3, { { K::plain, EINTR, 0 } }) },
	// Idle returns after time passed are judged on their own.
	{ { "time_passed_then_answered_at_once" }, Clock::readable, 1,
	    steps({ { K::absolute, EINTR, 5 } }) + times(3, { abs_at_once }) +
		times(3, { { K::relative, EINTR, 0 } }) +
		times(3, { { K::plain, EINTR, 0 } }) },
	{ { "answered_at_once_everywhere" }, Clock::readable, 1,
	    times(3, { abs_at_once }) +
		times(3, { { K::relative, EINTR, 0 } }) +
		times(3, { { K::plain, EINTR, 0 } }) },
	{ { "false_success_at_once_everywhere" }, Clock::readable, 1,
	    times(3, { { K::absolute, 0, 0 } }) +
		times(3, { { K::relative, 0, 0 } }) +
		times(3, { { K::plain, 0, 0 } }) },
	{ { "every_way_refused" }, Clock::readable, 1,
	    { { K::absolute, EPERM, 0 }, { K::relative, ENOSYS, 0 },
		{ K::plain, EPERM, 0 } } },
	// Without a clock the relative sleeps say when the wait is over.
	{ { "no_clock_trusts_a_relative_success" }, Clock::refused, 0,
	    { { K::relative, 0, as_asked, as_asked, 1000 } } },
	{ { "no_clock_resumes_with_the_remainder" }, Clock::refused, 0,
	    { { K::relative, EINTR, 300, 700 },
		{ K::relative, 0, as_asked, as_asked, 700 } } },
	{ { "no_clock_answered_at_once" }, Clock::refused, 1,
	    times(3, { { K::relative, EINTR, 0 } }) +
		times(3, { { K::plain, EINTR, 0 } }) },
	// A clock that stops: one relative sleep of the span still to go.
	// A clock that stops mid-way: the rest as without one.
	{ { "clock_stopping_leaves_it_to_the_remainders" }, Clock::stops, 0,
	    { { K::absolute, EPERM, 0 }, { K::relative, EINTR, 200, 800 },
		{ K::relative, EINTR, 200, 600, 800 },
		{ K::relative, EINTR, 200, 400, 600 },
		{ K::relative, EINTR, 200, 200, 400 },
		{ K::relative, 0, as_asked, as_asked, 200 } } },
	{ { "frozen_clock_costs_one_span_more" }, Clock::frozen, 0,
	    { at_deadline, { K::relative, 0, as_asked, as_asked, 1000 } } },
	// The clock stops just as a relative sleep says it slept to the end.
	{ { "clock_stopping_at_a_relative_success_ends_it" }, Clock::stops, 0,
	    { { K::absolute, EPERM, 0 }, { K::relative, EINTR, 200, 800 },
		{ K::relative, 0, as_asked, as_asked, 800 } } },
	// An interrupted absolute call reports nothing left: what is left
	// comes from the clock's last reading.
	{ { "clock_stopping_at_an_absolute_call_keeps_the_clocks_left" },
	    Clock::stops, 0,
	    times(3, { { K::absolute, EINTR, 200 } }) +
		steps({ { K::relative, 0, as_asked, as_asked, 600 } }) },
	// A clock that only ticks every 4 ms stays put across a short call.
	{ { "coarse_clock_is_not_taken_for_a_stopped_one" }, Clock::readable, 0,
	    { { K::absolute, EINTR, 1 }, at_deadline }, 4 * ms },
	// Not across a sleep the kernel says was whole, nor where the tick
	// cannot be read.
	{ { "coarse_clock_staying_put_across_a_whole_sleep_is_stopped" },
	    Clock::frozen, 0,
	    { at_deadline, { K::relative, 0, as_asked, as_asked, 1000 } },
	    4 * ms },
	{ { "frozen_clock_of_unknown_tick_is_stopped" }, Clock::frozen, 0,
	    { abs_at_once, { K::relative, 0, as_asked, as_asked, 1000 } },
	    tick_refused },
};

#ifdef SYS_clock_nanosleep_time64
// A 32-bit build: when the C library's calls are refused, the time64
// system call, to the deadline and then for what is left, before the old
// nanosleep.  (The other rows' kernel has no time64 calls.)
const std::vector<Step> libc_refused = { { K::absolute, EPERM, 0 },
	{ K::relative, ENOSYS, 0 } };
const Row time64_rows[] = {
	{ { "sleeps_to_the_deadline" }, Clock::readable, 0,
	    libc_refused + steps({ { K::absolute64, 0, as_asked } }) },
	{ { "false_success_is_not_trusted" }, Clock::readable, 0,
	    libc_refused + times(3, { { K::absolute64, 0, 0 } }) +
		steps({ { K::relative64, 0, as_asked } }) },
	{ { "relative_resumes_to_the_deadline" }, Clock::readable, 0,
	    libc_refused +
		steps({ { K::absolute64, ENOSYS, 0 },
		    { K::relative64, EINTR, 300 },
		    { K::relative64, 0, as_asked, as_asked, 700 } }) },
	{ { "answered_at_once_everywhere" }, Clock::readable, 1,
	    libc_refused + times(3, { { K::absolute64, EINTR, 0 } }) +
		times(3, { { K::relative64, EINTR, 0 } }) +
		times(3, { { K::plain, EINTR, 0 } }) },
	{ { "every_way_refused" }, Clock::readable, 1,
	    libc_refused +
		steps({ { K::absolute64, EPERM, 0 },
		    { K::relative64, ENOSYS, 0 }, { K::plain, EPERM, 0 } }) },
	{ { "no_clock_resumes_with_the_remainder" }, Clock::refused, 0,
	    steps({ { K::relative, ENOSYS, 0 },
		{ K::relative64, EINTR, 300, 700 },
		{ K::relative64, 0, as_asked, as_asked, 700 } }) },
};
#endif

#if defined(__GLIBC__) && defined(SYS_clock_gettime64)
// glibc on a 32-bit target: clock reads that succeed and write nothing
// are no reading, whatever the C library hands back, so the wait is one
// relative sleep of the whole span.  With the time64 calls, and on a
// kernel with only the old one.
const Row unwritten_rows[] = {
	{ { "time64_read_is_no_reading" }, Clock::unwritten, 0,
	    { { K::relative, 0, as_asked, as_asked, 1000 } }, 1, true },
	{ { "old_read_is_no_reading" }, Clock::unwritten, 0,
	    { { K::relative, 0, as_asked, as_asked, 1000 } } },
};
#endif

// Where there is no clock_nanosleep, the nanosleep call alone.
const Row plain_rows[] = {
	{ { "sleeps_the_span" }, Clock::readable, 0,
	    { { K::plain, 0, as_asked, as_asked, 1000 } } },
	{ { "false_success_is_not_trusted" }, Clock::readable, 0,
	    { { K::plain, 0, 300 },
		{ K::plain, 0, as_asked, as_asked, 700 } } },
	// What is left comes from the clock, not from the interrupted call.
	{ { "resumes_to_the_deadline" }, Clock::readable, 0,
	    { { K::plain, EINTR, 300, 900 },
		{ K::plain, 0, as_asked, as_asked, 700 } } },
	{ { "interrupted_every_2ms" }, Clock::readable, 0,
	    times(499, { { K::plain, EINTR, 2 } }) +
		steps({ { K::plain, 0, as_asked } }) },
	{ { "answered_at_once" }, Clock::readable, 1,
	    times(3, { { K::plain, EINTR, 0 } }) },
	{ { "false_success_at_once" }, Clock::readable, 1,
	    times(3, { { K::plain, 0, 0 } }) },
	{ { "refused" }, Clock::readable, 1, { { K::plain, EPERM, 0 } } },
	{ { "no_clock_trusts_a_success" }, Clock::refused, 0,
	    { { K::plain, 0, as_asked, as_asked, 1000 } } },
	{ { "no_clock_resumes_with_the_remainder" }, Clock::refused, 0,
	    { { K::plain, EINTR, 300, 700 },
		{ K::plain, 0, as_asked, as_asked, 700 } } },
	{ { "frozen_clock_trusts_a_whole_sleep" }, Clock::frozen, 0,
	    { { K::plain, 0, as_asked, as_asked, 1000 } } },
	{ { "coarse_clock_is_not_taken_for_a_stopped_one" }, Clock::readable, 0,
	    { { K::plain, EINTR, 1, as_asked }, { K::plain, 0, as_asked } },
	    4 * ms },
};

// Each build follows the table of the ways it has; the other build's
// table is not registered here.
class Scripted : public testing::TestWithParam<Row> {};

TEST_P(Scripted, FollowsTheKernel)
{
	EXPECT_EXIT(run_row(GetParam()),
	    testing::ExitedWithCode(GetParam().status), "");
}

#if WAITSEC_ABSOLUTE_SLEEP
INSTANTIATE_TEST_SUITE_P(
    Sleep, Scripted, testing::ValuesIn(script_rows), rows::row_name<Row>);
#ifdef SYS_clock_nanosleep_time64
INSTANTIATE_TEST_SUITE_P(
    Time64, Scripted, testing::ValuesIn(time64_rows), rows::row_name<Row>);
#endif
#if defined(__GLIBC__) && defined(SYS_clock_gettime64)
INSTANTIATE_TEST_SUITE_P(Unwritten, Scripted, testing::ValuesIn(unwritten_rows),
    rows::row_name<Row>);
#endif
#else
INSTANTIATE_TEST_SUITE_P(NanosleepOnly, Scripted, testing::ValuesIn(plain_rows),
    rows::row_name<Row>);
#endif

}
