// Globals and the shared utilities of the driver: output and log rule, hex and register
// conversions, byte swaps, the character-level readers of configuration and script files,
// the value readers, the shared lists, and the process services (guarded allocation, the
// orderly end of the program, the file search, sleeping, socket reads and writes).
#ifndef ZOR_EP_GLOBAL_H
#define ZOR_EP_GLOBAL_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "zor_ep_conf.h"

// ---- output rule ----------------------------------------------------------------------------
// Every driver message goes out through zor_ep_glb_outf: standard output and, when slot `slot`
// logs (`wr_dbg2file` with its log file open), that slot's log file, each side flushed at once.
// Each side has its own rule: left out, the text as it stands, the text and a line end, or the
// text with a line end unless it ends with one. ZOR_EP_OUT_HELD added to a rule leaves the
// side unflushed (it goes out with the next flush). ZOR_EP_OUT_QUIET added to the console's
// rule holds the text back further, outside standard output's buffer, so that the flush a GDB
// reply makes of what its request printed does not write it: it goes into the buffer ahead of
// the next console text, and out with zor_ep_glb_flush_console or at the end of the program.
// A slot outside 0 to 3 stands for slot 0.
enum zor_ep_out : unsigned {
    ZOR_EP_OUT_NONE = 0,
    ZOR_EP_OUT_ASIS = 1,
    ZOR_EP_OUT_LINE = 2,
    ZOR_EP_OUT_ENDED = 3,
    ZOR_EP_OUT_RULE = 3,  // mask of the rule
    ZOR_EP_OUT_HELD = 4,
    ZOR_EP_OUT_QUIET = 8,
};
constexpr zor_ep_out operator|(zor_ep_out a, zor_ep_out b)
{
    return static_cast<zor_ep_out>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
void zor_ep_glb_outf(int slot, zor_ep_out console, zor_ep_out log, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
void zor_ep_glb_voutf(int slot, zor_ep_out console, zor_ep_out log, const char* fmt, va_list ap)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 0)))
#endif
    ;
// Writes out the console: the quiet text held back, then standard output's buffer.
void zor_ep_glb_flush_console(void);
// The slot messages go to when none is named: the current slot (`acc_num`; slot 0 when stray).
int zor_ep_glb_cur_slot(void);

