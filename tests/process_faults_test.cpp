// The real command as a process, with faults injected into its system
// calls by strace, and the calls it makes when nothing goes wrong.
#include "process.h"

#include <sys/wait.h>
#include <time.h>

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

// A way is given up after one refusal, or after three returns that
// together let less than 3 ms pass.  Each answer that a slow tracer or a
// busy machine delays past that holds its way for at most two more calls;
// three such a way are allowed (with every core busy under qemu, at most
// three more calls were seen).  A loop that retried a way would make
// thousands of calls before the test's half second is out.
constexpr size_t idle_returns = 3;
constexpr size_t slow_answers_allowed = 3;

// The ways in the order the binary tries them, as strace shows them: the
// call and whether it sleeps to a deadline.  An emulator makes the host's
// call for the time64 one, so it is told from the first way only by its
// place.
size_t
ways()
{
	return (WAITSEC_ABSOLUTE_SLEEP ? 2U : 0U) + (is_32_bit() ? 1U : 0U) +
	    1U;
}

// The lengths of the runs of like calls in the trace.
std::vector<size_t>
runs(const std::vector<std::string> &calls)
{
	std::vector<size_t> lengths;
	std::string last;
	for (const auto &call : calls) {
		std::string kind = call.substr(0, call.find('('));
		if (call.find("TIMER_ABSTIME") != std::string::npos)
			kind += " to a deadline";
		if (lengths.empty() || kind != last)
			lengths.push_back(0);
		lengths.back()++;
		last = kind;
	}
	return lengths;
}

std::string
listed(const std::vector<size_t> &lengths)
{
	std::string text;
	for (const size_t n : lengths)
		text += std::to_string(n) + " ";
	return text;
}

// Refused calls are the next way's turn; interruptions and false successes
// that let time pass are resumed towards the first deadline, however
// often they come; calls that answer at once, with an error or a false
// success, are given up before they become a spin.
const FaultRow fault_rows[] = {
	{ { "refused_once_eperm" }, clock_nanosleep_calls, "error=EPERM:when=1",
	    "1", true, 1.0, 1.5 },
	{ { "refused_once_enosys" }, clock_nanosleep_calls,
	    "error=ENOSYS:when=1", "1", true, 1.0, 1.5 },
	{ { "refused_once_einval" }, clock_nanosleep_calls,
	    "error=EINVAL:when=1", "1", true, 1.0, 1.5 },
	// Each interruption takes 300 ms: resumed to the first deadline, the
	// wait still ends at 2 s; started again, it would end at 2.9 s.
	{ { "interrupted_three_times" }, sleeping_calls,
	    "error=EINTR:delay_exit=300000:when=1..3", "2", true, 2.0, 2.5 },
	{ { "every_clock_nanosleep_refused_eperm" }, clock_nanosleep_calls,
	    "error=EPERM", "1", true, 1.0, 1.5 },
	{ { "every_clock_nanosleep_refused_enosys" }, clock_nanosleep_calls,
	    "error=ENOSYS", "1", true, 1.0, 1.5 },
	{ { "every_clock_nanosleep_interrupted_at_once" },
	    clock_nanosleep_calls, "error=EINTR", "1", true, 1.0, 1.5 },
	{ { "every_clock_nanosleep_interrupted_after_300ms" },
	    clock_nanosleep_calls, "error=EINTR:delay_exit=300000", "2", true,
	    2.0, 2.5 },
	{ { "every_clock_nanosleep_false_success" }, clock_nanosleep_calls,
	    "retval=0", "1", true, 1.0, 1.5 },
	{ { "every_sleep_interrupted_every_2ms" }, sleeping_calls,
	    "error=EINTR:delay_exit=2000", "2", true, 2.0, 2.5 },
	{ { "every_sleep_interrupted_every_5ms" }, sleeping_calls,
	    "error=EINTR:delay_exit=5000", "2", true, 2.0, 2.5 },
	{ { "every_sleep_false_success_every_2ms" }, sleeping_calls,
	    "retval=0:delay_exit=2000", "2", true, 2.0, 2.5 },
	{ { "every_sleep_false_success_every_5ms" }, sleeping_calls,
	    "retval=0:delay_exit=5000", "2", true, 2.0, 2.5 },
	{ { "every_sleep_refused" }, sleeping_calls, "error=EPERM", "5", false,
	    0, 0.5 },
	{ { "every_sleep_interrupted_at_once" }, sleeping_calls, "error=EINTR",
	    "5", false, 0, 0.5 },
	{ { "every_sleep_false_success" }, sleeping_calls, "retval=0", "5",
	    false, 0, 0.5 },
	// A kernel without the 32-bit time calls, or a sandbox that forbids
	// them; and an old sandbox that knows only those.
	{ { "old_time_calls_missing" }, old_time_calls, "error=ENOSYS", "1",
	    true, 1.0, 1.5, true },
	{ { "old_time_calls_forbidden" }, old_time_calls, "error=EPERM", "1",
	    true, 1.0, 1.5, true },
	{ { "time64_calls_forbidden" }, time64_calls, "error=EPERM", "1", true,
	    1.0, 1.5 },
};

