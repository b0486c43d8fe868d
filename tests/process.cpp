#include "process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace process {

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

double
seconds_of(const timeval &t)
{
	return static_cast<double>(t.tv_sec) +
	    static_cast<double>(t.tv_usec) / 1e6;
}

// The first bytes of the binary's ELF header.
std::string
elf_header()
{
	std::ifstream in(binary(), std::ios::binary);
	std::string header(20, '\0');
	in.read(header.data(), static_cast<std::streamsize>(header.size()));
	return header;
}

// In the forked child, which calls only what is safe there: every signal
// at its default and none blocked but those asked for, so that a runner
// that ignores SIGINT (a background CI job does) cannot hide the default
// action.  The kernel is asked directly, since C libraries keep a few
// numbers to themselves, and glibc's posix_spawn leaves those ignored.
[[noreturn]] void
become(const std::vector<char *> &argv, const Options &opt, int null, int out,
    int err)
{
	unsigned long kernel_default[8] = {}; // SIG_DFL, no flags, no mask
	for (int signal = 1; signal < _NSIG; signal++)
		syscall(SYS_rt_sigaction, signal, kernel_default, nullptr,
		    _NSIG / 8);
	sigset_t blocked;
	sigemptyset(&blocked);
	for (const int signal : opt.blocked)
		sigaddset(&blocked, signal);
	sigprocmask(SIG_SETMASK, &blocked, nullptr);
	// A group of its own whose parent is outside it is never orphaned, so
	// a stop is never answered by the kernel's SIGHUP, however the tests
	// were started.
	setpgid(0, 0);
	if (opt.close_standard) {
		for (int fd = 0; fd <= 2; fd++)
			close(fd);
	} else if (dup2(opt.stdin_fd >= 0 ? opt.stdin_fd : null, 0) < 0 ||
	    dup2(out, 1) < 0 || dup2(err, 2) < 0) {
		_exit(126);
	}
	execvp(argv[0], argv.data());
	_exit(127);
}

}

const char *
binary()
{
	const char *named = std::getenv("WAITSEC_BINARY");
	return named != nullptr && *named != '\0' ? named : WAITSEC_PATH;
}

const char *
emulator()
{
	const char *named = std::getenv("WAITSEC_EMULATOR");
	return named != nullptr ? named : "";
}

bool
emulated()
{
	return *emulator() != '\0';
}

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

bool
exited_zero(int status)
{
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Result
run(const std::vector<std::string> &args, const Options &opt)
{
	std::vector<char *> argv;
	for (const auto &a : opt.through)
		argv.push_back(const_cast<char *>(a.c_str()));
	if (emulated())
		argv.push_back(const_cast<char *>(emulator()));
	argv.push_back(const_cast<char *>(binary()));
	for (const auto &a : args)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);

	int out[2], err[2];
	EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
	EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
	const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);

	Result r;
	const auto start = Clock::now();
	const pid_t pid = fork();
	if (pid == 0)
		become(argv, opt, null, out[1], err[1]);
	const int rc = pid > 0 ? 0 : errno;
	close(null);
	close(out[1]);
	close(err[1]);
	EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
	if (rc == 0) {
		if (opt.during)
			opt.during(pid);
		rusage usage{};
		while (wait4(pid, &r.status, 0, &usage) < 0 && errno == EINTR)
			;
		r.cpu_seconds =
		    seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
	}
	r.seconds = Seconds(Clock::now() - start).count();
	r.out = drain(out[0]);
	r.err = drain(err[0]);
	return r;
}

