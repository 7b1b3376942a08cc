// ELF image reader: writes the loadable sections of an executable image held whole in host
// memory into target memory through the console's section writer, returns the entry point and
// keeps the image's function and object symbols in a process-wide list for the symbolic
// breakpoint and watchpoint commands. ELF32 and ELF64 images of either byte order are read.
#ifndef ZOR_EP_PARSE_ELF_H
#define ZOR_EP_PARSE_ELF_H

#include <cstddef>

#include "zor_ep_elf_types.h"
#include "zor_ep_platform.h"

// One symbol of a loaded image. The list is sorted by (addr_hi, addr) ascending; a new record
// goes before the records with an equal key.
typedef struct zor_ep_elf_sym {
    char name[256];  // 255 characters and a NUL
    unsigned int addr;
    unsigned int addr_hi;
    unsigned int size;
    unsigned int size_hi;
    unsigned int info;  // st_info of the symbol
    struct zor_ep_elf_sym* next;
} zor_ep_elf_sym;

// Head of the process-wide symbol list. Every load adds to it; it is never cleared.
extern zor_ep_elf_sym* elf_sym_link_header;

// Loads the image of file_len bytes at file_addr. entry_addr points at two words, which get
// the entry point's low and high 32 bits (high 0 for an ELF32 image) when the load succeeds.
// Result: 1 loaded, and also for a file that is no ELF image, of the wrong class or not
// executable (nothing is written then); 0 for an unrecognised file type; -1 when the load
// failed: a damaged image (a header, section, segment, string or symbol outside the file, an
// unknown program header type, no program headers) or a section write that failed. Sections
// before the failure have been written.
int zor_ep_elf_read_all(const unsigned char* file_addr, size_t file_len, unsigned int* entry_addr);

// The section writer: writes size bytes of data to target memory at addr (addr_hi the upper 32
// address bits); 1 when accepted. The layer that owns target memory access installs it (the
// console's zor_ep_gen_gdb_perl_write); without one every section write fails.
typedef BOOL (*zor_ep_elf_section_writer)(const unsigned char* data, unsigned int addr, int size,
                                          unsigned int addr_hi);
void zor_ep_elf_set_section_writer(zor_ep_elf_section_writer writer);

// Looks a symbol up: "name" gives the first record of that name; "func.label" the first
// untyped symbol named label that follows the function func in the list and lies inside it.
// 1 found (addr set), 0 not found.
BOOL zor_ep_elf_get_sym_addr(const char* sym_name, unsigned int* addr);

// Inserts one symbol record (the name is cut to 255 characters); 0 when no memory is left,
// the symbol is then dropped.
BOOL zor_ep_elf_insert_sym(const char* sym_name, unsigned int sym_addr, unsigned int size,
                           unsigned int info, unsigned int sym_addr_hi, unsigned int size_hi);

// Copies the NUL-terminated string at src into dst (at most 128 characters and the NUL, so
// dst holds 129 bytes); 1 when the string is not empty.
BOOL zor_ep_elf_strtab_read(const char* src, char* dst);

// Prints one symbol entry's type, binding, section index, value and size (when the slot shows
// console messages).
void zor_ep_elf_print_sybmol(const Elf32_Sym* sym);

#endif
