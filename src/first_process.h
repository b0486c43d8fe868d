#ifndef FIRST_PROCESS_H
#define FIRST_PROCESS_H

// The kernel drops every signal that the first process of a PID namespace
// leaves at its default action, so in a container a stop request would not
// end the wait, and orphans handed to it would stay zombies.  This takes
// over every signal that would end another process (all but KILL, STOP,
// CHLD, CONT, TSTP, TTIN, TTOU, URG and WINCH, the numbers that C libraries
// keep for their threads included), unblocks them, and has each end the
// process at once with 128 + its number; a fault of the process's own still
// ends it by the signal.  A signal ignored at the start stays ignored.
// SIGCHLD is set to SIG_IGN, so that the kernel reaps children that end,
// and those already ended are reaped here.
void act_as_first_process();

#endif
