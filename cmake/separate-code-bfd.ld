/* Added to GNU ld's own layout (linked with -z noseparate-code) for 4 KiB
   pages: the headers, the read-only data and all the writable data share
   the file's first page, and the code has the pages after it to itself.
   RELRO must end on a page, so the initialised data and .bss come before
   it, in a page of their own in memory; the GOT joins RELRO, where
   riscv64's default would put it among the data, after the code.  A page
   left unmapped between RELRO and the code makes GNU ld give the code a
   segment of its own, where it would add it to RELRO's writable one. */
SECTIONS {
  .data ALIGN(0x1000) + (. & 0xfff) : { *(.data .data.* .gnu.linkonce.d.*) }
  .bss : { *(.dynbss) *(.bss .bss.* .gnu.linkonce.b.*) *(COMMON) }
} INSERT AFTER .exception_ranges;
SECTIONS {
  .got : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) }
} INSERT AFTER .dynamic;
SECTIONS {
  .text ALIGN(0x1000) + 0x1000 : {
    KEEP(*(SORT_NONE(.init)))
    *(.text .text.*)
    KEEP(*(SORT_NONE(.fini)))
  }
} INSERT AFTER .data1;
