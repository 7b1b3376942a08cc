// CH341 USB link to the probe: the bridge's parallel-mode packets.
#include "zor_ep_usb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zor_ep_global.h"
#include "zor_ep_probe_map.h"

namespace {

constexpr unsigned char kCmdPacket = 0xA7;
constexpr unsigned char kDataPacket = 0xA6;
constexpr unsigned char kReadReq = 0xAC;
constexpr int kSlot = 32;           // packet alignment inside a write
constexpr int kPayload = 31;        // payload bytes of a full data packet
constexpr int kReadReqMax = 32;     // bytes per read request
constexpr int kReadPortion = 4096;  // bytes per read portion

bool usb_open = false;
// The open device. `usb_id` keeps the probe number, so that a bring-up that runs again (after a
// target reset) opens the same probe.
int usb_handle = -1;
const zor_ep_usb_dev_ops* dev_override = nullptr;

// ---- the transfer buffer ------------------------------------------------------------------

// One device write under construction.
struct UsbBuf {
    unsigned char b[ZOR_EP_USB_BUF_SIZE];
    int len = 0;

    // A packet that follows a short one starts on the next 32-byte boundary.
    void align()
    {
        while (len % kSlot != 0) b[len++] = 0;
    }
    void cmd(unsigned char code)
    {
        align();
        b[len++] = kCmdPacket;
        std::memset(b + len, 0, 30);
        len += 30;
        b[len++] = code;
    }
    // The payload as data packets of 0xA6 and up to 31 bytes.
    void data(const unsigned char* p, int n)
    {
        do {
            align();
            int k = n < kPayload ? n : kPayload;
            b[len++] = kDataPacket;
            std::memcpy(b + len, p, (size_t)k);
            len += k;
            p += k;
            n -= k;
        } while (n > 0);
    }
    // The read requests of n bytes (at most one portion): 32 bytes each and one for the
    // remainder, each in its own 32-byte slot.
    void reqs(int n)
    {
        for (int off = 0; off < n; off += kReadReqMax) {
            align();
            b[len++] = kReadReq;
            b[len++] = (unsigned char)(n - off < kReadReqMax ? n - off : kReadReqMax);
        }
    }
    // Whether the requests of n bytes still fit behind what the write holds.
    bool reqs_fit(int n) const
    {
        const int at = (len + kSlot - 1) / kSlot * kSlot;
        return at + (n + kReadReqMax - 1) / kReadReqMax * kSlot - (kSlot - 2) <=
               ZOR_EP_USB_BUF_SIZE;
    }
};

// Command 20 of n bytes of words at addr: command packet, first data packet (address, byte
// count, the first 25 bytes), further data packets.
void build_block(UsbBuf& buf, unsigned int addr, const unsigned int* words, int nbytes)
{
    unsigned char payload[6 + ZOR_EP_USB_PIECE_MAX];
    zor_ep_glb_uint2char(addr, payload);
    payload[4] = (unsigned char)nbytes;
    payload[5] = (unsigned char)(nbytes >> 8);
    for (int i = 0; i < nbytes / 4; ++i) zor_ep_glb_uint2char(words[i], payload + 6 + 4 * i);
    buf.cmd(ZOR_EP_CMD_BLOCK_WR);
    buf.data(payload, 6 + nbytes);
}

void build_reg_wr(UsbBuf& buf, unsigned int reg, unsigned int value)
{
    unsigned char p[2] = {(unsigned char)reg, (unsigned char)value};
    buf.cmd(ZOR_EP_CMD_REG_WR);
    buf.data(p, 2);
}

void build_word_wr(UsbBuf& buf, unsigned int addr, unsigned int value)
{
    unsigned char p[8];
    zor_ep_glb_uint2char(addr, p);
    zor_ep_glb_uint2char(value, p + 4);
    buf.cmd(ZOR_EP_CMD_WORD_WR);
    buf.data(p, 8);
}

void build_reg_rd(UsbBuf& buf, unsigned int reg)
{
    unsigned char p[1] = {(unsigned char)reg};
    buf.cmd(ZOR_EP_CMD_REG_RD);
    buf.data(p, 1);
}

void build_burst_rd(UsbBuf& buf, unsigned int first, unsigned int count)
{
    unsigned char p[6] = {(unsigned char)first, 0, 0, 0, (unsigned char)count, 0};
    buf.cmd(ZOR_EP_CMD_REG_BURST_RD);
    buf.data(p, 6);
}

const zor_ep_usb_dev_ops* dev(void)
{
    return dev_override != nullptr ? dev_override : &zor_ep_ch341_dev;
}

// ---- transfers with the link's failure rule -----------------------------------------------

// Ends the program after a short device write.
BOOL device_write(const unsigned char* b, int len)
{
    if (len == 0) return 1;
    int n = dev()->write(usb_handle, b, len);
    if (n == len) return 1;
    zor_ep_glb_puts("Error 5: USB write count error!");
    zor_ep_glb_printf("%d bytes should be wrote, but only %d success.\n", len, n < 0 ? 0 : n);
    (void)zor_ep_glb_exit(0);
    return 0;
}

// A read that came short: the message (the single-byte form unless `block`), then the end of
// the program.
BOOL read_count_error(int n, int got, bool block)
{
    zor_ep_glb_puts("Error 5: USB read count error!");
    if (block)
        zor_ep_glb_printf("%d bytes should be read, but only %d success.\n", n, got);
    else
        zor_ep_glb_printf("1 byte should be read, but only %d success.\n", got);
    (void)zor_ep_glb_exit(0);
    return 0;
}

#if ZOR_EP_CH341_STREAMED_READS
// The built-in device of this build takes the link's packets as one byte stream: what needs no
// reply is held and goes out in the device write of the next read (with its read requests),
// when the held write would pass 4096 bytes, before any pause or wait of the driver and before
// any send on a socket, and when the device closes. The probe sees the same packets in the
// same order; only their grouping into device writes differs. The lock keeps the held packets
// of one thread's transfer together when another thread (the 8051 watcher) uses the link.
std::recursive_mutex held_mu;
UsbBuf held;

// A block read started ahead (zor_ep_usb_rd_ahead): its command and requests wait in the held
// write, which every packet joins until it goes out; its words are collected right after.
struct Ahead {
    spp_sec_tp sec{};
    int n = 0;  // bytes asked for; 0: none pending
} ahead;

BOOL collect_ahead()
{
    if (ahead.n == 0) return 1;
    static unsigned char bytes[ZOR_EP_USB_PIECE_MAX];
    const int n = ahead.n;
    ahead.n = 0;
    const int got = dev()->collect(usb_handle, bytes, n);
    if (got != n) return read_count_error(n, got > 0 ? got : 0, true);
    for (int i = 0; i < n / 4; ++i) ahead.sec.addr_src[i] = zor_ep_glb_char2uint(bytes + 4 * i);
    return 1;
}

// Held for a MIPS slot only: the ARM models of the simulated probe answer in the time their
// transfers take in separate device writes (an ARM halt read straight behind its request, in the
// same write, finds the core not yet halted).
bool holding()
{
    return dev()->collect != nullptr && usb_open && zor_ep_cur().is_mips;
}

// Writes the held packets out (none held: nothing), then collects a read started ahead. They
// are let go of first, so that the end of the program after a failed write finds none left to
// write and no read to collect.
BOOL flush_held()
{
    const int n = held.len;
    held.len = 0;
    if (!device_write(held.b, n)) {
        ahead.n = 0;
        return 0;
    }
    return collect_ahead();
}

// Holds the packets of buf behind the held ones, writing those out first when both would pass
// one device write.
BOOL hold(const UsbBuf& buf)
{
    if (buf.len == 0) return 1;
    const int at = (held.len + kSlot - 1) / kSlot * kSlot;
    if (held.len > 0 && at + buf.len > ZOR_EP_USB_BUF_SIZE) {
        if (!flush_held()) return 0;
    }
    held.align();
    std::memcpy(held.b + held.len, buf.b, (size_t)buf.len);
    held.len += buf.len;
    return 1;
}

void flush_before_wait(void)
{
    std::lock_guard<std::recursive_mutex> lock(held_mu);
    (void)flush_held();
}
#endif

// Sends the packets of buf: held for the next device write where the device takes one byte
// stream and the slot holds or a read waits ahead, else in a device write of their own.
BOOL write_buf(const UsbBuf& buf)
{
#if ZOR_EP_CH341_STREAMED_READS
    std::lock_guard<std::recursive_mutex> lock(held_mu);
    if (holding()) return hold(buf);
    if (ahead.n > 0) {
        // Behind a read started ahead; when holding it sent that read on the way, buf follows.
        if (!hold(buf)) return 0;
        return ahead.n > 0 ? 1 : flush_held();
    }
    if (!flush_held()) return 0;  // what a slot held goes first
#endif
    return device_write(buf.b, buf.len);
}

// One command-20 block in a device write of its own.
BOOL send_block(const spp_sec_tp& piece)
{
    UsbBuf buf;
    build_block(buf, piece.probe_addr, piece.addr_src, (int)piece.size * 4);
    return write_buf(buf);
}

// Reads n bytes as read requests of 32 bytes and one for the remainder, in portions of at
// most 4096 bytes. Returns the bytes received (stops at the first short request).
int read_data(unsigned char* dst, int n)
{
    int total = 0;
    while (total < n) {
        int portion = n - total < kReadPortion ? n - total : kReadPortion;
        for (int off = 0; off < portion;) {
            int k = portion - off < kReadReqMax ? portion - off : kReadReqMax;
            int got = dev()->read_req(usb_handle, dst + total + off, k);
            if (got > 0) off += got;
            if (got != k) return total + off;
        }
        total += portion;
    }
    return total;
}

// Writes the packets in buf and reads n bytes after them. Where the requests go in the byte
// stream, those of the first portion share the device write of the held packets and buf when
// they fit and every further portion's requests go in one write of their own; otherwise buf
// goes out alone and read_data asks for the bytes. Returns the bytes received (0 after a
// failed write).
int write_read(UsbBuf& buf, unsigned char* dst, int n)
{
#if ZOR_EP_CH341_STREAMED_READS
    // A device that collects takes the link's own requests; any other sends its own.
    std::lock_guard<std::recursive_mutex> lock(held_mu);
    if (dev()->collect != nullptr && usb_open && n > 0) {
        if (!(holding() || ahead.n > 0 ? hold(buf) : flush_held() && hold(buf))) return 0;
        int total = 0;
        while (total < n) {
            const int portion = n - total < kReadPortion ? n - total : kReadPortion;
            if (!held.reqs_fit(portion) && !flush_held()) return total;
            held.reqs(portion);
            if (!flush_held()) return total;
            int got = dev()->collect(usb_handle, dst + total, portion);
            if (got != portion) return total + (got > 0 ? got : 0);
            total += portion;
        }
        return total;
    }
#endif
    if (!write_buf(buf)) return 0;
    return read_data(dst, n);
}

// Writes buf and reads n bytes after it; a short read prints the message (the single-byte form
// unless `block`) and ends the program.
BOOL read_checked(UsbBuf& buf, unsigned char* dst, int n, bool block)
{
    int got = write_read(buf, dst, n);
    if (got == n) return 1;
    return read_count_error(n, got, block);
}

// Command 26 of nbytes at addr (the bytes follow its read requests).
void build_block_rd(UsbBuf& buf, unsigned int addr, int nbytes)
{
    unsigned char p[6];
    zor_ep_glb_uint2char(addr, p);
    p[4] = (unsigned char)nbytes;
    p[5] = (unsigned char)(nbytes >> 8);
    buf.cmd(ZOR_EP_CMD_BLOCK_RD);
    buf.data(p, 6);
}

// A batch larger than the transfer buffer holds is refused.
BOOL batch_fits(const zor_ep_pc_dr_tp* batch, unsigned int limit)
{
    if (batch->size <= limit) return 1;
    zor_ep_glb_printf("USB probe batch of %u entries is larger than %u entries!\n", batch->size,
                      limit);
    (void)zor_ep_glb_exit(0);
    return 0;
}

// Steps 1 to 3 of a select: the section as command-20 pieces (at least one, possibly empty),
// then a register write per batch entry. Leaves the unsent part in buf.
BOOL build_select(UsbBuf& buf, spp_sec_tp* sec, zor_ep_pc_dr_tp* batch)
{
    if (!batch_fits(batch, ZOR_EP_USB_SEL_BATCH_MAX)) return 0;
    int limit = (3840 - 64 * (int)batch->size) & ~3;
    spp_sec_tp rest = *sec;
    if (limit <= 0 && rest.size > 0) {
        // No room for a block next to a full batch.
        zor_ep_glb_printf("USB probe batch of %u entries leaves no room for the block!\n",
                          batch->size);
        (void)zor_ep_glb_exit(0);
        return 0;
    }
    // What does not fit beside the batch goes ahead in writes of its own: full pieces, then
    // pieces of the room the batch leaves, until at most that room remains.
    if (limit > 0) {
        if (!zor_ep_pc_dr_pieces(rest, ZOR_EP_USB_PIECE_MAX, ZOR_EP_USB_PIECE_MAX - 1, send_block))
            return 0;
        if (!zor_ep_pc_dr_pieces(rest, (unsigned int)limit, (unsigned int)limit, send_block))
            return 0;
    }
    buf.len = 0;
    build_block(buf, rest.probe_addr, rest.addr_src, (int)rest.size * 4);
    if (buf.len % kSlot != 0) {
        if (!write_buf(buf)) return 0;
        buf.len = 0;
    }
    for (unsigned int i = 0; i < batch->size; ++i)
        build_reg_wr(buf, batch->addr[i] & 0xFF, batch->data[i] & 0xFF);
    return 1;
}

BOOL usb_init_entry(void)
{
    return zor_ep_usb_init();
}
BOOL usb_block_write(spp_sec_tp* sec)
{
    return CH341EPPCombinationWrite(ZOR_EP_CMD_BLOCK_WR, sec);
}
BOOL usb_block_read(spp_sec_tp* sec)
{
    return CH341EPPCombinationRead(ZOR_EP_CMD_BLOCK_RD, sec);
}
BOOL usb_mem_wr_2(unsigned int a1, unsigned int v1, unsigned int a2, unsigned int v2)
{
    return CH341EPPCombinationWrite2(ZOR_EP_CMD_BLOCK_WR, a1, v1, a2, v2);
}

}  // namespace