namespace {

// The kernel's wait channel names the function a blocked task sleeps in;
// where it hides its symbols, the call's number says it instead.
bool
sleeping(pid_t pid)
{
	const std::string task = "/proc/" + std::to_string(pid) + "/";
	std::ifstream wchan(task + "wchan");
	std::string where;
	wchan >> where;
	if (where.find("nanosleep") != std::string::npos)
		return true;
	if (where != "0")
		return false;
	std::ifstream call(task + "syscall");
	long number = -1;
	call >> number;
	return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

bool
ended(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	std::string line;
	if (!std::getline(in, line) || line.rfind(')') == std::string::npos)
		return true;
	return line[line.rfind(')') + 2] == 'Z';
}

}

bool
until_sleeping(pid_t pid)
{
	const auto deadline = Clock::now() + std::chrono::seconds(20);
	while (!sleeping(pid)) {
		if (ended(pid) || Clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

Result
baseline(const Options &opt)
{
	Options plain;
	plain.through = opt.through;
	plain.blocked = opt.blocked;
	return run({ "0" }, plain);
}

double
overhead(const Options &opt)
{
	return baseline(opt).seconds;
}

bool
is_32_bit()
{
	return elf_header()[4] == 1; // ELFCLASS32
}

int
target_signal(int host_signal)
{
	const std::string header = elf_header();
	const bool big = header[5] == 2;
	const auto byte = [&header](size_t i) {
		return static_cast<unsigned>(
		    static_cast<unsigned char>(header[i]));
	};
	const unsigned machine =
	    big ? byte(18) << 8 | byte(19) : byte(19) << 8 | byte(18);
	constexpr unsigned mips = 8;
	if (machine != mips)
		return host_signal;
	switch (host_signal) {
	case SIGUSR1:
		return 16;
	case SIGUSR2:
		return 17;
	case SIGSYS:
		return 12;
	case SIGBUS:
		return 10;
	default:
		return host_signal;
	}
}

const char *const clock_nanosleep_calls = "/^clock_nanosleep(_time64)?$";
const char *const sleeping_calls = "/^(clock_)?nanosleep(_time64)?$";

namespace {

// A preload that moves the clock (libfaketime) breaks strace's own timers,
// so that an injected delay never ends: strace runs without it, and passes
// it on to what it traces.
std::vector<std::string>
strace_command()
{
	const char *preload = std::getenv("LD_PRELOAD");
	if (preload == nullptr)
		return { WAITSEC_STRACE };
	return { "env", "-u", "LD_PRELOAD", WAITSEC_STRACE, "-E",
		std::string("LD_PRELOAD=") + preload };
}

bool
succeeds(const std::vector<std::string> &words)
{
	std::vector<char *> argv;
	argv.reserve(words.size() + 1);
	for (const auto &w : words)
		argv.push_back(const_cast<char *>(w.c_str()));
	argv.push_back(nullptr);
	const pid_t pid = fork();
	if (pid == 0) {
		const int null = open("/dev/null", O_RDWR);
		dup2(null, 0);
		dup2(null, 1);
		dup2(null, 2);
		execvp(argv[0], argv.data());
		_exit(127);
	}
	int status = 0;
	while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	return pid > 0 && exited_zero(status);
}

}

const char *
no_strace()
{
	static const char *const why = []() -> const char * {
		if (*WAITSEC_STRACE == '\0')
			return "needs strace";
		auto probe = strace_command();
		probe.insert(
		    probe.end(), { "-f", "-qq", "-e", "trace=none", "true" });
		return succeeds(probe) ? nullptr : "strace cannot trace here";
	}();
	return why;
}

Trace::Trace()
    : path_(testing::TempDir() + "waitsec-trace-" + std::to_string(getpid()))
{
}

Trace::~Trace()
{
	static_cast<void>(std::remove(path_.c_str()));
}

std::vector<std::string>
Trace::through(const std::string &inject, const std::string &calls) const
{
	std::vector<std::string> t = strace_command();
	t.insert(
	    t.end(), { "-qq", "-ttt", "-o", path_, "-e", "trace=" + calls });
	if (!inject.empty())
		t.insert(t.end(), { "-e", "inject=" + inject });
#ifdef __SANITIZE_ADDRESS__
	// LeakSanitizer cannot run under ptrace.
	t.insert(t.end(), { "-E", "ASAN_OPTIONS=detect_leaks=0" });
#endif
	return t;
}

std::vector<std::string>
Trace::calls() const
{
	std::ifstream in(path_);
	std::vector<std::string> lines;
	for (std::string line; std::getline(in, line);)
		if (line.find('(') != std::string::npos)
			lines.push_back(line);
	return lines;
}

}
