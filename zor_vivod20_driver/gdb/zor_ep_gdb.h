// GDB remote serial protocol server.
//
// Framing (zor_ep_gdb.cpp): packets between "$" and "#" checked against their two checksum
// digits, "+" and "-" acknowledgements, the interrupt byte 0x03, packets that arrive in
// several reads, the 120,000-byte limit, framed replies, and the "X" escape decoder.
// Framing never dispatches; the packet dispatcher and the stop poll are declared below it.
#ifndef ZOR_EP_GDB_H
#define ZOR_EP_GDB_H

#include "zor_ep_dbg.h"

// Framing limits (the dispatcher's buffer layout is in zor_ep_dbg.h).
constexpr int ZOR_EP_GDB_READ_BUF = 960000;   // one socket read, shared by all slots
constexpr int ZOR_EP_GDB_SPLIT_BUF = 240000;  // a slot's packet received in pieces
constexpr int ZOR_EP_GDB_FRAME_BUF = 480000;  // a framed reply
constexpr int ZOR_EP_GDB_REPLY_MAX = ZOR_EP_GDB_FRAME_BUF - 4;  // data bytes of one reply

// Results of zor_ep_gdb_get_packet other than a packet length.
constexpr int ZOR_EP_GDB_PKT_CLOSED = 0;     // peer closed the connection, or read failed
constexpr int ZOR_EP_GDB_PKT_FAILED = -1;    // checksum digit not hex, or ack not sent
constexpr int ZOR_EP_GDB_PKT_NONE = -2;      // nothing to serve now
constexpr int ZOR_EP_GDB_PKT_TOO_LONG = -3;  // more than ZOR_EP_GDB_PACKET_MAX data bytes
constexpr int ZOR_EP_GDB_PKT_EMPTY = -4;     // a good packet without data ("$#00")

// Delivers one byte of the shared read buffer as a signed value (0x80 and up negative).
// With `header` the buffer is first refilled (the owner slot's kept-over bytes, when it has
// any, else one socket read). 1 with the byte; 0 with *buf_char 0 at the end of the
// connection or on a read failure; 0 with *buf_char -2 when the buffer is used up.
// *buf_left (when given) receives the count of bytes still unread.
BOOL zor_ep_gdb_read_char(SOCKET sockfd, int* buf_char, BOOL header, int* buf_left);

// Reads one packet of the owner slot (config[acc_num]) into Buf, which holds at least
// ZOR_EP_GDB_PACKET_MAX + 1 bytes: n > 0 data bytes of a whole packet, terminated by a zero
// byte; 1 with Buf[0] 0x03 for an interrupt or "-" for a resend request; else one of
// ZOR_EP_GDB_PKT_* (ZOR_EP_GDB_PKT_EMPTY: a good packet without data, Buf holding the zero
// byte). A packet that arrives in pieces is kept here, in the slot's sep_packet fields, until
// its last piece comes (-2 until then), and then handed out whole like any other. A packet that
// is refused or lost (0, -1, -3, a bad checksum) ends the split and releases sep_packet_buffer.
// Only the framing changes the sep_packet fields, but for the defaults of a re-read
// configuration, which let the buffer go: zor_ep_gdb_drop_split comes first. `unused` is
// always 0.
//
// A good packet is acknowledged with "+" (not on 8051 slots; held back while
// zor_ep_gdb_defer_ack is on), a bad checksum with "-". A packet longer than
// ZOR_EP_GDB_PACKET_MAX prints one line, "packet too long :" and the limit.
// On GDB slots a "#" always ends the data, a "$" inside the data starts the packet again (what
// came before it is dropped), and the bytes after a complete packet (or after 0x03 or "-") are
// kept for the next call (zor_ep_gdb_has_pending). On 8051 slots a "#" ends the data only when
// exactly two bytes follow it in the read, a "$" is data, and a read is used up by one call:
// their binary records may hold both.
int zor_ep_gdb_get_packet(SOCKET sockfd, char* Buf, int unused);

// Frames "$", the Count data bytes, "#" and the two-digit sum and writes it in one socket write
// (no wait for "+"); a "+" held back for the same client goes in front of it in that write.
// 1 when all of it was written, -1 otherwise.
int zor_ep_gdb_put_packet(SOCKET sockfd, const char* buf, int Count);

// The acknowledgement held back: while `on`, the "+" of a good packet is kept instead of being
// written at once. A kept "+" leaves with the next frame written to its client, or alone
// through zor_ep_gdb_send_ack, or before the next packet read. The dispatcher holds it so that
// a packet answered at once costs one write for "+" and its reply.
void zor_ep_gdb_defer_ack(BOOL on);
// Writes a kept "+" now. 1 when it went out or none was kept, -1 when it could not be written.
int zor_ep_gdb_send_ack(void);

