/* The least a process can be: its entry point asks the kernel to end it. */
void
_start(void)
{
	__asm__ volatile("syscall" : : "a"(231), "D"(0)); /* exit_group(0) */
	__builtin_unreachable();
}
