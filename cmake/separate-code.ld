/* Added to lld's own layout for targets aligned for 64 KiB pages: the
   code starts and ends on a 4 KiB boundary of the file, so that no 4 KiB
   page mapped executable holds the headers or any data, while each
   segment still starts in a 64 KiB page of its own, as the loader wants
   of every page size up to 64 KiB.  lld's -z separate-code would pad the
   file to 64 KiB at each boundary instead.  .eh_frame goes: nothing
   unwinds, and on 32-bit MIPS libgcc's holds relocations that lld
   refuses in a PIE. */
SECTIONS {
  /DISCARD/ : { *(.eh_frame) }
  .rela.dyn : { *(.rela.*) }
  .rel.dyn : { *(.rel.*) }
  .rodata : { *(.rodata .rodata.*) }
  .init ALIGN(CONSTANT(MAXPAGESIZE)) +
        (ALIGN(0x1000) & (CONSTANT(MAXPAGESIZE) - 1)) : {
    KEEP(*(SORT_NONE(.init)))
  }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
  .text : {
    *(.text .text.*)
    . = ALIGN(0x1000);
  }
} INSERT AFTER .dynstr;
