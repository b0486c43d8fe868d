/* Added to GNU ld's own layout (linked with -z noseparate-code): the code
   goes last, after the data, in a segment and 4 KiB pages of the file of
   its own.  GNU ld's -z separate-code keeps the code apart by padding to
   a page at each of its two ends, and RELRO, which must end on a page,
   pads once more; with the code last, RELRO's padding shares the
   headers' page, and one pad stays, between the data and the code. */
SECTIONS {
  .text ALIGN(0x1000) : {
    KEEP(*(SORT_NONE(.init)))
    *(.text .text.*)
    KEEP(*(SORT_NONE(.fini)))
  }
} INSERT AFTER .bss;
