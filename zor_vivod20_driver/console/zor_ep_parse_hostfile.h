// Host files of scripts: a file opened into a script variable, read into a variable, moved in,
// asked for its position and size, written from a variable and closed ("fopen", "fread",
// "fseek", "ftell", "fsize", "fwrite", "fclose"), the slot's current debug file ("fo") and
// the opening of an image for the loaders.
//
// Arguments are words of the command's own line: "$name" names the variable a command writes
// (created when missing), "@$name" an existing variable whose content it uses, a number is
// "0x" and hexadecimal digits or such a reference. A file variable holds its file until
// "fclose"; its value is a token that only the file table of this module turns into the open
// file, so a number written over it can never be taken for a file.
#ifndef ZOR_EP_PARSE_HOSTFILE_H
#define ZOR_EP_PARSE_HOSTFILE_H

#include <cstdio>

#include "zor_ep_platform.h"

// The bytes "fread" keeps at most: a variable's text less its terminating zero.
constexpr int ZOR_EP_FREAD_MAX = 127;

BOOL zor_ep_parse_fopen(FILE* file_hdl);
BOOL zor_ep_parse_fread(FILE* file_hdl);
BOOL zor_ep_parse_fseek(FILE* file_hdl);
BOOL zor_ep_parse_ftell(FILE* file_hdl);
BOOL zor_ep_parse_fsize(FILE* file_hdl);
BOOL zor_ep_parse_fwrite(FILE* file_hdl);
BOOL zor_ep_parse_fclose(FILE* file_hdl);
// "fo" and a file name: the slot's current debug file, opened for reading. Always 1.
BOOL zor_ep_parse_fo(FILE* file_hdl);

// Opens `name` for reading through the file search; none (with its message) when it fails.
FILE* zor_ep_parse_open_elf(const char* name);

#endif
