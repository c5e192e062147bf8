/* Lays out the relocatable library object: LibStart first in the code, and
   one section each for code, read-only data, data and zeroed data. Those
   that come out empty are removed after the link (drop_empty_sections.sh). */
SECTIONS
{
  .text 0 : { *(.text.libstart) *(.text .text.*) }
  .rodata 0 : { *(.rodata .rodata.*) }
  .data 0 : { *(.data .data.*) }
  .bss 0 : { *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.comment) *(.note.GNU-stack) *(.eh_frame) }
}
