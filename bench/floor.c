/* The least a process can be: its entry point asks the kernel to end it.
 * A 32-bit one calls the kernel's entry in the vDSO (AT_SYSINFO), as
 * musl's calls do once it has started; int $0x80 costs more.  Built with
 * FLOOR_TRAPS, the 32-bit one first makes the two calls that musl's i686
 * start-up makes through int $0x80, which no program can avoid; with
 * FLOOR_CPUID=N, the 64-bit one first runs CPUID N times, as glibc's
 * start-up does. */
#ifdef __i386__
#include <elf.h>

#ifdef FLOOR_TRAPS
/* set_thread_area's struct user_desc: a new entry, 4 GiB, 32-bit, usable. */
static unsigned long desc[4] = { (unsigned long)-1, 0, 0xfffff, 0x51 };
static int tid;
#endif

__attribute__((used, noreturn)) static void
exit_through_vdso(const unsigned long *sp)
{
	const unsigned long *p = sp + 1 + sp[0] + 1; /* argc, argv, NULL */
	unsigned long entry = 0;
#ifdef FLOOR_TRAPS
	long r;
	desc[1] = (unsigned long)desc;
	__asm__ volatile("int $0x80" : "=a"(r) : "a"(243), "b"(desc) : "memory");
	__asm__ volatile("int $0x80" : "=a"(r) : "a"(258), "b"(&tid) : "memory");
#endif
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
#ifdef FLOOR_CPUID
	for (int i = 0; i < FLOOR_CPUID; i++) {
		unsigned a = 1, b, c = 0, d;
		__asm__ volatile("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d));
	}
#endif
	__asm__ volatile("syscall" : : "a"(231), "D"(0)); /* exit_group(0) */
	__builtin_unreachable();
}
#endif
