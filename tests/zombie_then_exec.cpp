// zombie_then_exec PROGRAM [ARG...]: leaves a child that has ended and is
// not reaped, then becomes PROGRAM, as a careless parent that forks and
// execs without waiting does.
#include <sys/wait.h>
#include <unistd.h>

int
main(int argc, char *argv[])
{
	if (argc < 2)
		return 2;
	const pid_t child = fork();
	if (child < 0)
		return 2;
	if (child == 0)
		_exit(0);
	// Seen to have ended, and left a zombie.
	siginfo_t info{};
	if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) !=
	    0)
		return 2;
	execvp(argv[1], argv + 1);
	return 127;
}
