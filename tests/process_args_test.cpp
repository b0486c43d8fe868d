// The real command as a process: its arguments, its streams, and signals
// when it is not the first process.
#include "conversion.h"
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace process {
namespace {

using std::chrono::milliseconds;

// The table's rows that wait 0, so that they all run at once, and an
// argument longer than any table row.
std::vector<rows::Conversion>
silent_rows()
{
	std::vector<rows::Conversion> found;
	for (const auto &row : rows::conversions())
		if (!row.has_argument || row.value <= 0)
			found.push_back(row);
	found.push_back(
	    { { "very_long" }, true, 0, { std::string(100000, '0') } });
	return found;
}

class Silent : public testing::TestWithParam<rows::Conversion> {};

TEST_P(Silent, WritesNothingAndExitsZero)
{
	const Result r = run(GetParam().args);
	EXPECT_TRUE(exited_zero(r.status)) << "status " << r.status;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_LT(r.seconds, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Args, Silent, testing::ValuesIn(silent_rows()), row_name<rows::Conversion>);

TEST(Wait, OneSecondIsAtLeastOneSecond)
{
	const Result r = run({ "1" });
	EXPECT_TRUE(exited_zero(r.status));
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_GE(r.seconds, 1.0);
	EXPECT_LT(r.seconds, 1.9 + overhead({}));
}

TEST(Wait, FractionIsCutOff)
{
	const Result r = run({ "1.9" });
	EXPECT_TRUE(exited_zero(r.status));
	EXPECT_GE(r.seconds, 1.0);
	EXPECT_LT(r.seconds, 1.5 + overhead({}));
}

// No handler of its own: the signal itself ends the process.
TEST(Signals, EndingSignalEndsTheWaitBySignal)
{
	for (const int signal : { SIGINT, SIGTERM }) {
		Options opt;
		opt.during = [signal](pid_t pid) {
			EXPECT_TRUE(until_sleeping(pid));
			kill(pid, signal);
		};
		const Result r = run({ "30" }, opt);
		ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
		EXPECT_EQ(WTERMSIG(r.status), signal);
		EXPECT_LT(r.seconds, 5.0);
	}
}

struct StopRow : Named {
	const char *seconds;
	int stop_at_ms;
	int stopped_ms;
	double at_least;
	double below;
};

// The deadline is fixed when the wait starts: stopped time counts towards
// it, and continuing neither restarts nor shortens it.  The stop comes
// that long after the wait has started.
const StopRow stop_rows[] = {
	{ { "inside_the_wait" }, "2", 300, 1000, 2.0, 2.9 },
	{ { "past_the_deadline" }, "1", 200, 1500, 1.7, 2.5 },
};

class StopAndContinue : public testing::TestWithParam<StopRow> {};

TEST_P(StopAndContinue, KeepsTheDeadline)
{
	const StopRow &row = GetParam();
	Options opt;
	opt.during = [&row](pid_t pid) {
		EXPECT_TRUE(until_sleeping(pid));
		std::this_thread::sleep_for(milliseconds(row.stop_at_ms));
		kill(pid, SIGSTOP);
		std::this_thread::sleep_for(milliseconds(row.stopped_ms));
		kill(pid, SIGCONT);
	};
	const Result r = run({ row.seconds }, opt);
	EXPECT_TRUE(exited_zero(r.status)) << "status " << r.status;
	EXPECT_GE(r.seconds, row.at_least);
	EXPECT_LT(r.seconds, row.below + overhead({}));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopAndContinue, testing::ValuesIn(stop_rows), row_name<StopRow>);

// A signal whose default is to ignore it must neither end nor cut the wait.
TEST(Signals, IgnoredSignalDoesNotShortenTheWait)
{
	Options opt;
	opt.during = [](pid_t pid) {
		for (int i = 0; i < 5; i++) {
			std::this_thread::sleep_for(milliseconds(100));
			kill(pid, SIGWINCH);
			kill(pid, SIGCHLD);
		}
	};
	const Result r = run({ "1" }, opt);
	EXPECT_TRUE(exited_zero(r.status)) << "status " << r.status;
	EXPECT_GE(r.seconds, 1.0);
	EXPECT_LT(r.seconds, 1.5 + overhead({}));
}

TEST(StandardStreams, PipedInputIsLeftForTheNextReader)
{
	int in[2];
	ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
	ASSERT_EQ(write(in[1], "data\n", 5), 5);
	Options opt;
	opt.stdin_fd = in[0];
	const Result r = run({ "0" }, opt);
	close(in[1]);
	EXPECT_TRUE(exited_zero(r.status));
	EXPECT_EQ(drain(in[0]), "data\n");
}

TEST(StandardStreams, RunsWithAllClosed)
{
	Options opt;
	opt.close_standard = true;
	for (const char *arg : { "0", "abc" }) {
		const Result r = run({ arg }, opt);
		EXPECT_TRUE(exited_zero(r.status)) << arg << ": " << r.status;
	}
}

}
}
