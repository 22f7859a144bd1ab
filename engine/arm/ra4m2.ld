/* The RA4M2's memory map as the ARM engine runs a program: code flash from 0 (the system vectors, then
 * the program's interrupt slot table), SRAM from 0x20000000. The program's heap and main stack take
 * the sizes its manifest gives (__vboard_heap_size, __vboard_stack_size, defined at the link); the
 * stack's lowest address is the stack limit the engine enforces, as MSPLIM does on the chip. */
MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 512K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 128K
}

ENTRY(Reset_Handler)

SECTIONS
{
    .text :
    {
        KEEP(*(.fixed_vectors))
        . = 0x40;
        KEEP(*(.application_vectors))
        . = 0x40 + 96 * 4;
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        KEEP(*(.vboard_tables))
        . = ALIGN(4);
        KEEP(*(.vboard_layouts))
        . = ALIGN(4);
    } > FLASH

    .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH

    . = ALIGN(8);
    __data_load__ = .;
    .data : AT(__data_load__)
    {
        . = ALIGN(8);
        __data_start__ = .;
        *(.data .data.*)
        . = ALIGN(8);
        __data_end__ = .;
    } > RAM

    .bss (NOLOAD) :
    {
        . = ALIGN(8);
        __bss_start__ = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(8);
        __bss_end__ = .;
    } > RAM

    .heap (NOLOAD) :
    {
        . = ALIGN(8);
        __HeapBase = .;
        . += __vboard_heap_size;
        __HeapLimit = .;
    } > RAM

    .stack (NOLOAD) :
    {
        . = ALIGN(8);
        __StackLimit = .;
        . += __vboard_stack_size;
        . = ALIGN(8);
        __StackTop = .;
    } > RAM

    /DISCARD/ : { *(.ARM.attributes.discarded) }
}