const zor_ep_usb_dev_ops* zor_ep_usb_set_dev_override(const zor_ep_usb_dev_ops* ops)
{
    const zor_ep_usb_dev_ops* before = dev();
    dev_override = ops;
    return before;
}

int zor_ep_usb_dev_name(int probe, char* name, int size)
{
    const char* prefix = std::getenv("ZOR_CH341_DEVICE");
    if (prefix == nullptr || prefix[0] == '\0') prefix = "/dev/ch341_p";
    int n = std::snprintf(name, (size_t)size, "%s%x", prefix, (unsigned int)probe);
    if (n < 0) return 0;
    return n < size ? n : size - 1;
}

BOOL zor_ep_usb_init(void)
{
    // A bring-up that runs again lets go of the device it opened before.
    zor_ep_usb_close();
    char name[ZOR_EP_NAME_MAX + 16];
    zor_ep_usb_dev_name(usb_id, name, (int)sizeof name);
    int handle = dev()->open(name, usb_id);
    if (handle >= 0) {
        usb_handle = handle;
        usb_open = true;
        zor_ep_glb_set_usb_close(zor_ep_usb_close);
#if ZOR_EP_CH341_STREAMED_READS
        zor_ep_plat_set_before_wait(flush_before_wait);
#endif
        return 1;
    }
    zor_ep_glb_puts("Error 0 : No usb probe found !");
    zor_ep_glb_puts(
        "Please check if the usb driver installed properly or probe connected on usb!!!");
    zor_ep_glb_puts2(
        "Please check if the usb ID is correct (USB_ID should not be great than 0 if "
        "only 1 probe connected) !!!",
        "Please check if the usb ID is correct !!!\n");
    zor_ep_glb_puts("Please re-plug the USB cable or press the reset button !!");
    zor_ep_glb_puts("Please re-plug USB cable before you restart the driver!!!");
    (void)zor_ep_glb_exit(0);
    return 0;
}

