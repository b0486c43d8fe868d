// sandboxed [--same-process] RULE[,RULE...] PROGRAM [ARG...]: runs PROGRAM
// with the vDSO hidden, so that its clock reads are system calls, and with
// a seccomp filter that answers the calls the rules name on every call, as
// a sandbox does.  A rule is CALL=ANSWER: ANSWER is an errno name, 0 for a
// false success that writes nothing, or TRAP for a SIGSYS of the program's
// own.  With --same-process PROGRAM replaces this process, keeping its PID
// (the first of a PID namespace stays so) and the vDSO.  Exits as PROGRAM
// does, or with 125 when it cannot run it so (a host other than x86-64).
#include <elf.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int cannot = 125;

#ifdef __x86_64__
struct Call {
	const char *name;
	std::vector<unsigned> x86_64,
	    i386; // numbers; i386 with its time64 twin
};

const Call calls[] = {
	{ "clock_gettime", { 228 }, { 265, 403 } },
	{ "clock_getres", { 229 }, { 266, 406 } },
	{ "clock_nanosleep", { 230 }, { 267 } },
	{ "clock_nanosleep_time64", {}, { 407 } },
	{ "nanosleep", { 35 }, { 162 } },
};

struct Answer {
	const char *name;
	unsigned action;
};

const Answer answers[] = {
	{ "0", SECCOMP_RET_ERRNO }, // errno 0: a false success
	{ "EPERM", SECCOMP_RET_ERRNO | EPERM },
	{ "ENOSYS", SECCOMP_RET_ERRNO | ENOSYS },
	{ "EINTR", SECCOMP_RET_ERRNO | EINTR },
	{ "TRAP", SECCOMP_RET_TRAP },
};

struct Rule {
	const Call *call;
	unsigned action;
};

bool
parse(const std::string &text, std::vector<Rule> &rules)
{
	size_t at = 0;
	while (at <= text.size()) {
		size_t end = text.find(',', at);
		if (end == std::string::npos)
			end = text.size();
		const std::string rule = text.substr(at, end - at);
		const size_t eq = rule.find('=');
		const Call *call = nullptr;
		const Answer *answer = nullptr;
		for (const Call &c : calls)
			if (rule.compare(0, eq, c.name) == 0 &&
			    std::strlen(c.name) == eq)
				call = &c;
		for (const Answer &a : answers)
			if (eq != std::string::npos &&
			    rule.substr(eq + 1) == a.name)
				answer = &a;
		if (call == nullptr || answer == nullptr)
			return false;
		rules.push_back({ call, answer->action });
		at = end + 1;
	}
	return true;
}

void
answer_for(
    std::vector<sock_filter> &prog, const std::vector<Rule> &rules, bool i386)
{
	for (const Rule &rule : rules)
		for (const unsigned number :
		    i386 ? rule.call->i386 : rule.call->x86_64) {
			prog.push_back(
			    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1));
			prog.push_back(BPF_STMT(BPF_RET | BPF_K, rule.action));
		}
	prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
}

bool
install(const std::vector<Rule> &rules)
{
	std::vector<sock_filter> native, compat;
	answer_for(native, rules, false);
	answer_for(compat, rules, true);
	std::vector<sock_filter> prog = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
		    offsetof(struct seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0,
		    static_cast<unsigned char>(1 + compat.size())),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
		    offsetof(struct seccomp_data, nr)),
	};
	prog.insert(prog.end(), compat.begin(), compat.end());
	prog.push_back(BPF_STMT(
	    BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
	prog.insert(prog.end(), native.begin(), native.end());
	sock_fprog fprog{ static_cast<unsigned short>(prog.size()),
		prog.data() };
	return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
	    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

// The stopped child's word at addr: 8 bytes, or 4 for a 32-bit one.
bool
peek(pid_t pid, uint64_t addr, bool wide, uint64_t &word)
{
	errno = 0;
	const long data = ptrace(PTRACE_PEEKDATA, pid, addr, nullptr);
	if (errno != 0)
		return false;
	word = static_cast<uint64_t>(data);
	if (!wide)
		word &= 0xffffffffU;
	return true;
}

bool
poke(pid_t pid, uint64_t addr, bool wide, uint64_t word)
{
	uint64_t old = 0;
	if (!peek(pid, addr, true, old))
		return false;
	if (!wide)
		word = (old & ~uint64_t{ 0xffffffffU }) | word;
	return ptrace(PTRACE_POKEDATA, pid, addr, word) == 0;
}

// At the exec stop: the stack holds argc, argv, envp and then the auxiliary
// vector, where the vDSO's entry is turned into one to ignore.
bool
hide_vdso(pid_t pid, bool wide)
{
	user_regs_struct regs{};
	if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0)
		return false;
	const uint64_t size = wide ? 8 : 4;
	uint64_t at = regs.rsp, word = 0;
	if (!peek(pid, at, wide, word))
		return false;
	at += (word + 2) * size; // argc, argv and its end
	do {
		if (!peek(pid, at, wide, word))
			return false;
		at += size;
	} while (word != 0);
	for (;; at += 2 * size) {
		if (!peek(pid, at, wide, word))
			return false;
		if (word == AT_NULL)
			return true;
		if (word == AT_SYSINFO_EHDR && !poke(pid, at, wide, AT_IGNORE))
			return false;
	}
}

bool
is_64_bit(const char *path)
{
	std::ifstream in(path, std::ios::binary);
	char header[5] = {};
	in.read(header, sizeof header);
	return header[4] == ELFCLASS64;
}
#endif

}

int
main(int argc, char *argv[])
{
#ifdef __x86_64__
	const bool same_process =
	    argc > 1 && std::strcmp(argv[1], "--same-process") == 0;
	if (same_process) {
		argc--;
		argv++;
	}
	std::vector<Rule> rules;
	if (argc < 3 || !parse(argv[1], rules))
		return 2;
	if (same_process) {
		if (!install(rules))
			return cannot;
		execvp(argv[2], argv + 2);
		return 127;
	}
	const pid_t child = fork();
	if (child < 0)
		return cannot;
	if (child == 0) {
		if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 ||
		    !install(rules))
			_exit(cannot);
		execvp(argv[2], argv + 2);
		_exit(127);
	}
	int status = 0;
	if (waitpid(child, &status, 0) != child)
		return cannot;
	if (WIFSTOPPED(status) && !hide_vdso(child, is_64_bit(argv[2]))) {
		kill(child, SIGKILL);
		return cannot;
	}
	if (WIFSTOPPED(status))
		ptrace(PTRACE_DETACH, child, nullptr, nullptr);
	while (waitpid(child, &status, 0) < 0 && errno == EINTR)
		;
	if (WIFSIGNALED(status))
		return 128 + WTERMSIG(status);
	return WEXITSTATUS(status);
#else
	static_cast<void>(argc);
	static_cast<void>(argv);
	return cannot;
#endif
}
