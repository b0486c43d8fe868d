// The real command run as a process, the way a script runs it: the runner,
// its options and result, strace around it, and what the binary's ELF
// header says of its target.
#ifndef PROCESS_H
#define PROCESS_H

#include "named_row.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace process {

// This build's binary, or the one the environment names.
const char *binary();
// What runs a foreign binary (qemu-user), if the environment names one.
const char *emulator();
bool emulated();

struct Result {
	int status = -1;
	std::string out;
	std::string err;
	double seconds = 0;
	double cpu_seconds = 0; // of the process and what it waited for
};

struct Options {
	int stdin_fd = -1; // -1: /dev/null
	bool close_standard = false; // start with fds 0, 1 and 2 closed
	std::vector<int> blocked; // signals blocked at the start
	std::function<void(pid_t)> during; // while it runs
	std::vector<std::string>
	    through; // a program that runs it, and its options
};

// Runs waitsec with every signal at its default and none blocked but
// those asked for, so that a runner that ignores SIGINT (a background CI
// job does) cannot hide the default action.
Result run(const std::vector<std::string> &args, const Options &opt = {});

// What starting and ending the command costs through the same runner on
// this machine now: a run of it that waits 0.  Upper time bounds allow
// for it, so that they hold under an emulator on a busy machine; baseline
// gives the whole run, its CPU time too.
Result baseline(const Options &opt);
double overhead(const Options &opt);

std::string drain(int fd);
bool exited_zero(int status);

// Waits until pid is blocked in a sleeping call, the sign that it has done
// all it does before it waits; false if it ends, or after 20 s.  An
// emulator's own thread makes the host's call for its guest.
bool until_sleeping(pid_t pid);

using rows::Named;
using rows::row_name;

// The binary's target, from its ELF header.
bool is_32_bit();
// The number that the binary's target gives the host's signal: MIPS
// numbers some signals its own way, and an emulator passes them on so.
int target_signal(int host_signal);

// The sleeping calls, as strace's regular expressions (with _time64 on
// 32-bit targets).  The clock is read through the vDSO, out of strace's
// reach.
extern const char *const clock_nanosleep_calls;
extern const char *const sleeping_calls;
// Why strace cannot trace here (missing, or ptrace refused: qemu-user,
// seccomp, Yama, some containers), or nullptr when it can.
const char *no_strace();

#define NEEDS_STRACE()                                                         \
	do {                                                                   \
		if (const char *why = process::no_strace())                    \
			GTEST_SKIP() << why;                                   \
	} while (false)

// strace's record of the chosen calls, in a file of this process's own.
class Trace {
      public:
	Trace();
	Trace(const Trace &) = delete;
	Trace &operator=(const Trace &) = delete;
	~Trace();

	// The program and options that run the command under strace, with a
	// fault injected if one is given.  Each call's line starts with the
	// time it was made, in seconds.
	std::vector<std::string> through(const std::string &inject,
	    const std::string &calls = sleeping_calls) const;
	std::vector<std::string> calls() const;

      private:
	std::string path_;
};

}

#endif