BOOL zor_ep_usb_wr_reg(unsigned int reg, unsigned int value)
{
    UsbBuf buf;
    build_reg_wr(buf, reg, value);
    return write_buf(buf);
}

unsigned char zor_ep_usb_rd_reg(unsigned int reg)
{
    UsbBuf buf;
    build_reg_rd(buf, reg);
    unsigned char v = 0;
    if (!read_checked(buf, &v, 1, false)) return 0;
    return v;
}

BOOL zor_ep_usb_reg_burst_read(unsigned int first, unsigned char* out, unsigned int count)
{
    UsbBuf buf;
    build_burst_rd(buf, first, count);
    return read_checked(buf, out, (int)count, false);
}

BOOL CH341EPPCombinationWrite(unsigned char code, spp_sec_tp* sec)
{
    (void)code;  // always a block write
    spp_sec_tp rest = *sec;
    return zor_ep_pc_dr_pieces(rest, ZOR_EP_USB_PIECE_MAX, 0, send_block);
}

BOOL CH341EPPCombinationRead(unsigned char code, spp_sec_tp* sec)
{
    (void)code;  // always a block read
    static unsigned char bytes[ZOR_EP_USB_PIECE_MAX];
    spp_sec_tp rest = *sec;
    return zor_ep_pc_dr_pieces(rest, ZOR_EP_USB_PIECE_MAX, 0, [](const spp_sec_tp& s) {
        const int piece = (int)s.size * 4;
        UsbBuf buf;
        build_block_rd(buf, s.probe_addr, piece);
        if (!read_checked(buf, bytes, piece, true)) return (BOOL)0;
        for (int i = 0; i < piece / 4; ++i) s.addr_src[i] = zor_ep_glb_char2uint(bytes + 4 * i);
        return (BOOL)1;
    });
}

