/* The least a process can be: its entry point asks the kernel to end it.
 * A 32-bit one calls the kernel's entry in the vDSO (AT_SYSINFO), as
 * musl's calls do once it has started; int $0x80 costs more. */
#ifdef __i386__
#include <elf.h>

__attribute__((used, noreturn)) static void
exit_through_vdso(const unsigned long *sp)
{
	const unsigned long *p = sp + 1 + sp[0] + 1; /* argc, argv, NULL */
	unsigned long entry = 0;
	while (*p != 0)
		p++;
	for (p++; p[0] != AT_NULL; p += 2)
		if (p[0] == AT_SYSINFO)
			entry = p[1];
	if (entry != 0)
		__asm__ volatile("call *%0" : : "r"(entry), "a"(252), "b"(0));
	__asm__ volatile("int $0x80" : : "a"(252), "b"(0)); /* exit_group(0) */
	__builtin_unreachable();
}

__asm__(".text\n"
	".global _start\n"
	"_start:\n"
	"	push %esp\n"
	"	call exit_through_vdso\n");
#else
void
_start(void)
{
	__asm__ volatile("syscall" : : "a"(231), "D"(0)); /* exit_group(0) */
	__builtin_unreachable();
}
#endif