// Undoes the "}" escapes of an "X" request's data in place: the data_len decoded bytes from
// data_loc of rec_buf. Each escape pair becomes one byte, the bytes behind it move down by one
// and rec_len shrinks by one (data_len, the decoded count, stays). It never reads or writes at
// or past rec_len, so rec_len must be the length of the text in rec_buf. Other requests, and
// an "X" without data, are left alone. Returns 1.
BOOL zor_ep_gdb_x_binary_data_parser(gdb_cmd* gdb_dbg);

// Kept-over bytes: whether slot `slot` holds bytes of its client that a later packet read will
// serve without reading the socket (the service loop serves the slot again without waiting
// for the socket). When the client goes away, zor_ep_gdb_drop_pending drops them together with
// a packet the client sent in part.
BOOL zor_ep_gdb_has_pending(int slot);
// The wait for a GDB slot's next packet as one receive: reads what slot `slot`'s client sends
// within `ms` (through zor_ep_sock_recv_timed; the socket's receive time-out must be `ms`) and
// keeps it for the slot's next packet read, as kept-over bytes are kept. The result of that
// receive; nothing is kept unless it is above 0. Not for 8051 slots (a read is theirs whole).
int zor_ep_gdb_read_timed(int slot, SOCKET sockfd, long ms);
void zor_ep_gdb_drop_pending(int slot);

// The break-in test of a long operation that runs while the client waits for its reply (a PC
// sampling run): takes what slot `slot`'s client on `sockfd` has sent meanwhile, without
// waiting, and keeps it for the slot's next packet read. True when an interrupt byte 0x03 came
// outside a packet (it is taken out of the kept bytes) or when the client went away or its
// socket failed (the next packet read ends the connection). Not for 8051 slots.
BOOL zor_ep_gdb_take_break_in(int slot, SOCKET sockfd);

// Ends slot `slot`'s packet received in part and releases its buffer (the slot's record is
// about to be read again); kept-over bytes stay.
void zor_ep_gdb_drop_split(int slot);

// ---- packet dispatch and stop poll (zor_ep_gdb_cmd.cpp) ---------------------------------------
// Both work on the record of the slot that owns the probe (config[acc_num]); the service loop
// makes the slot the owner before it calls them.

// Serves one packet of the client on `sockfd`: reads it, answers "-" with the last reply again,
// writes out a pending download run before any packet other than "M"/"X", hands the packet by
// its first byte to the debug dispatch layer (or answers it at once in IDE test mode), and sends
// and remembers the reply. 1: the client stays; 0: drop the client (it closed, "k", "D", a reply
// that could not be sent, a handler that refused, a packet over 120,000 bytes after "E47");
// -1: the packet could not be read or a break-in failed (the client stays). `sec_time` is 0.
int zor_ep_gdb_parse_cmd(SOCKET sockfd, int sec_time);

// Called while the client is quiet: watches the probe's target-reset input, hands ARM, 8051 and
// RISC-V slots to their back-end's poll, and for a MIPS core that entered debug mode sends a
// GDB File-I/O request or the stop reply ("T02", "T05" or "T05watch:<addr>;" followed by the PC
// and the stack pointer). 0 normally (also after a stop reply); -1 the stop reply could not be
// sent (drop the client); -2 the target was reset from outside.
int zor_ep_gdb_poll(SOCKET sockfd);
// Whether the last packet served resumed the target (continue, step, a File-I/O reply), so
// that its stop is looked for soon; reading the answer clears it.
BOOL zor_ep_gdb_take_resumed(void);

// Whether probe generation `fpga_ver` has the target-reset input (register 19): 21-31, 48 and up.
BOOL zor_ep_gdb_rst_watch_gen(unsigned int fpga_ver);

// A reset seen on register 19 (its value `reg19`: bit 7 clear or bit 6 set): clears the
// latched bit 6 and says whether the reset line is still held low or the target was reset
// from outside.
void zor_ep_gdb_rst_report(unsigned char reg19);

// The MIPS back-end's services that the stop poll and the slot switch call: the classification
// of what came with a debug exception, and the TAP switch with PrAcc polling. The back-end
// installs them with its table; until then they do nothing and succeed.
struct zor_ep_gdb_mips_hooks {
    BOOL (*classify_stop)(void);
    BOOL (*tap_sel_poll_en)(int tap);
};
// Installs `hooks` (none: the ones that do nothing).
void zor_ep_gdb_set_mips_hooks(const zor_ep_gdb_mips_hooks* hooks);

#endif