BOOL zor_ep_usb_wr_mem(spp_sec_tp* sec)
{
    if (!sec->write) return CH341EPPCombinationRead(ZOR_EP_CMD_BLOCK_RD, sec);
    for (unsigned int i = 0; i < sec->size; ++i) {
        if (dev()->busy_wait != nullptr && !dev()->busy_wait(usb_handle)) {
            zor_ep_glb_puts("Found Probe busy when write data to memory !");
            zor_ep_glb_puts("please check the connection of USB cable !!!");
            zor_ep_glb_puts("please check the power of probe!!!");
            zor_ep_glb_puts("please re-plug the USB cable if probe is powered on!!!");
            (void)zor_ep_glb_exit(0);
            return 0;
        }
        UsbBuf buf;
        build_word_wr(buf, sec->probe_addr + 4 * i, sec->addr_src[i]);
        if (!write_buf(buf)) return 0;
    }
    return 1;
}

BOOL CH341EPPCombinationWrite2(unsigned char code, unsigned int addr1, unsigned int value1,
                               unsigned int addr2, unsigned int value2)
{
    (void)code;  // always two 4-byte blocks
    UsbBuf buf;
    build_block(buf, addr1, &value1, 4);
    build_block(buf, addr2, &value2, 4);
    return write_buf(buf);
}

