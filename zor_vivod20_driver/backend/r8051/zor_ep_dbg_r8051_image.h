// 8051 program images: the OMF-51 reader (raw records, content pieces with their segment's bank
// tag, modules and symbols of the debug items) and the Intel HEX reader, both into a list of
// merged blocks in ascending address order that the load commands write into code memory; the
// symbol lookups and the symbol listing over the modules.
#ifndef ZOR_EP_DBG_R8051_IMAGE_H
#define ZOR_EP_DBG_R8051_IMAGE_H

#include <ctime>

#include "zor_ep_8051_link.h"  // downloadList
#include "zor_ep_platform.h"

// One raw OMF-51 record: type, length field (content bytes with the checksum), checksum byte,
// the content.
struct omfcell {
    omfcell* next;
    omfcell* prev;
    unsigned int recLength;
    unsigned char recType;
    unsigned char checkSum;
    unsigned char* memContent;
};

// One piece of image data before merging (the bytes belong to its reader).
struct memList {
    memList* next;
    memList* prev;
    unsigned int clNum;
    unsigned int nMany;
    unsigned int nAdr;
    unsigned char* memContent;
};
using omf51cell_06 = memList;

struct omf51cell_symbol {
    omf51cell_symbol* next;
    omf51cell_symbol* prev;
    char symbolNames[256];
    unsigned int DefType;  // 0 local, 1 public
    int segID;
    int symInfo;  // usage: 0 code, 1 xdata, 2 data, 3 idata, 4 bit, 5 type definitions
    unsigned int symOffset;
    unsigned int lineNumber;
    int symByteLen;  // the type code
};

struct omf51cell_22 {
    omf51cell_22* next;
    omf51cell_22* prev;
    char moduleName[256];
    omf51cell_symbol* omf51cell_symbol_header;
};

// The lists of the loaded image.
extern omfcell* omfheader;
extern omf51cell_22* omf51cell_22_head;
extern downloadList* dheader;
extern char omfname_opened[256];
extern time_t lastModifiedTime;

// The readers. A file that cannot be opened gives -1 and changes no list.
// OMF-51 raw records: 0 read (or the same file unchanged: nothing read), -1, 1 not an 8051 slot.
int zor_ep_link_8051_mem_parse_omf51_all(downloadList** dl, omfcell** raw, omf51cell_22** mods,
                                         const char* name);
// Content and debug items: 0, -1 (not opened, or debug items faulty).
int zor_ep_link_8051_mem_parse_omf51_06_22(downloadList** dl, omfcell** raw, omf51cell_22** mods,
                                           const char* name);
// The modules of the raw records: 0, -2 on a faulty structure.
int zor_ep_link_8051_mem_parse_omf51_22(omf51cell_22** mods, omfcell* raw);
// Intel HEX: 0, -1 not opened, -3 a faulty record (its message printed; no list changed).
int zor_ep_link_8051_mem_parse_hex(downloadList** dl, const char* name);
// Each block into the file "_" + its address ("%06X") + ".bin": 0, -1 on a file error.
int zor_ep_link_8051_mem_hex2bin(downloadList* dl);

// The list family.
memList* zor_ep_link_8051_mem_create_nod_T(memList* head, const memList* tmpl);
downloadList* zor_ep_link_8051_mem_create_nod_T(downloadList* head, const downloadList* tmpl);
memList* zor_ep_link_8051_mem_sort_by_addr_T(memList* head);
// The sorted pieces as blocks appended to *dl: a piece that starts on or right after the last
// byte of the one before joins its block, at its own offset (a later piece wins).
void zor_ep_link_8051_mem_merge_by_addr_T(memList* pieces, downloadList** dl);
void zor_ep_link_8051_mem_delete_all_nod_T(memList** head, bool with_content);
void zor_ep_link_8051_mem_delete_all_nod_T(downloadList** head);
void zor_ep_link_8051_mem_delete_all_nod_T(omfcell** head);
void zor_ep_link_8051_omf51_22_delete_all_nod(omf51cell_22** head);
// The older members of the family: the same as their template twins; nothing calls them.
memList* zor_ep_link_8051_mem_create_nod(memList* head, const memList* tmpl);
downloadList* zor_ep_link_8051_downloadmem_create_nod(downloadList* head, const downloadList* tmpl);
memList* zor_ep_link_8051_mem_sort_by_addr(memList* head);
void zor_ep_link_8051_mem_merge_by_addr(memList* pieces, downloadList** dl);
void zor_ep_link_8051_mem_delete_all_nod(memList** head, bool with_content);
void zor_ep_link_8051_mem_show_by_order(const memList* head);
// Frees the image, raw record, module and breakpoint lists.
void zor_ep_link_8051_free_all(void);

// "file": the OMF-51 file read into lists of its own and compared with the target's code;
// when they match, its records and modules become the loaded ones. -1 not opened, 0 the code
// differs, 1 installed, 2 matched without debug information (each with its message).
int zor_ep_link_8051_file_omf51(const char* name);

// Symbols: 1 found, 0 not, -2 no debug information (with its message).
int zor_ep_omf51_get_var_addr(const char* name, unsigned int* addr, unsigned int* len);
int zor_ep_omf51_get_func_addr(const char* name, unsigned int* addr);
BOOL zor_ep_r8051_parse_omf51_list_symbols(void);

#endif
