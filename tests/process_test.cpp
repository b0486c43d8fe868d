// The real command, run as a process the way a script runs it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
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

// What runs a foreign binary (qemu-user), if the environment names one.
const char *
emulator()
{
	const char *named = std::getenv("WAITSEC_EMULATOR");
	return named != nullptr ? named : "";
}

struct Result {
	int status = -1;
	std::string out;
	std::string err;
	double seconds = 0;
	double cpu_seconds = 0; // of the process and what it waited for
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
	if (*emulator() != '\0')
		argv.push_back(const_cast<char *>(emulator()));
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
	    posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&fa);
	posix_spawnattr_destroy(&attr);
	close(out[1]);
	close(err[1]);
	EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
	if (rc == 0) {
		if (opt.during)
			opt.during(pid);
		rusage usage{};
		while (wait4(pid, &r.status, 0, &usage) < 0 && errno == EINTR)
			;
		r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec +
				    usage.ru_stime.tv_sec) +
		    static_cast<double>(
			usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
			1e6;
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

// No handler of its own: the signal itself ends the process.
TEST(Signals, EndingSignalEndsTheWaitBySignal)
{
	for (const int signal : { SIGINT, SIGTERM }) {
		Options opt;
		opt.during = [signal](pid_t pid) {
			std::this_thread::sleep_for(milliseconds(300));
			kill(pid, signal);
		};
		const Result r = run({ "30" }, opt);
		ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
		EXPECT_EQ(WTERMSIG(r.status), signal);
		EXPECT_LT(r.seconds, 5.0);
	}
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
	EXPECT_LT(r.seconds, 1.5);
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
// calls are clock_nanosleep and nanosleep (with _time64 on 32-bit targets);
// the clock is read through the vDSO, out of strace's reach.
constexpr const char *absolute_calls = "/^clock_nanosleep(_time64)?$";
constexpr const char *sleeping_calls = "/^(clock_)?nanosleep(_time64)?$";

// strace's record of the chosen calls, in a file of this process's own.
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
	std::vector<std::string> through(const std::string &inject,
	    const std::string &calls = sleeping_calls) const
	{
		std::vector<std::string> t{ WAITSEC_STRACE, "-qq", "-o", path,
			"-e", "trace=" + calls };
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
			if (line.find('(') != std::string::npos)
				lines.push_back(line);
		return lines;
	}
};

struct FaultRow {
	const char *name;
	const char *calls;
	const char *fault;
	const char *seconds;
	bool waits; // the whole wait and status 0, or else status 1 at once
	double at_least;
	double below;
};

void
PrintTo(const FaultRow &row, std::ostream *os)
{
	*os << row.name;
}

// Refused calls are the next way's turn; interruptions that take time are
// resumed towards the first deadline; calls that answer at once, with an
// error or a false success, are given up before they become a spin.
const FaultRow fault_rows[] = {
	{ "refused_once_eperm", absolute_calls, "error=EPERM:when=1", "1", true,
	    1.0, 1.5 },
	{ "refused_once_enosys", absolute_calls, "error=ENOSYS:when=1", "1",
	    true, 1.0, 1.5 },
	{ "refused_once_einval", absolute_calls, "error=EINVAL:when=1", "1",
	    true, 1.0, 1.5 },
	// Each interruption takes 300 ms: resumed to the first deadline, the
	// wait still ends at 2 s; started again, it would end at 2.9 s.
	{ "interrupted_three_times", sleeping_calls,
	    "error=EINTR:delay_exit=300000:when=1..3", "2", true, 2.0, 2.5 },
	{ "every_absolute_refused_eperm", absolute_calls, "error=EPERM", "1",
	    true, 1.0, 1.5 },
	{ "every_absolute_refused_enosys", absolute_calls, "error=ENOSYS", "1",
	    true, 1.0, 1.5 },
	{ "every_absolute_interrupted_at_once", absolute_calls, "error=EINTR",
	    "1", true, 1.0, 1.5 },
	{ "every_absolute_interrupted_after_300ms", absolute_calls,
	    "error=EINTR:delay_exit=300000", "2", true, 2.0, 2.5 },
	{ "every_absolute_false_success", absolute_calls, "retval=0", "1", true,
	    1.0, 1.5 },
	{ "every_sleep_refused", sleeping_calls, "error=EPERM", "5", false, 0,
	    0.5 },
	{ "every_sleep_interrupted_at_once", sleeping_calls, "error=EINTR", "5",
	    false, 0, 0.5 },
	{ "every_sleep_false_success", sleeping_calls, "retval=0", "5", false,
	    0, 0.5 },
};

class Faults : public testing::TestWithParam<FaultRow> {};

TEST_P(Faults, WaitInFullOrFailWithStatusOne)
{
	if (*WAITSEC_STRACE == '\0')
		GTEST_SKIP() << "needs strace";
	const FaultRow &row = GetParam();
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
		// Each way to wait is tried, and not again and again.
		EXPECT_LE(trace.calls().size(), 12U);
	}
}

