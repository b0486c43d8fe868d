// The real command as the first process of a PID namespace, as in a
// container, where the kernel drops the signals that the process leaves at
// their default action.
#include "process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace process {
namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using std::chrono::milliseconds;

// What makes a PID namespace here: root's unshare, or, for anyone, one
// inside a user namespace; empty where neither works.
const std::vector<std::string> &
first_process()
{
	static const std::vector<std::string> prefix = [] {
		const std::vector<std::vector<std::string>> ways = {
			{ "unshare", "--pid", "--fork", "--kill-child" },
			{ "unshare", "--user", "--map-root-user", "--pid",
			    "--fork", "--kill-child" },
		};
		for (const auto &way : ways) {
			std::string probe;
			for (const auto &word : way)
				probe += word + " ";
			// Fixed words, no outside input.
			probe += "true >/dev/null 2>&1";
			const int status =
			    std::system(probe.c_str()); // NOLINT(cert-env33-c)
			if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
				return way;
		}
		return std::vector<std::string>{};
	}();
	return prefix;
}

#define NEEDS_A_PID_NAMESPACE()                                                \
	do {                                                                   \
		if (first_process().empty())                                   \
			GTEST_SKIP() << "cannot make a PID namespace here "    \
					"(needs unshare, and root or user "    \
					"namespaces)";                         \
	} while (false)

