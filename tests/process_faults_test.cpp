// The real command as a process, with faults injected into its system
// calls by strace, and the calls it makes when nothing goes wrong.
#include "process.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace process {
namespace {

// The old 32-bit time calls alone, and the time64 ones alone.
constexpr const char *old_time_calls = "/^(clock_)?nanosleep$";
constexpr const char *time64_calls = "/^clock_nanosleep_time64$";

struct FaultRow : Named {
	const char *calls;
	const char *fault;
	const char *seconds;
	bool waits; // the whole wait and status 0, or else status 1 at once
	double at_least;
	double below;
	bool where_32_bit = false; // only where the time64 calls are separate
};

// A way is given up after one refusal, or once its last three returns
// together let less than 3 ms pass.  So a way answered at once takes three
// calls, and only a return that took long (a slow tracer, a busy machine)
// can hold it longer: each such return is in three windows of three, so
// it allows up to three more calls.  Slow here is 0.5 ms or more between
// a call and the one before or after it by strace's clock, which reads a
// little apart from the binary's.  A loop that retried a way would not
// stop at that.
constexpr size_t idle_returns = 3;
constexpr double slow_s = 0.0005;

// The ways in the order the binary tries them, as strace shows them: the
// call and whether it sleeps to a deadline.  An emulator makes the host's
// call for the time64 ones, so they are told from the first two only by
// their place.
size_t
ways()
{
	return (WAITSEC_ABSOLUTE_SLEEP ? 2U : 0U) + (is_32_bit() ? 2U : 0U) +
	    1U;
}

struct WayRun {
	size_t calls = 0;
	size_t slow = 0; // calls with a delay on either side
};

// The runs of like calls in the trace.  What comes before the first call
// and after the last is not seen, so they count as slow.
std::vector<WayRun>
runs(const std::vector<std::string> &calls)
{
	std::vector<WayRun> found;
	std::string last;
	for (size_t i = 0; i < calls.size(); i++) {
		const std::string &call = calls[i];
		const size_t name = call.find(' ') + 1;
		std::string kind = call.substr(name, call.find('(') - name);
		if (call.find("TIMER_ABSTIME") != std::string::npos)
			kind += " to a deadline";
		if (found.empty() || kind != last)
			found.emplace_back();
		found.back().calls++;
		// The binary's window for a call runs from its clock reading
		// after the call before (or at the start) to its reading after
		// this one, so a delay on either side of the call may count for
		// it; strace sees neither the start nor the end.
		const bool slow = i == 0 || i + 1 == calls.size() ||
		    std::stod(calls[i + 1]) - std::stod(call) >= slow_s ||
		    std::stod(call) - std::stod(calls[i - 1]) >= slow_s;
		found.back().slow += slow ? 1 : 0;
		last = kind;
	}
	return found;
}

std::string
listed(const std::vector<WayRun> &found)
{
	std::string text;
	for (const WayRun &way : found)
		text += std::to_string(way.calls) + " (" +
		    std::to_string(way.slow) + " slow) ";
	return text;
}

// The upper bounds lie halfway to what a wrong loop would take (a second
// wait, a span started again, the whole 5 s), plus what a run that waits 0
// costs: a busy machine can keep a woken emulator off the CPU for a good
// part of a second.
// Refused calls are the next way's turn; interruptions and false successes
// that let time pass are resumed towards the first deadline, however
// often they come; calls that answer at once, with an error or a false
// success, are given up before they become a spin.
const FaultRow fault_rows[] = {
	{ { "refused_once_eperm" }, clock_nanosleep_calls, "error=EPERM:when=1",
	    "1", true, 1.0, 1.9 },
	{ { "refused_once_enosys" }, clock_nanosleep_calls,
	    "error=ENOSYS:when=1", "1", true, 1.0, 1.9 },
	{ { "refused_once_einval" }, clock_nanosleep_calls,
	    "error=EINVAL:when=1", "1", true, 1.0, 1.9 },
	// Each interruption takes 300 ms: resumed to the first deadline, the
	// wait still ends at 2 s; started again, it would end at 2.9 s.
	{ { "interrupted_three_times" }, sleeping_calls,
	    "error=EINTR:delay_exit=300000:when=1..3", "2", true, 2.0, 2.5 },
	{ { "every_clock_nanosleep_refused_eperm" }, clock_nanosleep_calls,
	    "error=EPERM", "1", true, 1.0, 1.9 },
	{ { "every_clock_nanosleep_refused_enosys" }, clock_nanosleep_calls,
	    "error=ENOSYS", "1", true, 1.0, 1.9 },
	{ { "every_clock_nanosleep_interrupted_at_once" },
	    clock_nanosleep_calls, "error=EINTR", "1", true, 1.0, 1.9 },
	{ { "every_clock_nanosleep_interrupted_after_300ms" },
	    clock_nanosleep_calls, "error=EINTR:delay_exit=300000", "2", true,
	    2.0, 3.5 },
	{ { "every_clock_nanosleep_false_success" }, clock_nanosleep_calls,
	    "retval=0", "1", true, 1.0, 1.9 },
	{ { "every_sleep_interrupted_every_2ms" }, sleeping_calls,
	    "error=EINTR:delay_exit=2000", "2", true, 2.0, 3.5 },
	{ { "every_sleep_interrupted_every_5ms" }, sleeping_calls,
	    "error=EINTR:delay_exit=5000", "2", true, 2.0, 3.5 },
	{ { "every_sleep_false_success_every_2ms" }, sleeping_calls,
	    "retval=0:delay_exit=2000", "2", true, 2.0, 3.5 },
	{ { "every_sleep_false_success_every_5ms" }, sleeping_calls,
	    "retval=0:delay_exit=5000", "2", true, 2.0, 3.5 },
	{ { "every_sleep_refused" }, sleeping_calls, "error=EPERM", "5", false,
	    0, 2.5 },
	{ { "every_sleep_interrupted_at_once" }, sleeping_calls, "error=EINTR",
	    "5", false, 0, 2.5 },
	{ { "every_sleep_false_success" }, sleeping_calls, "retval=0", "5",
	    false, 0, 2.5 },
	// A kernel without the 32-bit time calls, or a sandbox that forbids
	// them; and an old sandbox that knows only those.
	{ { "old_time_calls_missing" }, old_time_calls, "error=ENOSYS", "1",
	    true, 1.0, 1.9, true },
	{ { "old_time_calls_forbidden" }, old_time_calls, "error=EPERM", "1",
	    true, 1.0, 1.9, true },
	{ { "time64_calls_forbidden" }, time64_calls, "error=EPERM", "1", true,
	    1.0, 1.5 },
};

class Faults : public testing::TestWithParam<FaultRow> {};

TEST_P(Faults, WaitInFullOrFailWithStatusOne)
{
	NEEDS_STRACE();
	const FaultRow &row = GetParam();
	if (row.where_32_bit && (!is_32_bit() || emulated()))
		GTEST_SKIP()
		    << "needs a 32-bit binary run natively: an emulator "
		       "makes the host's calls";
	const Trace trace;
	Options opt;
	opt.through = trace.through(std::string(row.calls) + ":" + row.fault);
	// Before the run, whose trace then replaces the one it leaves.
	const Result zero = baseline(opt);
	const double below = row.below + zero.seconds;
	const Result r = run({ row.seconds }, opt);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	// Never a spin, whatever the calls answer: a spin would take the
	// whole wait, and strace and an emulator cost some for each call, the
	// more on a busy machine, as the run that waits 0 shows.
	EXPECT_LT(r.cpu_seconds,
	    (row.waits ? 0.5 * std::stod(row.seconds) : 0.5) +
		zero.cpu_seconds);
	if (row.waits) {
		EXPECT_TRUE(exited_zero(r.status)) << "status " << r.status;
		EXPECT_GE(r.seconds, row.at_least);
		EXPECT_LT(r.seconds, below);
	} else {
		ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
		EXPECT_EQ(WEXITSTATUS(r.status), 1);
		EXPECT_LT(r.seconds, below);
		// Each way to wait is tried in turn, and given up: at once when
		// refused, else after its idle returns.
		const bool refused =
		    std::string(row.fault).rfind("error=EPERM", 0) == 0;
		const auto found = runs(trace.calls());
		EXPECT_EQ(found.size(), ways()) << "runs: " << listed(found);
		for (const WayRun &way : found) {
			const size_t least = refused ? 1 : idle_returns;
			const size_t most =
			    refused ? 1 : idle_returns + 3 * way.slow;
			EXPECT_GE(way.calls, least)
			    << "runs: " << listed(found);
			EXPECT_LE(way.calls, most) << "runs: " << listed(found);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(
    Injected, Faults, testing::ValuesIn(fault_rows), row_name<FaultRow>);

struct SandboxRow : Named {
	const char *rules; // what sandboxed answers, on every call
	const char *seconds;
	int status;
	double at_least;
	double below;
	bool where_32_bit = false;
};

// With the vDSO hidden, so that a filter answers the clock too.
const SandboxRow sandbox_rows[] = {
	// Reads that succeed and never move, and a tick that cannot be read:
	// the clock is taken for stopped, and one relative sleep does the rest.
	{ { "clock_stopped_and_its_tick_refused" },
	    "clock_gettime=0,clock_getres=EPERM", "2", 0, 2.0, 4.5 },
	// Reads that succeed and write nothing: no reading at all (a 32-bit
	// C library hands back what its own value held), or one that never
	// moves.  Either way a relative sleep of the whole span; a second
	// span would end past 2.9 s.
	{ { "clock_reads_never_written" }, "clock_gettime=0", "2", 0, 2.0,
	    2.9 },
	// Without a clock a relative sleep says when the wait is over.
	{ { "no_clock" }, "clock_gettime=EPERM", "1", 0, 1.0, 1.9 },
	// And when every sleep falsely succeeds too, nothing can tell: it is
	// believed (the manual says so).
	{ { "no_clock_and_every_sleep_false_success" },
	    "clock_gettime=EPERM,clock_nanosleep=0,nanosleep=0,"
	    "clock_nanosleep_time64=0",
	    "5", 0, 0, 2.5 },
	{ { "no_clock_and_every_sleep_refused" },
	    "clock_gettime=EPERM,clock_nanosleep=EPERM,nanosleep=EPERM,"
	    "clock_nanosleep_time64=EPERM",
	    "5", 1, 0, 2.5 },
	// A 32-bit kernel without the old time calls, and no clock: the
	// relative time64 call.
	{ { "no_clock_and_only_time64_calls" },
	    "clock_gettime=EPERM,clock_nanosleep=ENOSYS,nanosleep=ENOSYS", "1",
	    0, 1.0, 1.9, true },
};

class Sandboxed : public testing::TestWithParam<SandboxRow> {};

TEST_P(Sandboxed, WaitInFullOrFailWithStatusOne)
{
	const SandboxRow &row = GetParam();
	if (emulated())
		GTEST_SKIP() << "the filter would answer the emulator's calls";
	if (row.where_32_bit && !is_32_bit())
		GTEST_SKIP() << "needs a 32-bit binary";
	Options opt;
	opt.through = { WAITSEC_SANDBOXED, row.rules };
	const Result r = run({ row.seconds }, opt);
	if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 125)
		GTEST_SKIP() << "cannot hide the vDSO on this host";
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_LT(r.cpu_seconds, 0.5);
	ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
	EXPECT_EQ(WEXITSTATUS(r.status), row.status);
	EXPECT_GE(r.seconds, row.at_least);
	EXPECT_LT(r.seconds, row.below + overhead(opt));
}

INSTANTIATE_TEST_SUITE_P(
    Injected, Sandboxed, testing::ValuesIn(sandbox_rows), row_name<SandboxRow>);

// What the real binary asks of the kernel when nothing goes wrong.
TEST(SleepCalls, OneAbsoluteSleepToAMonotonicDeadline)
{
	NEEDS_STRACE();
	if (!WAITSEC_ABSOLUTE_SLEEP)
		GTEST_SKIP() << "built with relative sleeps only";
	const Trace trace;
	Options opt;
	opt.through = trace.through("");
	const Result r = run({ "1" }, opt);
	EXPECT_TRUE(exited_zero(r.status)) << "status " << r.status;
	const auto calls = trace.calls();
	ASSERT_EQ(calls.size(), 1U);
	EXPECT_EQ(
	    calls[0].find("clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, "),
	    calls[0].find('(') - std::string("clock_nanosleep").size())
	    << calls[0];
}

// The kernel's monotonic clock, as the trace's deadlines are on it: the C
// library's reading is what a preload that moves the clock makes it.
long long
kernel_monotonic_seconds()
{
#ifdef SYS_clock_gettime64
	struct {
		int64_t tv_sec, tv_nsec;
	} t{};
	syscall(SYS_clock_gettime64, CLOCK_MONOTONIC, &t);
#else
	struct {
		long tv_sec, tv_nsec;
	} t{};
	syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t);
#endif
	return t.tv_sec;
}

// The longest wait asks the kernel for all of it, also where the target's
// own time_t once had 32 bits: a deadline 4,294,967 s ahead, or that span.
TEST(SleepCalls, LongestWaitAsksForItsWholeSpan)
{
	NEEDS_STRACE();
	if (emulated())
		GTEST_SKIP()
		    << "an emulator makes the host's call, not the guest's";
	const Trace trace;
	Options opt;
	// Killed as it makes the call, once its arguments are recorded.
	opt.through =
	    trace.through(std::string(sleeping_calls) + ":signal=KILL");
	const long long before = kernel_monotonic_seconds();
	run({ "4294967" }, opt);
	const auto calls = trace.calls();
	ASSERT_FALSE(calls.empty());
	const auto at = calls[0].find("tv_sec=");
	ASSERT_NE(at, std::string::npos) << calls[0];
	long long asked = std::strtoll(calls[0].c_str() + at + 7, nullptr, 10);
	if (calls[0].find("TIMER_ABSTIME") != std::string::npos)
		asked -= before;
	EXPECT_GE(asked, 4294966) << calls[0];
	EXPECT_LE(asked, 4294969) << calls[0];
}

// A wait of 0 gives up the rest of the time slice; no argument, nothing.
TEST(SleepCalls, ZeroYieldsOnce)
{
	NEEDS_STRACE();
	for (const auto &args :
	    { std::vector<std::string>{ "0" }, std::vector<std::string>{} }) {
		const Trace trace;
		Options opt;
		opt.through = trace.through("", "sched_yield");
		const Result r = run(args, opt);
		EXPECT_TRUE(exited_zero(r.status)) << "status " << r.status;
		EXPECT_EQ(trace.calls().size(), args.empty() ? 0U : 1U)
		    << args.size() << " arguments";
	}
}

}
}