INSTANTIATE_TEST_SUITE_P(
    Injected, Faults, testing::ValuesIn(fault_rows), row_name<FaultRow>);

// What the real binary asks of the kernel when nothing goes wrong.
TEST(SleepCalls, OneAbsoluteSleepToAMonotonicDeadline)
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
	EXPECT_EQ(
	    calls[0].find("clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, "),
	    calls[0].find('(') - std::string("clock_nanosleep").size())
	    << calls[0];
}

// The longest wait asks the kernel for all of it, also where the target's
// own time_t once had 32 bits: a deadline 4,294,967 s ahead, or that span.
TEST(SleepCalls, LongestWaitAsksForItsWholeSpan)
{
	if (*WAITSEC_STRACE == '\0')
		GTEST_SKIP() << "needs strace";
	if (*emulator() != '\0')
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
	if (*WAITSEC_STRACE == '\0')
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

// As the first process of a PID namespace, as in a container, the kernel
// drops the signals that the process leaves at their default action.
std::string
namespace_refusal()
{
	static const std::string why = [] {
		// A fixed command line, no outside input.
		const char *probe = "unshare --pid --fork true >/dev/null 2>&1";
		const int status = std::system(probe); // NOLINT(cert-env33-c)
		return WIFEXITED(status) && WEXITSTATUS(status) == 0
		    ? std::string()
		    : std::string(
			  "cannot make a PID namespace here (needs root "
			  "and unshare)");
	}();
	return why;
}

const std::vector<std::string> first_process = { "unshare", "--pid", "--fork" };

// The process that parent started, once it has started one.
pid_t
child_of(pid_t parent)
{
	const auto deadline = Clock::now() + std::chrono::seconds(2);
	const std::string path = "/proc/" + std::to_string(parent) + "/task/" +
	    std::to_string(parent) + "/children";
	while (Clock::now() < deadline) {
		std::ifstream in(path);
		pid_t child = 0;
		if (in >> child)
			return child;
		std::this_thread::sleep_for(milliseconds(10));
	}
	return 0;
}

// A line of /proc/PID/status, such as the mask of caught signals.
std::string
status_field(pid_t pid, const std::string &field)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	for (std::string line; std::getline(in, line);)
		if (line.rfind(field + ":", 0) == 0)
			return line.substr(field.size() + 1);
	return "";
}

bool
in_mask(const std::string &hex, int signal)
{
	const unsigned long long mask = std::strtoull(hex.c_str(), nullptr, 16);
	return ((mask >> (signal - 1)) & 1U) != 0;
}

// Waits until the process catches signal, which it does just before it
// starts to wait; gives up after 2 s.  An emulator catches every signal
// itself from its start, so there the guest is given 500 ms instead.
void
until_caught(pid_t pid, int signal)
{
	if (*emulator() != '\0') {
		std::this_thread::sleep_for(milliseconds(500));
		return;
	}
	const auto deadline = Clock::now() + std::chrono::seconds(2);
	while (Clock::now() < deadline &&
	    !in_mask(status_field(pid, "SigCgt"), signal))
		std::this_thread::sleep_for(milliseconds(10));
}

struct StopRequestRow {
	const char *name;
	int signal;
};

void
PrintTo(const StopRequestRow &row, std::ostream *os)
{
	*os << row.name;
}

const StopRequestRow stop_request_rows[] = {
	{ "hup", SIGHUP },
	{ "int", SIGINT },
	{ "quit", SIGQUIT },
	{ "usr1", SIGUSR1 },
	{ "usr2", SIGUSR2 },
	{ "alrm", SIGALRM },
	{ "term", SIGTERM },
	{ "rtmax", SIGRTMAX },
};

class FirstProcess : public testing::TestWithParam<StopRequestRow> {};

