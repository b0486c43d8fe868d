#include <link.h>
#include <stdint.h>
#include <sys/auxv.h>
#include <sys/mman.h>

// The linker's name for the program's own ELF header, which the first
// LOAD segment maps.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

#ifdef WAITSEC_RELRO_FROM_MAIN
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __real_main(int argc, char *argv[]);
extern "C" int __wrap_main(int argc, char *argv[]);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#endif

// musl's static start-up relocates the program but leaves the relocated
// data writable, where glibc's makes it read-only; this does it before
// main, as the linker's -z relro asks.  Where lld links, from a wrapper of
// main (--wrap=main), not a constructor, whose .init_array entry would be
// one more relocated word in the RELRO page; on MIPS, whose GOT stays
// writable, that entry is the only thing RELRO holds.
#ifndef WAITSEC_RELRO_FROM_MAIN
__attribute__((constructor))
#endif
static void
protect_relro()
{
	const auto *const ehdr = reinterpret_cast<const char *>(&__ehdr_start);
	const auto *const phdr =
	    reinterpret_cast<const ElfW(Phdr) *>(ehdr + __ehdr_start.e_phoff);
	const uintptr_t page = getauxval(AT_PAGESZ);
	uintptr_t base = 0;
	const ElfW(Phdr) *relro = nullptr;
	for (int i = 0; i < __ehdr_start.e_phnum; i++) {
		if (phdr[i].p_type == PT_LOAD && phdr[i].p_offset == 0)
			base =
			    reinterpret_cast<uintptr_t>(ehdr) - phdr[i].p_vaddr;
		else if (phdr[i].p_type == PT_GNU_RELRO)
			relro = &phdr[i];
	}
	if (relro == nullptr || page == 0)
		return;
	const uintptr_t start = (base + relro->p_vaddr) & ~(page - 1);
	uintptr_t end = (base + relro->p_vaddr + relro->p_memsz) & ~(page - 1);
	// Linked for 64 KiB pages, the range reaches the next 64 KiB; with
	// smaller pages the segment that holds it ends first, and what lies
	// past it is not mapped.
	for (int i = 0; i < __ehdr_start.e_phnum; i++) {
		const ElfW(Phdr) &load = phdr[i];
		if (load.p_type == PT_LOAD && load.p_vaddr <= relro->p_vaddr &&
		    relro->p_vaddr < load.p_vaddr + load.p_memsz) {
			const uintptr_t mapped =
			    (base + load.p_vaddr + load.p_memsz + page - 1) &
			    ~(page - 1);
			if (end > mapped)
				end = mapped;
		}
	}
	// NOLINTBEGIN(performance-no-int-to-ptr): page arithmetic
	if (end > start)
		mprotect(
		    reinterpret_cast<void *>(start), end - start, PROT_READ);
	// NOLINTEND(performance-no-int-to-ptr)
}

#ifdef WAITSEC_RELRO_FROM_MAIN
int
__wrap_main(int argc, char *argv[])
{
	protect_relro();
	return __real_main(argc, argv);
}
#endif