// A message of slot `slot` on both sides, each with a line end unless the text ends with one.
void zor_ep_glb_say(int slot, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// The shorthands, all for the current slot:
void zor_ep_glb_puts(const char* text);  // both sides, line end added
void zor_ep_glb_log(const char* text);   // the log alone, line end added
// A console line (line end added) whose log text differs: `log` is written as it stands.
void zor_ep_glb_puts2(const char* out, const char* log);
// A message printed (and logged) when `show` is set, else only logged when the slot logs.
void zor_ep_glb_show(BOOL show, const char* text);
// The console text as it stands; the log gets a line end unless the text ends with one.
void zor_ep_glb_printf(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// ---- conversions (pure) ---------------------------------------------------------------------
// The one hex-digit decoder of the driver: '0'-'9', 'a'-'f' and 'A'-'F' give 0-15, anything
// else (also a negative value, a byte from 0x80 up held in a signed char) ZOR_EP_NOT_HEX.
constexpr int ZOR_EP_NOT_HEX = 255;
int zor_ep_from_hex(int ch);
inline bool zor_ep_is_hex(int ch)
{
    return zor_ep_from_hex(ch) != ZOR_EP_NOT_HEX;
}
char zor_ep_to_hex(int value);                           // 0-15 to '0'-'9', 'a'-'f'
void zor_ep_reg2buf(unsigned int value, char* buf);      // 8 digits, MSB first, no NUL
void zor_ep_reg2buf_lit(unsigned int value, char* buf);  // 8 digits, LSB first, no NUL
void zor_ep_char2ascii(const unsigned char* bytes, char* out, BOOL order);
unsigned int zor_ep_buf2reg(const char* text);
unsigned int zor_ep_glb_char2uint(const unsigned char* bytes);
unsigned int zor_ep_glb_char2uint_zebu(const unsigned char* bytes);
void zor_ep_glb_uint2char(unsigned int value, unsigned char* bytes);  // LSB first
unsigned int zor_ep_big2little(unsigned int value);
unsigned long long zor_ep_big2little_dword(unsigned long long value);
int zor_ep_glb_conv2dec(const char* text, int type);
void zor_ep_glb_conv2str(unsigned int value, char* buf, int type);
unsigned int zor_ep_get_str_int(const char* text, int form, int length);
BOOL zor_ep_glb_insert_bytes(unsigned int old_word, unsigned int* new_word, int start, int size,
                             BOOL order);
void buf_set_u32(unsigned char* buf, unsigned int first, unsigned int num, unsigned int value);
int zor_ep_glb_int_check(unsigned int code, unsigned int mask, int width);
BOOL zor_ep_glb_get_char_loc(const char* text, char ch, int limit, int* pos);
BOOL zor_ep_find_sub_string(const char* text, const char* word, int text_len, int word_len);

// ---- character-level readers ----------------------------------------------------------------
// Each reads a stream one byte at a time and may step back one character for the next reader.
// `size` is the caller's buffer size: at most size-1 characters are stored (size-1 and the NUL
// where the reader writes one); the rest of an over-long token or line is skipped.
// Token readers also stop at 127 characters. Every reader leaves a NUL after the returned
// length inside the buffer, also those whose callers end the text themselves.
int zor_ep_rd_str(FILE* fp, char* buf, size_t size);
int zor_ep_rd_str_2lineend(FILE* fp, char* buf, size_t size);
int zor_ep_rd_str_file(FILE* fp, char* buf, size_t size);
int zor_ep_rd_all_str_file(FILE* fp, char* buf, size_t size);
int zor_ep_rd_str_no_backslash(FILE* fp, char* buf, size_t size);
int zor_ep_rd_symbol(FILE* fp, char* buf, size_t size);
int zor_ep_rd_data(FILE* fp, char* buf, size_t size);
int zor_ep_get_one_line(FILE* fp, char* buf, size_t size);
int zor_ep_get_optional_str(FILE* fp, char* buf, size_t size);
int zor_ep_go_comment_end(FILE* fp);
BOOL zor_ep_glb_go_line_end(FILE* fp);
BOOL zor_ep_glb_blank2end(FILE* fp);
BOOL zor_ep_locate_to_expr(FILE* fp);

// ---- value readers --------------------------------------------------------------------------
BOOL zor_ep_get_conf(FILE* fp);                              // "YES" in any case
unsigned long long zor_ep_get_conf_int(FILE* fp, int form);  // 0 decimal, 1 hex
unsigned long long zor_ep_get_conf_int(FILE* fp, unsigned int form);
// "0x", "0n", "0o" prefixes; at a character that is no digit the stream is left at it.
unsigned int zor_ep_get_conf_auto_int(FILE* fp);
unsigned long long zor_ep_get_conf_auto_int(FILE* fp, int unused);
BOOL zor_ep_get_addr_range(FILE* fp, unsigned int* start, unsigned int* end);
long zor_ep_glb_get_filelength(FILE* fp);

// ---- process services -----------------------------------------------------------------------
// Allocates count x size bytes (refusing a product that overflows); on failure prints
// "malloc failed,press any key to exit!" and ends the program. Returns none only when the
// exit returned (ERROR_NO_EXIT).
void* zor_ep_glb_malloc(size_t count, size_t size);

// Exit statuses of the process: 0 only for a normal end (the console's exit command), and one
// status for every fatal error, whatever the fatal path (no probe, no TAP, a failed bring-up,
// a probe lost mid-session, a port that cannot be bound, an Ethernet probe that cannot be
// reached). README.md lists them.
constexpr int ZOR_EP_EXIT_OK = 0;
constexpr int ZOR_EP_EXIT_FATAL = 1;

// Ends the program after a fatal error, with the status ZOR_EP_EXIT_FATAL. `code` is the
// caller's code: -1 ends without waiting for a key; any other code first prints "Press any key
// to exit the program..." and waits for one unless the current slot sets QUIT_DEAD_AUTO. With
// the current slot's ERROR_NO_EXIT set it returns FALSE at once and the caller must go on by
// itself.
[[nodiscard]] BOOL zor_ep_glb_exit(int code);

// The end itself, also where ERROR_NO_EXIT cannot keep the program alive (nothing is left to
// serve): closes the listening sockets, waits for a key when `wait_key` is set and the current
// slot does not set QUIT_DEAD_AUTO, closes the CH341 device of a CH341 slot, and exits with
// `status`.
[[noreturn]] void zor_ep_glb_end(BOOL wait_key, int status);

// The CH341 device's close that zor_ep_glb_exit runs on a CH341 slot before the process ends.
// The USB link installs it when it opens the device (nullptr: nothing to close).
void zor_ep_glb_set_usb_close(void (*close_fn)(void));

FILE* zor_ep_glb_fopen(const char* name, const char* mode, BOOL quiet);
FILE* zor_ep_glb_get_exe_path(char* name_buf, size_t size, const char* name, const char* mode,
                              BOOL quiet);
void zor_ep_glb_getcurrentpath(char* name_buf, size_t size, const char* name);
void zor_ep_glb_sleep(unsigned int ms);
int zor_ep_glb_read(SOCKET s, char* buf, int size);
int zor_ep_glb_send(SOCKET s, const char* buf, int count);

// ---- shared lists ---------------------------------------------------------------------------
ZOR_BP_LINK* zor_ep_link_create(ZOR_BP_LINK** list);
ZOR_BP_LINK* zor_ep_link_lookup(ZOR_BP_LINK* first, unsigned int addr_lo, int len,
                                unsigned int addr_hi);
ZOR_BP_LINK* zor_ep_link_del(ZOR_BP_LINK** list, ZOR_BP_LINK** node);
ZOR_ADDR_LINK* zor_ep_addrlink_create(ZOR_ADDR_LINK** list);
ZOR_ADDR_LINK* zor_ep_addrlink_del(ZOR_ADDR_LINK** list, ZOR_ADDR_LINK** node);
zor_ep_perl_var* zor_ep_perl_link_malloc(void);
zor_ep_perl_var* zor_ep_perl_link_create(zor_ep_perl_var** list);
BOOL zor_ep_perl_link_add(zor_ep_perl_var** list, zor_ep_perl_var* node);
zor_ep_perl_var* zor_ep_perl_link_pop(zor_ep_perl_var** list);
zor_ep_perl_var* zor_ep_perl_link_get(zor_ep_perl_var* first);
zor_ep_perl_var* zor_ep_perl_link_get_num(zor_ep_perl_var* first, int n);
BOOL zor_ep_perl_link_rm_num(zor_ep_perl_var** list, int n);
zor_ep_perl_var* zor_ep_perl_link_lookup(zor_ep_perl_var* first, const char* name);
BOOL zor_ep_glb_perl_del_link(zor_ep_perl_var** list);
zor_ep_perl_var* zor_ep_perl_para_link_create(zor_ep_perl_var** list, int depth);
// Adds `node` as the next parameter of frame `depth`. The frames own the node afterwards: it is
// linked, or, when it starts a new frame, its texts are copied and the node released.
BOOL zor_ep_perl_para_link_add(zor_ep_perl_var** list, zor_ep_perl_var* node, int depth);
zor_ep_perl_var* zor_ep_perl_para_link_lookup(zor_ep_perl_var* first, int depth, const char* name);

#endif