class Faults : public testing::TestWithParam<FaultRow> {};

TEST_P(Faults, WaitInFullOrFailWithStatusOne)
{
	if (!have_strace())
		GTEST_SKIP() << "needs strace";
	const FaultRow &row = GetParam();
	if (row.where_32_bit && (!is_32_bit() || emulated()))
		GTEST_SKIP()
		    << "needs a 32-bit binary run natively: an emulator "
		       "makes the host's calls";
	const Trace trace;
	Options opt;
	opt.through = trace.through(std::string(row.calls) + ":" + row.fault);
	const Result r = run({ row.seconds }, opt);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	// Never a spin, whatever the calls answer.
	EXPECT_LT(r.cpu_seconds, 0.5);
	if (row.waits) {
		EXPECT_TRUE(exited_zero(r.status)) << "status " << r.status;
		EXPECT_GE(r.seconds, row.at_least);
		EXPECT_LT(r.seconds, row.below);
	} else {
		ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
		EXPECT_EQ(WEXITSTATUS(r.status), 1);
		EXPECT_LT(r.seconds, row.below);
		// Each way to wait is tried in turn, and given up: at once when
		// refused, else after its idle returns.
		const bool refused =
		    std::string(row.fault).rfind("error=EPERM", 0) == 0;
		const size_t least = refused ? 1 : idle_returns;
		const size_t most =
		    refused ? 1 : idle_returns + 2 * slow_answers_allowed;
		const auto lengths = runs(trace.calls());
		EXPECT_EQ(lengths.size(), ways())
		    << "runs: " << listed(lengths);
		for (const size_t n : lengths) {
			EXPECT_GE(n, least) << "runs: " << listed(lengths);
			EXPECT_LE(n, most) << "runs: " << listed(lengths);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(
    Injected, Faults, testing::ValuesIn(fault_rows), row_name<FaultRow>);

// What the real binary asks of the kernel when nothing goes wrong.
TEST(SleepCalls, OneAbsoluteSleepToAMonotonicDeadline)
{
	if (!have_strace())
		GTEST_SKIP() << "needs strace";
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

// The longest wait asks the kernel for all of it, also where the target's
// own time_t once had 32 bits: a deadline 4,294,967 s ahead, or that span.
TEST(SleepCalls, LongestWaitAsksForItsWholeSpan)
{
	if (!have_strace())
		GTEST_SKIP() << "needs strace";
	if (emulated())
		GTEST_SKIP()
		    << "an emulator makes the host's call, not the guest's";
	const Trace trace;
	Options opt;
	// Killed as it makes the call, once its arguments are recorded.
	opt.through =
	    trace.through(std::string(sleeping_calls) + ":signal=KILL");
	timespec before{};
	clock_gettime(CLOCK_MONOTONIC, &before);
	run({ "4294967" }, opt);
	const auto calls = trace.calls();
	ASSERT_FALSE(calls.empty());
	const auto at = calls[0].find("tv_sec=");
	ASSERT_NE(at, std::string::npos) << calls[0];
	long long asked = std::strtoll(calls[0].c_str() + at + 7, nullptr, 10);
	if (calls[0].find("TIMER_ABSTIME") != std::string::npos)
		asked -= before.tv_sec;
	EXPECT_GE(asked, 4294966) << calls[0];
	EXPECT_LE(asked, 4294969) << calls[0];
}

// A wait of 0 gives up the rest of the time slice; no argument, nothing.
TEST(SleepCalls, ZeroYieldsOnce)
{
	if (!have_strace())
		GTEST_SKIP() << "needs strace";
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
