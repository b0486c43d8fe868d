/* The least a process can be: its entry point asks the kernel to end it. */
void
_start(void)
{
#ifdef __i386__
	__asm__ volatile("int $0x80" : : "a"(252), "b"(0)); /* exit_group(0) */
#else
	__asm__ volatile("syscall" : : "a"(231), "D"(0)); /* exit_group(0) */
#endif
	__builtin_unreachable();
}
