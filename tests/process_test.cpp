// The real command, run as a process the way a script runs it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using std::chrono::milliseconds;

// This build's binary, or the one the environment names.
const char *
binary()
{
	const char *named = std::getenv("WAITSEC_BINARY");
	return named != nullptr && *named != '\0' ? named : WAITSEC_PATH;
}

struct Result {
	int status = -1;
	std::string out;
	std::string err;
	double seconds = 0;
};

std::string
drain(int fd)
{
	std::string text;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
		if (n > 0)
			text.append(buf, static_cast<size_t>(n));
	close(fd);
	return text;
}

struct Options {
	int stdin_fd = -1; // -1: /dev/null
	bool close_standard = false; // start with fds 0, 1 and 2 closed
	std::function<void(pid_t)> during; // while it runs
	std::vector<std::string>
	    through; // a program that runs it, and its options
};

// Spawns waitsec with a clean signal state, so that a runner that ignores
// SIGINT (a background CI job does) cannot hide the default action.
Result
run(const std::vector<std::string> &args, const Options &opt = {})
{
	std::vector<char *> argv;
	for (const auto &a : opt.through)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(const_cast<char *>(binary()));
	for (const auto &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);

	int out[2], err[2];
	EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
	EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);

	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	if (opt.close_standard) {
		for (int fd = 0; fd <= 2; fd++)
			posix_spawn_file_actions_addclose(&fa, fd);
	} else {
		if (opt.stdin_fd >= 0)
			posix_spawn_file_actions_adddup2(&fa, opt.stdin_fd, 0);
		else
			posix_spawn_file_actions_addopen(
			    &fa, 0, "/dev/null", O_RDONLY, 0);
		posix_spawn_file_actions_adddup2(&fa, out[1], 1);
		posix_spawn_file_actions_adddup2(&fa, err[1], 2);
	}

	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	sigset_t all, none;
	sigfillset(&all);
	sigemptyset(&none);
	posix_spawnattr_setsigdefault(&attr, &all);
	posix_spawnattr_setsigmask(&attr, &none);
	posix_spawnattr_setflags(
	    &attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

	Result r;
	const auto start = Clock::now();
	pid_t pid = -1;
	const int rc =
	    posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&fa);
	posix_spawnattr_destroy(&attr);
	close(out[1]);
	close(err[1]);
	EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
	if (rc == 0) {
		if (opt.during)
			opt.during(pid);
		while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR)
			;
	}
	r.seconds = Seconds(Clock::now() - start).count();
	r.out = drain(out[0]);
	r.err = drain(err[0]);
	return r;
}

