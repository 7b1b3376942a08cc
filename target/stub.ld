/* The flash-programming stubs: one code section, linked where the driver places them. */
ENTRY(debug_entry)
SECTIONS
{
    . = ZOR_STUB_BASE;
    .text : { *(.text*) }
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.note*) *(.gnu.attributes)
                  *(.data*) *(.bss*) }
}