// Ends at once, silently, with the status a shell gives a process that the
// signal killed.
TEST_P(FirstProcess, StopRequestEndsTheWait)
{
	if (!namespace_refusal().empty())
		GTEST_SKIP() << namespace_refusal();
	const int signal = GetParam().signal;
	if (*emulator() != '\0' && signal >= SIGRTMIN)
		GTEST_SKIP() << "qemu-user renumbers real-time signals";
	Options opt;
	opt.through = first_process;
	Clock::time_point sent;
	opt.during = [signal, &sent](pid_t pid) {
		const pid_t waitsec = child_of(pid);
		ASSERT_NE(waitsec, 0);
		until_caught(waitsec, signal);
		sent = Clock::now();
		kill(waitsec, signal);
	};
	const Result r = run({ "30" }, opt);
	const double after = Seconds(Clock::now() - sent).count();
	ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
	EXPECT_EQ(WEXITSTATUS(r.status), 128 + signal);
	EXPECT_LT(after, 0.5);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, FirstProcess,
    testing::ValuesIn(stop_request_rows), row_name<StopRequestRow>);

TEST(FirstProcessWait, LastsItsTime)
{
	if (!namespace_refusal().empty())
		GTEST_SKIP() << namespace_refusal();
	Options opt;
	opt.through = first_process;
	const Result r = run({ "1" }, opt);
	EXPECT_TRUE(exited_zero(r.status)) << "status " << r.status;
	EXPECT_GE(r.seconds, 1.0);
	EXPECT_LT(r.seconds, 1.5);
	EXPECT_EQ(r.out + r.err, "");
}

TEST(FirstProcessWait, SignalIgnoredAtTheStartStaysIgnored)
{
	if (!namespace_refusal().empty())
		GTEST_SKIP() << namespace_refusal();
	Options opt;
	opt.through = first_process;
	opt.through.insert(
	    opt.through.end(), { "env", "--ignore-signal=TERM" });
	std::string ignored, caught;
	opt.during = [&ignored, &caught](pid_t pid) {
		const pid_t waitsec = child_of(pid);
		ASSERT_NE(waitsec, 0);
		until_caught(waitsec, SIGINT);
		ignored = status_field(waitsec, "SigIgn");
		caught = status_field(waitsec, "SigCgt");
		kill(waitsec, SIGTERM);
	};
	const Result r = run({ "1" }, opt);
	// An emulator's own masks say nothing of the guest's.
	if (*emulator() == '\0') {
		EXPECT_TRUE(in_mask(ignored, SIGTERM)) << "SigIgn " << ignored;
		EXPECT_FALSE(in_mask(caught, SIGTERM)) << "SigCgt " << caught;
	}
	EXPECT_TRUE(exited_zero(r.status)) << "status " << r.status;
	EXPECT_GE(r.seconds, 1.0);
}

// The children of pid: all of them, or the zombies alone.
int
children_of(pid_t pid, bool zombies)
{
	int count = 0;
	for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
		std::ifstream in(entry.path() / "stat");
		std::string line;
		if (!std::getline(in, line) ||
		    line.rfind(')') == std::string::npos)
			continue;
		std::istringstream rest(line.substr(line.rfind(')') + 2));
		char state = 0;
		pid_t parent = 0;
		rest >> state >> parent;
		count += parent == pid && (!zombies || state == 'Z') ? 1 : 0;
	}
	return count;
}

// Two waits of 1 s are orphaned to PID 1 before it waits 3 s itself; when
// they end, nobody is left to reap them but PID 1.
TEST(FirstProcessWait, ReapsOrphans)
{
	if (!namespace_refusal().empty())
		GTEST_SKIP() << namespace_refusal();
	Options opt;
	opt.through = first_process;
	// $0 is the binary, or the emulator and then the binary in $1.
	const std::string orphan =
	    *emulator() == '\0' ? "\"$0\" 1" : "\"$0\" \"$1\" 1";
	opt.through.insert(opt.through.end(),
	    { "sh", "-c",
		"sh -c '" + orphan + " & " + orphan +
		    " &' \"$0\" \"$1\"; exec \"$0\" \"$@\"" });
	int orphans = -1, zombies = -1;
	opt.during = [&orphans, &zombies](pid_t pid) {
		const pid_t first = child_of(pid);
		ASSERT_NE(first, 0);
		std::this_thread::sleep_for(milliseconds(500));
		orphans = children_of(first, false);
		std::this_thread::sleep_for(milliseconds(1500));
		zombies = children_of(first, true);
	};
	const Result r = run({ "3" }, opt);
	EXPECT_EQ(orphans, 2);
	EXPECT_EQ(zombies, 0);
	EXPECT_TRUE(exited_zero(r.status)) << "status " << r.status;
}

}