bool
exited_zero(int status)
{
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Table rows name their tests, and print, by their names.
template <class Row>
std::string
row_name(const testing::TestParamInfo<Row> &info)
{
	return info.param.name;
}

struct SilentRow {
	const char *name;
	std::vector<std::string> args;
};

void
PrintTo(const SilentRow &row, std::ostream *os)
{
	*os << row.name;
}

// Arguments that wait 0, so that the whole table runs at once.
const SilentRow silent_rows[] = {
	{ "no_argument", {} },
	{ "zero", { "0" } },
	{ "empty", { "" } },
	{ "letters", { "abc" } },
	{ "leading_point", { ".5" } },
	{ "radix_prefix", { "0x10" } },
	{ "nbsp",
	    { "\xa0"
	      "4" } },
	{ "two_signs", { "+-5" } },
	{ "sign_then_space", { "- 5" } },
	{ "minus_zero", { "-0" } },
	{ "negative", { "-1" } },
	{ "below_min", { "-99999999999999999999" } },
	{ "first_only", { "0", "7" } },
	{ "options_are_not_read", { "--help" } },
	{ "very_long", { std::string(100000, '0') } },
};

class Silent : public testing::TestWithParam<SilentRow> {};

TEST_P(Silent, WritesNothingAndExitsZero)
{
	const Result r = run(GetParam().args);
	EXPECT_TRUE(exited_zero(r.status)) << "status " << r.status;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	EXPECT_LT(r.seconds, 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Args, Silent, testing::ValuesIn(silent_rows), row_name<SilentRow>);

TEST(Wait, OneSecondIsAtLeastOneSecond)
{
	const Result r = run({ "1" });
	EXPECT_TRUE(exited_zero(r.status));
	EXPECT_EQ(r.out + r.err, "");
	EXPECT_GE(r.seconds, 1.0);
	EXPECT_LT(r.seconds, 2.0);
}

TEST(Wait, FractionIsCutOff)
{
	const Result r = run({ "1.9" });
	EXPECT_TRUE(exited_zero(r.status));
	EXPECT_GE(r.seconds, 1.0);
	EXPECT_LT(r.seconds, 1.9);
}

TEST(Signals, InterruptEndsTheWaitBySignal)
{
	Options opt;
	opt.during = [](pid_t pid) {
		std::this_thread::sleep_for(milliseconds(300));
		kill(pid, SIGINT);
	};
	const Result r = run({ "30" }, opt);
	ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
	EXPECT_EQ(WTERMSIG(r.status), SIGINT);
	EXPECT_LT(r.seconds, 5.0);
}

struct StopRow {
	const char *name;
	const char *seconds;
	int stop_at_ms;
	int stopped_ms;
	double at_least;
	double below;
};

void
PrintTo(const StopRow &row, std::ostream *os)
{
	*os << row.name;
}

// The deadline is fixed when the wait starts: stopped time counts towards
// it, and continuing neither restarts nor shortens it.
const StopRow stop_rows[] = {
	{ "inside_the_wait", "2", 300, 1000, 2.0, 2.9 },
	{ "past_the_deadline", "1", 200, 1500, 1.7, 2.5 },
};

class StopAndContinue : public testing::TestWithParam<StopRow> {};

TEST_P(StopAndContinue, KeepsTheDeadline)
{
	const StopRow &row = GetParam();
	Options opt;
	opt.during = [&row](pid_t pid) {
		std::this_thread::sleep_for(milliseconds(row.stop_at_ms));
		kill(pid, SIGSTOP);
		std::this_thread::sleep_for(milliseconds(row.stopped_ms));
		kill(pid, SIGCONT);
	};
	const Result r = run({ row.seconds }, opt);
	EXPECT_TRUE(exited_zero(r.status)) << "status " << r.status;
	EXPECT_GE(r.seconds, row.at_least);
	EXPECT_LT(r.seconds, row.below);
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

// Faults are injected into the real binary's system calls.  The sleeping
// calls are clock_nanosleep and nanosleep; the clock is read through the
// vDSO, out of strace's reach.
//
// strace's record of the sleeping calls, in a file of this process's own.
struct Trace {
	std::string path =
	    testing::TempDir() + "waitsec-trace-" + std::to_string(getpid());

	Trace() = default;
	Trace(const Trace &) = delete;
	Trace &operator=(const Trace &) = delete;
	~Trace()
	{
		static_cast<void>(std::remove(path.c_str()));
	}

	// Runs the command under strace, with a fault injected if one is given.
	std::vector<std::string> through(const std::string &inject) const
	{
		std::vector<std::string> t{ WAITSEC_STRACE, "-qq", "-o", path,
			"-e", "trace=clock_nanosleep,nanosleep" };
		if (!inject.empty())
			t.insert(t.end(), { "-e", "inject=" + inject });
#ifdef __SANITIZE_ADDRESS__
		// LeakSanitizer cannot run under ptrace.
		t.insert(t.end(), { "-E", "ASAN_OPTIONS=detect_leaks=0" });
#endif
		return t;
	}

	std::vector<std::string> calls() const
	{
		std::ifstream in(path);
		std::vector<std::string> lines;
		for (std::string line; std::getline(in, line);)
			if (line.find("sleep(") != std::string::npos)
				lines.push_back(line);
		return lines;
	}
};

struct FaultRow {
	const char *name;
	const char *inject;
	const char *seconds;
	bool needs_fallback; // survivable only with a second way to wait
	bool survivable;
	double at_least;
	double below;
};

void
PrintTo(const FaultRow &row, std::ostream *os)
{
	*os << row.name;
}

const FaultRow fault_rows[] = {
	{ "refused_once_eperm", "clock_nanosleep:error=EPERM:when=1", "1", true,
	    true, 1.0, 1.5 },
	{ "refused_once_enosys", "clock_nanosleep:error=ENOSYS:when=1", "1",
	    true, true, 1.0, 1.5 },
	{ "refused_once_einval", "clock_nanosleep:error=EINVAL:when=1", "1",
	    true, true, 1.0, 1.5 },
	// Each interruption takes 300 ms: resumed to the first deadline, the
	// wait still ends at 2 s; started again, it would end at 2.9 s.
	{ "interrupted_three_times",
	    "clock_nanosleep,nanosleep:error=EINTR:delay_exit=300000:when=1..3",
	    "2", false, true, 2.0, 2.5 },
	{ "every_sleep_refused", "clock_nanosleep,nanosleep:error=EPERM", "5",
	    false, false, 0, 0.5 },
};

class Faults : public testing::TestWithParam<FaultRow> {};

TEST_P(Faults, WaitInFullOrFailWithStatusOne)
{
	if (*WAITSEC_STRACE == '\0')
		GTEST_SKIP() << "needs strace";
	const FaultRow &row = GetParam();
	const bool survives =
	    row.survivable && (WAITSEC_ABSOLUTE_SLEEP || !row.needs_fallback);
	const Trace trace;
	Options opt;
	opt.through = trace.through(row.inject);
	const Result r = run({ row.seconds }, opt);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	if (survives) {
		EXPECT_TRUE(exited_zero(r.status)) << "status " << r.status;
		EXPECT_GE(r.seconds, row.at_least);
		EXPECT_LT(r.seconds, row.below);
	} else {
		ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
		EXPECT_EQ(WEXITSTATUS(r.status), 1);
		EXPECT_LT(r.seconds, 0.5);
		// Each way to wait is tried, and not again and again.
		EXPECT_LE(trace.calls().size(), 3U);
	}
}

INSTANTIATE_TEST_SUITE_P(
    Injected, Faults, testing::ValuesIn(fault_rows), row_name<FaultRow>);

// The deadline is fixed on the monotonic clock, which setting the wall
// clock does not move.
TEST(Faults, SleepsToAMonotonicDeadline)
{
	if (*WAITSEC_STRACE == '\0')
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
	EXPECT_EQ(calls[0].rfind(
		      "clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, ", 0),
	    0U)
	    << calls[0];
}

}