// The process that parent started, once it has started one; 0 if none
// within 20 s.
pid_t
child_of(pid_t parent)
{
	const auto deadline = Clock::now() + std::chrono::seconds(20);
	const std::string path = "/proc/" + std::to_string(parent) + "/task/" +
	    std::to_string(parent) + "/children";
	while (Clock::now() < deadline) {
		std::ifstream in(path);
		pid_t child = 0;
		if (in >> child)
			return child;
		std::this_thread::sleep_for(milliseconds(1));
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

// The waitsec under the namespace's maker, once it is in its sleeping
// call: by then it has taken over every signal it takes (a sanitizer's
// handlers, installed before main, are not yet that) and reaped what it
// reaps.  On failure it is killed, so that the test ends at once.
pid_t
waiting(pid_t maker)
{
	const pid_t waitsec = child_of(maker);
	if (waitsec == 0) {
		ADD_FAILURE() << "no first process started";
		return 0;
	}
	if (!until_sleeping(waitsec)) {
		ADD_FAILURE() << "the first process never started to wait";
		kill(waitsec, SIGKILL);
		return 0;
	}
	return waitsec;
}

struct StopRequestRow : Named {
	int signal;
	std::vector<int> blocked; // at the start
};

const StopRequestRow stop_request_rows[] = {
	{ { "hup" }, SIGHUP, {} },
	{ { "int" }, SIGINT, {} },
	{ { "quit" }, SIGQUIT, {} },
	{ { "usr1" }, SIGUSR1, {} },
	{ { "usr2" }, SIGUSR2, {} },
	{ { "alrm" }, SIGALRM, {} },
	{ { "term" }, SIGTERM, {} },
	// A parent that blocked it and exec'd without unblocking.
	{ { "term_blocked_at_the_start" }, SIGTERM, { SIGTERM, SIGINT } },
	// Sent by another process, not a fault of its own.
	{ { "ill" }, SIGILL, {} },
	{ { "trap" }, SIGTRAP, {} },
	{ { "bus" }, SIGBUS, {} },
	{ { "fpe" }, SIGFPE, {} },
	{ { "segv" }, SIGSEGV, {} },
	{ { "sys" }, SIGSYS, {} },
	// The numbers C libraries keep for their threads, and the rest.
	{ { "signal_32" }, 32, {} },
	{ { "signal_33" }, 33, {} },
	{ { "signal_34" }, 34, {} },
	{ { "rtmax" }, SIGRTMAX, {} },
};

class FirstProcess : public testing::TestWithParam<StopRequestRow> {};

// Ends at once, silently, with the status a shell gives a process that the
// signal killed.
TEST_P(FirstProcess, StopRequestEndsTheWait)
{
	NEEDS_A_PID_NAMESPACE();
	const StopRequestRow &row = GetParam();
	if (emulated() && row.signal >= 32)
		GTEST_SKIP() << "qemu-user renumbers real-time signals";
	Options opt;
	opt.through = first_process();
	opt.blocked = row.blocked;
	Clock::time_point sent = Clock::now();
	opt.during = [&row, &sent](pid_t pid) {
		const pid_t waitsec = waiting(pid);
		if (waitsec == 0)
			return;
		sent = Clock::now();
		kill(waitsec, row.signal);
	};
	Result r = run({ "30" }, opt);
	// qemu-user, on a busy machine, now and then crashes itself when sent
	// a fault's signal, saying nothing: that row runs once more, and a
	// fault of waitsec's own would end it so again.
	if (emulated() && WIFSIGNALED(r.status) &&
	    WTERMSIG(r.status) == SIGSEGV && r.err.empty())
		r = run({ "30" }, opt);
	const double after = Seconds(Clock::now() - sent).count();
	ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
	EXPECT_EQ(WEXITSTATUS(r.status), 128 + target_signal(row.signal));
	// At once, as against the 30 s wait; a busy machine can keep the
	// woken emulator and the namespace's maker off the CPU for a good
	// part of a second.
	EXPECT_LT(after, 5.0);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, FirstProcess,
    testing::ValuesIn(stop_request_rows), row_name<StopRequestRow>);

// Signals sent to pid and not yet taken, on its threads' queues or the
// process's.
bool
pending(pid_t pid)
{
	const auto mask = [pid](const char *field) {
		return std::strtoull(
		    status_field(pid, field).c_str(), nullptr, 16);
	};
	return mask("SigPnd") != 0 || mask("ShdPnd") != 0;
}

// Once the signals sent to pid have been taken, it is back in its sleeping
// call; false if it ends instead, or after 20 s.
bool
back_in_its_sleep(pid_t pid)
{
	const auto deadline = Clock::now() + std::chrono::seconds(20);
	while (pending(pid)) {
		if (Clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(milliseconds(1));
	}
	return until_sleeping(pid);
}

struct KeptSignalRow : Named {
	int signal;
};

// The signals whose default ends no process: a child's end, job control,
// urgent data and a terminal's new size (docker run -it sends it).
const KeptSignalRow kept_signal_rows[] = {
	{ { "chld" }, SIGCHLD },
	{ { "cont" }, SIGCONT },
	{ { "tstp" }, SIGTSTP },
	{ { "ttin" }, SIGTTIN },
	{ { "ttou" }, SIGTTOU },
	{ { "urg" }, SIGURG },
	{ { "winch" }, SIGWINCH },
};

class FirstProcessKeeps : public testing::TestWithParam<KeptSignalRow> {};

TEST_P(FirstProcessKeeps, SignalLeavesItWaiting)
{
	NEEDS_A_PID_NAMESPACE();
	const KeptSignalRow &row = GetParam();
	Options opt;
	opt.through = first_process();
	bool still_waiting = false;
	opt.during = [&row, &still_waiting](pid_t pid) {
		const pid_t waitsec = waiting(pid);
		if (waitsec == 0)
			return;
		kill(waitsec, row.signal);
		still_waiting = back_in_its_sleep(waitsec);
		kill(waitsec, still_waiting ? SIGTERM : SIGKILL);
	};
	const Result r = run({ "30" }, opt);
	EXPECT_TRUE(still_waiting) << "status " << r.status;
	ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
	EXPECT_EQ(WEXITSTATUS(r.status), 128 + target_signal(SIGTERM));
	EXPECT_EQ(r.out + r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Signals, FirstProcessKeeps,
    testing::ValuesIn(kept_signal_rows), row_name<KeptSignalRow>);

// A sandbox that answers every sleeping call with SIGSYS: a fault of its
// own, not a stop request, so it ends by the signal rather than with
// 128 + its number.  Without core files: the namespace's maker ends
// itself by the same signal.
TEST(FirstProcessWait, FaultOfItsOwnEndsItByTheSignal)
{
	NEEDS_A_PID_NAMESPACE();
	if (emulated())
		GTEST_SKIP() << "the filter would answer the emulator's calls";
	Options opt;
	opt.through = { "prlimit", "--core=0" };
	opt.through.insert(
	    opt.through.end(), first_process().begin(), first_process().end());
	opt.through.insert(opt.through.end(),
	    { WAITSEC_SANDBOXED, "--same-process",
		"clock_nanosleep=TRAP,clock_nanosleep_time64=TRAP,"
		"nanosleep=TRAP" });
	const Result r = run({ "30" }, opt);
	if (WIFEXITED(r.status) && WEXITSTATUS(r.status) == 125)
		GTEST_SKIP() << "cannot install the filter on this host";
	EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGSYS)
	    << "status " << r.status;
	EXPECT_LT(r.seconds, 5.0);
	EXPECT_EQ(r.out + r.err, "");
}

TEST(FirstProcessWait, LastsItsTime)
{
	NEEDS_A_PID_NAMESPACE();
	Options opt;
	opt.through = first_process();
	const Result r = run({ "1" }, opt);
	EXPECT_TRUE(exited_zero(r.status)) << "status " << r.status;
	EXPECT_GE(r.seconds, 1.0);
	EXPECT_LT(r.seconds, 1.9 + overhead(opt));
	EXPECT_EQ(r.out + r.err, "");
}

TEST(FirstProcessWait, SignalIgnoredAtTheStartStaysIgnored)
{
	NEEDS_A_PID_NAMESPACE();
	Options opt;
	opt.through = first_process();
	opt.through.insert(
	    opt.through.end(), { "env", "--ignore-signal=TERM" });
	std::string ignored, taken;
	opt.during = [&ignored, &taken](pid_t pid) {
		const pid_t waitsec = waiting(pid);
		if (waitsec == 0)
			return;
		ignored = status_field(waitsec, "SigIgn");
		taken = status_field(waitsec, "SigCgt");
		kill(waitsec, SIGTERM);
	};
	const Result r = run({ "1" }, opt);
	// An emulator's own masks say nothing of the guest's.
	if (!emulated()) {
		EXPECT_TRUE(in_mask(ignored, SIGTERM)) << "SigIgn " << ignored;
		EXPECT_FALSE(in_mask(taken, SIGTERM)) << "SigCgt " << taken;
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

// Two waits of 1 s are orphaned to PID 1 before it waits itself; when they
// end, nobody is left to reap them but PID 1.
TEST(FirstProcessWait, ReapsOrphans)
{
	NEEDS_A_PID_NAMESPACE();
	Options opt;
	opt.through = first_process();
	// $0 is the binary, or the emulator and then the binary in $1.
	const std::string orphan = emulated() ? "\"$0\" \"$1\" 1" : "\"$0\" 1";
	opt.through.insert(opt.through.end(),
	    { "sh", "-c",
		"sh -c '" + orphan + " & " + orphan +
		    " &' \"$0\" \"$1\"; exec \"$0\" \"$@\"" });
	int orphans = -1, zombies = -1;
	opt.during = [&orphans, &zombies](pid_t pid) {
		const pid_t first = waiting(pid);
		if (first == 0)
			return;
		orphans = children_of(first, false);
		// Until both are reaped; an emulator's leader is a zombie for a
		// moment while its other threads end.  Zombies left for good
		// are still there after 10 s.
		const auto deadline = Clock::now() + std::chrono::seconds(10);
		while (
		    children_of(first, false) != 0 && Clock::now() < deadline)
			std::this_thread::sleep_for(milliseconds(1));
		zombies = children_of(first, true);
		kill(first, SIGTERM);
	};
	const Result r = run({ "30" }, opt);
	EXPECT_EQ(orphans, 2);
	EXPECT_EQ(zombies, 0);
	ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
	EXPECT_EQ(WEXITSTATUS(r.status), 128 + SIGTERM);
}

// A child that had ended before the exec, and that its parent never
// reaped, is collected as the wait starts.
TEST(FirstProcessWait, ReapsAZombieFromBeforeTheExec)
{
	NEEDS_A_PID_NAMESPACE();
	Options opt;
	opt.through = first_process();
	opt.through.push_back(WAITSEC_ZOMBIE_THEN_EXEC);
	int zombies = -1;
	opt.during = [&zombies](pid_t pid) {
		const pid_t first = waiting(pid);
		if (first != 0)
			zombies = children_of(first, true);
	};
	const Result r = run({ "2" }, opt);
	EXPECT_EQ(zombies, 0);
	EXPECT_TRUE(exited_zero(r.status)) << "status " << r.status;
}

}
}
