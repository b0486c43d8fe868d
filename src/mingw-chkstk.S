// __chkstk for Windows on ARM64, which the compiler calls before a frame
// larger than a page, or an alloca such as mingw-w64's start-up makes,
// takes the stack: touches each page of it in order, from the top, so
// that the guard page below the stack grows it.  x15 is the size in
// 16-byte units; only x16, x17 and the flags change.
	.text
	.globl	__chkstk
	.p2align 2
__chkstk:
	lsl	x16, x15, #4
	mov	x17, sp
1:	sub	x17, x17, #4096
	subs	x16, x16, #4096
	ldr	xzr, [x17]
	b.gt	1b
	ret
