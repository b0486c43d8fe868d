// __chkstk for Windows on ARM64, which the compiler calls before it opens
// a frame larger than a page: touches each page of the frame in order,
// from the top, so that the guard page below the stack grows it.  x15 is
// the frame's size in 16-byte units; only x16 and x17 may change.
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