namespace {

// One packet pair per batch entry, 64 bytes each.
void build_batch(UsbBuf& buf, const zor_ep_pc_dr_tp* batch)
{
    for (unsigned int i = 0; i < batch->size; ++i) {
        if (batch->data_reg)
            build_word_wr(buf, batch->addr[i], batch->data[i]);
        else
            build_reg_wr(buf, batch->addr[i] & 0xFF, batch->data[i] & 0xFF);
        buf.align();
    }
}

}  // namespace

BOOL CH341EPPCombinationWriteAll(zor_ep_pc_dr_tp* batch)
{
    if (!batch_fits(batch, ZOR_EP_USB_BATCH_MAX)) return 0;
    UsbBuf buf;
    build_batch(buf, batch);
    return write_buf(buf);
}

BOOL zor_ep_usb_rd_ahead(zor_ep_pc_dr_tp* first, spp_sec_tp* sec)
{
    if (first != nullptr && !batch_fits(first, ZOR_EP_USB_BATCH_MAX)) return 0;
#if ZOR_EP_CH341_STREAMED_READS
    std::lock_guard<std::recursive_mutex> lock(held_mu);
    const int n = (int)sec->size * 4;
    if (dev()->collect != nullptr && usb_open && n > 0 && n <= ZOR_EP_USB_PIECE_MAX) {
        if (ahead.n > 0 && !flush_held()) return 0;  // one read ahead at a time
        UsbBuf buf;
        if (first != nullptr) build_batch(buf, first);
        build_block_rd(buf, sec->probe_addr, n);
        if (!hold(buf)) return 0;
        if (!held.reqs_fit(n) && !flush_held()) return 0;
        held.reqs(n);
        ahead.sec = *sec;
        ahead.n = n;
        return 1;
    }
#endif
    if (first != nullptr && !CH341EPPCombinationWriteAll(first)) return 0;
    return CH341EPPCombinationRead(ZOR_EP_CMD_BLOCK_RD, sec);
}

