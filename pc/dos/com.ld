/* A .COM program: one flat image loaded at offset 100h of its segment. Code, data, .bss and both
   stacks share the 64 KiB segment; the image must leave the stacks below FFF0h. */
OUTPUT_FORMAT("binary")
ENTRY(_start)
SECTIONS
{
    . = 0x100;
    .text : {
        *(.text.start)
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
    }
    .data : { *(.data .data.*) }
    __image_end = .;
    .bss (NOLOAD) : {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    .stack (NOLOAD) : {
        . = ALIGN(16);
        . += 2048;
        __interrupt_stack_top = .;
        . += 8192;
        __stack_top = .;
    }
    ASSERT(__stack_top <= 0xFFF0, "the program does not fit in one 64 KiB segment")
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors) }
}
