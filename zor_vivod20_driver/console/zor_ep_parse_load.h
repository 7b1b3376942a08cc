// Loading and dumping: program images (ELF; the 8051 image forms once the 8051 back-end is in
// the tree) and raw binary images into target memory or IMEM, and target memory or IMEM ranges
// into binary files.
//
// Every command reads its own arguments from the stream it came from and works on the current
// slot; 1 lets a script go on, 0 stops it.
#ifndef ZOR_EP_PARSE_LOAD_H
#define ZOR_EP_PARSE_LOAD_H

#include <cstdio>

#include "zor_ep_platform.h"

// "l" file: an ELF image (8051 slots: Intel HEX, banked HEX "H01".."Hff" or OMF-51). 1, or 0
// when an ELF section could not be written.
BOOL zor_ep_parse_l(FILE* file_hdl);
// "lf": the slot's current debug file (opened by "fo") as ELF; the file is closed after it.
BOOL zor_ep_parse_lf(FILE* file_hdl);
// "load" file address (or "@$" and a variable): a raw image into target memory.
BOOL zor_ep_parse_load(FILE* file_hdl);
// "ldimem" file address: a raw image into IMEM.
BOOL zor_ep_parse_ldimem(FILE* file_hdl);
// "dump" address count file (address and count may be "@$" and a variable).
BOOL zor_ep_parse_dump(FILE* file_hdl);
// "fw" [a|o] file address count: target memory ("a": IMEM) into a file.
BOOL zor_ep_parse_fw(FILE* file_hdl);
// "dpimem" [a|o] file address count: IMEM into a file.
BOOL zor_ep_parse_fw_imem(FILE* file_hdl);

// Loads the open ELF file and closes it: every loadable section is written through the ELF
// reader's section writer, then the PC is set to the entry (with the Thumb bit of an M-profile
// core's xPSR). `name` names the file in messages (none: "the debug file"). 1 when loaded (also
// for a file that is no ELF image: nothing is written then); 0 when the image is damaged or a
// section write was refused, the PC is then left alone.
BOOL zor_ep_parse_load_elf(FILE* file_hdl, const char* name);

// Loads the raw image file at addr: `loc` 0 target memory, 1 IMEM. 1 when done, 0 when the file
// cannot be opened or is empty, or when the back-end refused a write.
BOOL zor_ep_parse_load_rut(const char* file_name, unsigned long long addr, int loc);

// What "l" makes of a file name on an 8051 slot, by its extension (the text from its first dot,
// at most four characters of it being looked at).
enum class zor_ep_8051_image {
    hex,         // ".hex"
    banked,      // ".H" and two hex digits: *bank gets their value
    omf,         // no extension: OMF-51
    use_load,    // ".bin" or another ".H.." form: a raw image, for "load"
    bad_format,  // anything else
};
zor_ep_8051_image zor_ep_parse_8051_image_kind(const char* name, unsigned int* bank);

#endif
