/* The RAM flasher: loaded by WRITE MEMORY at 0x20000200 (the ROM bootloader keeps the first
   512 bytes of RAM) and started there by GO, which takes the stack pointer from the first word
   and the entry from the second. The buffers lie behind the image; the stack ends at the top of
   the 64 KB of RAM. */
MEMORY
{
  RAM (rwx) : ORIGIN = 0x20000200, LENGTH = 64K - 512
}

ENTRY(FlasherEntry)

SECTIONS
{
  .text : {
    KEEP(*(.header))
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > RAM
  .data : { *(.data .data.*) } > RAM
  /* The data on pages of their own (4 KB, the emulator's page): code is never on a page that is
     written, so the simulator does not translate it again after every write. */
  .bss (NOLOAD) : ALIGN(4096) {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM
  /* Initialised data would travel in the image and share its pages: there is none. */
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) *(.ARM.attributes) }
  ASSERT(SIZEOF(.data) == 0, "the flasher has no initialised data")
}
