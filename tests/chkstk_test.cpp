// The stack probe that Windows on ARM64 links in, run on aarch64 Linux,
// where its pages can be guarded: with a stack of PROT_NONE pages, each
// page it touches faults once, and the handler records it and lets it in.
// For each size: one touch per page from just below sp down to the end of
// the frame, in that order, no other; sp and every register but x16 and
// x17 as they were.  Built by the musl toolchain, so the C library alone.
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

// The probe itself, as it ships, from the folder the build names.
__asm__(".include \"mingw-chkstk.S\"");

// call_chkstk(sp, x15, out): calls __chkstk on the stack that ends at sp,
// with x0 to x14 set to 0x100 to 0x10e; writes x0 to x15 and sp as they
// came back into out[0..16].
__asm__(R"(
	.text
	.globl	call_chkstk
	.p2align 2
call_chkstk:
	stp	x29, x30, [sp, #-32]!
	stp	x19, x20, [sp, #16]
	mov	x19, x2
	mov	x20, sp
	mov	sp, x0
	mov	x15, x1
	mov	x0, #0x100
	mov	x1, #0x101
	mov	x2, #0x102
	mov	x3, #0x103
	mov	x4, #0x104
	mov	x5, #0x105
	mov	x6, #0x106
	mov	x7, #0x107
	mov	x8, #0x108
	mov	x9, #0x109
	mov	x10, #0x10a
	mov	x11, #0x10b
	mov	x12, #0x10c
	mov	x13, #0x10d
	mov	x14, #0x10e
	bl	__chkstk
	stp	x0, x1, [x19]
	stp	x2, x3, [x19, #16]
	stp	x4, x5, [x19, #32]
	stp	x6, x7, [x19, #48]
	stp	x8, x9, [x19, #64]
	stp	x10, x11, [x19, #80]
	stp	x12, x13, [x19, #96]
	stp	x14, x15, [x19, #112]
	mov	x16, sp
	str	x16, [x19, #128]
	mov	sp, x20
	ldp	x19, x20, [sp, #16]
	ldp	x29, x30, [sp], #32
	ret
)");
extern "C" void call_chkstk(uintptr_t sp, uint64_t x15, uint64_t *out);

namespace {

constexpr size_t page = 4096;
constexpr size_t pages = 8;
alignas(page) char region[pages * page];
// The pages touched, counted down from the stack's top: 1 is the page
// just below sp.
size_t touched[pages + 1];
size_t touches;

void
on_fault(int, siginfo_t *info, void *)
{
	char *address = static_cast<char *>(info->si_addr);
	if (address < region || address >= region + sizeof region ||
	    touches > pages)
		_exit(3);
	const auto offset = static_cast<size_t>(address - region);
	touched[touches++] = pages - offset / page;
	if (mprotect(region + offset / page * page, page,
		PROT_READ | PROT_WRITE) != 0)
		_exit(4);
}

struct Row {
	const char *name;
	uint64_t bytes; // the frame: a multiple of 16
	size_t pages; // touched, one each, from the top
};

const Row rows[] = {
	{ "one_unit", 16, 1 },
	{ "just_below_a_page", page - 16, 1 },
	{ "one_page", page, 1 },
	{ "just_above_a_page", page + 16, 2 },
	{ "two_pages", 2 * page, 2 },
	{ "five_pages_and_a_bit", 5 * page + 32, 6 },
	{ "seven_pages", 7 * page, 7 },
};

bool
probe(const Row &row)
{
	if (mprotect(region, sizeof region, PROT_NONE) != 0)
		_exit(2);
	touches = 0;
	uint64_t out[17];
	const auto sp = reinterpret_cast<uintptr_t>(region + sizeof region);
	call_chkstk(sp, row.bytes / 16, out);

	bool ok = true;
	for (uint64_t i = 0; i < 15; i++) {
		if (out[i] != 0x100 + i) {
			printf("%s: x%llu changed\n", row.name,
			    static_cast<unsigned long long>(i));
			ok = false;
		}
	}
	if (out[15] != row.bytes / 16) {
		printf("%s: x15 changed\n", row.name);
		ok = false;
	}
	if (out[16] != sp) {
		printf("%s: sp changed\n", row.name);
		ok = false;
	}
	bool in_order = touches == row.pages;
	for (size_t i = 0; in_order && i < touches; i++)
		in_order = touched[i] == i + 1;
	if (!in_order) {
		printf("%s: touched", row.name);
		for (size_t i = 0; i < touches; i++)
			printf(" %zu", touched[i]);
		if (touches == 0)
			printf(" none");
		printf(", expected 1 to %zu\n", row.pages);
		ok = false;
	}
	return ok;
}

}

int
main()
{
	// The handler runs on a stack of its own: the probed one has no room.
	static char alternate[64 * 1024];
	stack_t stack = {};
	stack.ss_sp = alternate;
	stack.ss_size = sizeof alternate;
	struct sigaction action = {};
	action.sa_sigaction = on_fault;
	action.sa_flags = SA_SIGINFO | SA_ONSTACK;
	if (sigaltstack(&stack, nullptr) != 0 ||
	    sigaction(SIGSEGV, &action, nullptr) != 0)
		return 2;
	int status = 0;
	for (const Row &row : rows)
		if (!probe(row))
			status = 1;
	return status;
}