BOOL zor_ep_usb_rd_ahead_done(void)
{
#if ZOR_EP_CH341_STREAMED_READS
    std::lock_guard<std::recursive_mutex> lock(held_mu);
    if (ahead.n > 0) return flush_held();
#endif
    return 1;
}

unsigned char CH341EPPCombinationWrite0(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch, unsigned int reg)
{
    UsbBuf buf;
    if (!build_select(buf, sec, batch)) return 0;
    build_reg_rd(buf, reg);
    unsigned char v = 0;
    if (!read_checked(buf, &v, 1, false)) return 0;
    return v;
}

BOOL CH341EPPCombinationWrite3(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch, unsigned int first,
                               unsigned int count, unsigned char* out)
{
    UsbBuf buf;
    if (!build_select(buf, sec, batch)) return 0;
    build_burst_rd(buf, first, count);
    (void)read_checked(buf, out, (int)count, false);
    return 0;
}

BOOL zor_ep_usb_wr_link_data(spp_sec_tp* sec, unsigned int addr, unsigned int value)
{
    // Full pieces go out on their own; the rest shares the write of the count and command words.
    spp_sec_tp rest = *sec;
    if (!zor_ep_pc_dr_pieces(rest, ZOR_EP_USB_PIECE_MAX, ZOR_EP_USB_PIECE_MAX - 1, send_block))
        return 0;
    UsbBuf buf;
    if (rest.size > 0) build_block(buf, rest.probe_addr, rest.addr_src, (int)rest.size * 4);
    build_word_wr(buf, ZOR_EP_PMEM_COUNT_WORD, sec->size / 3);
    // The command word: the pair four times over, cut to one full 32-byte packet.
    unsigned char rep[32];
    for (int i = 0; i < 4; ++i) {
        zor_ep_glb_uint2char(addr, rep + 8 * i);
        zor_ep_glb_uint2char(value, rep + 8 * i + 4);
    }
    buf.cmd(ZOR_EP_CMD_WORD_WR);
    buf.data(rep, kPayload);
    return write_buf(buf);
}

void zor_ep_usb_close(void)
{
    if (!usb_open) return;
#if ZOR_EP_CH341_STREAMED_READS
    {
        std::lock_guard<std::recursive_mutex> lock(held_mu);
        (void)flush_held();
    }
    zor_ep_plat_set_before_wait(nullptr);
#endif
    dev()->close(usb_handle);
    usb_handle = -1;
    usb_open = false;
}

int zor_ep_usb_handle(void)
{
    return usb_handle;
}

namespace {
BOOL (*usb_mem_test_hook)(void) = nullptr;

BOOL usb_mem_test_entry(void)
{
    return usb_mem_test_hook != nullptr ? usb_mem_test_hook() : 0;
}
}  // namespace

void zor_ep_usb_set_mem_test(BOOL (*mem_test)(void))
{
    usb_mem_test_hook = mem_test;
}

const zor_ep_link_ops zor_ep_usb_link_ops = {
    "CH341 USB",
    usb_init_entry,
    usb_mem_test_entry,
    zor_ep_usb_rd_reg,
    zor_ep_usb_wr_reg,
    zor_ep_usb_reg_burst_read,
    zor_ep_usb_wr_mem,
    usb_block_write,
    usb_block_read,
    usb_mem_wr_2,
    CH341EPPCombinationWriteAll,
    CH341EPPCombinationWrite0,
    CH341EPPCombinationWrite3,
    zor_ep_usb_wr_link_data,
};
