#include "first_process.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef WAITSEC_COVERAGE
extern "C" void __gcov_dump();
#endif

namespace {

bool
is_fault(int signal)
{
	return signal == SIGILL || signal == SIGTRAP || signal == SIGBUS ||
	    signal == SIGFPE || signal == SIGSEGV || signal == SIGSYS;
}

// The calls of the wait, which may be made again with no arguments: each
// then fails at once, if it is not trapped again.
bool
is_sleeping_call(long number)
{
	// Each one only where the target has it: musl's 32-bit targets name
	// clock_nanosleep by its time64 call alone.
	return false
#ifdef SYS_clock_nanosleep
	    || number == SYS_clock_nanosleep
#endif
#ifdef SYS_clock_nanosleep_time64
	    || number == SYS_clock_nanosleep_time64
#endif
#ifdef SYS_nanosleep
	    || number == SYS_nanosleep
#endif
	    ;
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
#ifdef WAITSEC_COVERAGE
		__gcov_dump(); // the signal ends it without another word
#endif
		// A trapped call does not run again on return, and the wait may
		// have no other way left: the call made again meets the trap.
		if (signal == SIGSYS && is_sleeping_call(info->si_syscall))
			syscall(info->si_syscall, 0L, 0L, 0L, 0L);
		return;
	}
#ifdef WAITSEC_COVERAGE
	__gcov_dump(); // not async-signal-safe, but the process ends here
#endif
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

}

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
