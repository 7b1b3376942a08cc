// Ethernet link to the probe: one TCP connection (made again by every bring-up), one packet per
// probe command (the command code, then its little-endian operands; one send each), a reply
// awaited for commands 4, 12, 20 and 26, blocks in pieces of at most 560 bytes.
//
// The probe's address is `zor_ep_probe_nic_addr` ("a.b.c.d" or "a.b.c.d:port"; without a port
// slot 0's `probe_port` applies). The link's state lives in slot 0's record. Replies are
// collected until the expected byte count has arrived, within a bounded wait.
#ifndef ZOR_EP_NIC_DRIVER_H
#define ZOR_EP_NIC_DRIVER_H

#include "zor_ep_pc_driver.h"

#define ZOR_EP_NIC_PACKET_MAX 2047     // one packet
#define ZOR_EP_NIC_OPERANDS_MAX 2046   // operand bytes of one packet
#define ZOR_EP_NIC_PIECE_MAX 560       // largest block per command 20 or 26
#define ZOR_EP_NIC_REPLY_WAIT_MS 2000  // bound of the wait for a reply

// Results of zor_ep_nic_get_packet besides a byte count.
#define ZOR_EP_NIC_EOF 0
#define ZOR_EP_NIC_FAIL (-1)
#define ZOR_EP_NIC_TIMEOUT (-2)

BOOL zor_ep_nic_init(void);
BOOL zor_ep_nic_wr_reg(unsigned int reg, unsigned int value);
unsigned char zor_ep_nic_rd_reg(unsigned int reg);
BOOL zor_ep_nic_wr_mem(spp_sec_tp* sec);
BOOL zor_ep_nic_combinationwrite(unsigned char code, spp_sec_tp* sec);
BOOL zor_ep_nic_combinationread(unsigned char code, spp_sec_tp* sec);
BOOL zor_ep_nic_combinationwrite2(unsigned char code, unsigned int addr1, unsigned int value1,
                                  unsigned int addr2, unsigned int value2);
BOOL zor_ep_nic_combinationwriteall(zor_ep_pc_dr_tp* batch);
unsigned char zor_ep_nic_combinationwrite0(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch,
                                           unsigned int reg);
BOOL zor_ep_nic_wr_link_data(spp_sec_tp* sec, unsigned int addr, unsigned int value);

// Builds one packet from the code and len operand bytes, sends it, collects the reply where
// the command has one and copies it over the start of the operand buffer (which must hold the
// reply: 4 bytes for 4, 1 for 12, the byte count for 26). Returns 1 when done, 0 when the
// operands are too long (nothing sent). A reply to 4, 12 or 20 (the block write's
// acknowledgement) that has not come whole within the reply wait means the probe is lost:
// "Ethernet probe lost: ..." says what is missing and the program ends (0 is returned only with
// ERROR_NO_EXIT); a short reply to 26 prints "error in read nic!" and ends it too.
BOOL zor_ep_nic_frame_op(unsigned char code, unsigned char* operands, int len);
// Sends one packet whole; a short send ends the program.
BOOL zor_ep_nic_put_packet(const unsigned char* packet, int len);
// Receives up to `want` bytes of a reply (at most 2048), waiting at most the reply bound for
// the first of them and collecting until `want` have arrived. Returns the count, or
// ZOR_EP_NIC_EOF / ZOR_EP_NIC_FAIL / ZOR_EP_NIC_TIMEOUT when nothing was received.
int zor_ep_nic_get_packet(unsigned char* buf, int want);
// One connection attempt to the probe; 1 when connected.
BOOL zor_ep_nic_connect(void);
// Closes the link's connection when it has one (slot 0's probeSocket becomes INVALID_SOCKET);
// safe to call at any time. zor_ep_nic_init calls it first, so a second bring-up reconnects.
void zor_ep_nic_close(void);
// The probe's address "a.b.c.d" or "a.b.c.d:port" (port 1 to 65535; `default_port` without
// one) into *addr. FALSE, with *addr untouched, for anything else: a missing or empty part,
// a part above 255, a port out of range, text after the address or the port.
BOOL zor_ep_nic_parse_probe_addr(const char* text, int default_port, struct sockaddr_in* addr);

// The link's table for the dispatcher.
extern const zor_ep_link_ops zor_ep_nic_link_ops;

// The link's self-test (the probe layer's zor_ep_nic_mem_test), run by the table's mem_test
// entry. The probe layer installs it before it starts a self-test; until then the entry
// reports failure.
void zor_ep_nic_set_mem_test(BOOL (*mem_test)(void));

#endif
