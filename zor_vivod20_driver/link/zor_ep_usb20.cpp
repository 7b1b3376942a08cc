// USB 2.0 link to the probe: packets on the bulk endpoints, vendor requests on the control
// endpoint, the opening of the link and its self-test.
#include "zor_ep_usb20.h"

#include <cstring>
#include <mutex>

#include "zor_ep_global.h"

namespace {

// One operation's transfers at a time, whichever thread calls (the service thread, the console
// control handler's probe reset); an operation built of others takes it again.
std::recursive_mutex link_mu;
using link_lock = std::lock_guard<std::recursive_mutex>;

// The endpoint handles: list entries, set by the opening (-1: not set, every transfer fails).
int ep_control = -1;
int ep_out = -1;
int ep_in = -1;

// One memory-write packet: 10 bytes of head and up to 0x7FFF words.
constexpr size_t kMemHead = 10;
unsigned char packet_buf[kMemHead + 4 * ZOR_EP_USB20_PACKET_WORDS];

zor_ep_usb20_dev* dev()
{
    return zor_ep_usb20_device();
}

// Standard output only, as the link reports its failures.
void print(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void print(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    zor_ep_glb_voutf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_ASIS, ZOR_EP_OUT_NONE, fmt, ap);
    va_end(ap);
}

// Standard output and, when the slot logs, its log file.
void say(const char* text)
{
    zor_ep_glb_outf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_ASIS, ZOR_EP_OUT_ASIS, "%s", text);
}

// The log file alone (when the slot logs).
void log_only(const char* text)
{
    zor_ep_glb_outf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_NONE, ZOR_EP_OUT_ASIS, "%s", text);
}

void put32(unsigned char* p, unsigned int v)
{
    zor_ep_glb_uint2char(v, p);
}

void abort_ep(int ep)
{
    if (ep >= 0) dev()->abort(ep);
}

// One bulk OUT transfer of the whole packet.
BOOL bulk_out(const unsigned char* buf, long len)
{
    if (ep_out < 0) return 0;
    long n = len;
    if (!dev()->bulk(ep_out, const_cast<unsigned char*>(buf), &n, ZOR_EP_USB20_BULK_TIMEOUT_MS))
        return 0;
    return n == len ? 1 : 0;
}

// One bulk IN transfer of exactly len bytes. A transfer that brings fewer says so: the caller
// then has only the bytes received and reports the read as failed.
BOOL bulk_in(unsigned char* buf, long len)
{
    if (ep_in < 0) return 0;
    long n = len;
    if (!dev()->bulk(ep_in, buf, &n, ZOR_EP_USB20_BULK_TIMEOUT_MS)) return 0;
    if (n == len) return 1;
    print("USB2.0 read data: %ld of %ld bytes received!\n", n, len);
    return 0;
}

// The data-phase request of a read: the bytes to come, divided by 2.
BOOL announce(unsigned int halves)
{
    unsigned char reply[ZOR_EP_USB20_DATA_REPLY];
    return zor_ep_usb20_vendor_in(ep_control, ZOR_EP_USB20_REQ_DATA, (unsigned short)halves, 1,
                                  reply, sizeof reply);
}

// A register packet: code, 0x00, n, n pairs, 0x00.
long reg_packet(unsigned char* p, unsigned char code, unsigned int n, const unsigned int* regs,
                unsigned int first, const unsigned char* byte_values, const unsigned int* values)
{
    p[0] = code;
    p[1] = 0x00;
    p[2] = (unsigned char)n;
    for (unsigned int i = 0; i < n; ++i) {
        p[3 + 2 * i] = (unsigned char)(regs != nullptr ? regs[i] : first + i);
        unsigned char v = 0;
        if (byte_values != nullptr) v = byte_values[i];
        if (values != nullptr) v = (unsigned char)values[i];
        p[4 + 2 * i] = v;
    }
    p[3 + 2 * n] = 0x00;
    return (long)(2 * n + 4);
}

BOOL write_regs(const unsigned int* regs, unsigned int first, unsigned int n,
                const unsigned char* bytes, const unsigned int* values)
{
    link_lock lock(link_mu);
    if (n > ZOR_EP_USB20_REGS_MAX) return 0;
    unsigned char p[2 * ZOR_EP_USB20_REGS_MAX + 4];
    const long len = reg_packet(p, 0x1D, n, regs, first, bytes, values);
    if (bulk_out(p, len)) return 1;
    abort_ep(ep_control);
    dev()->reset();
    return 0;
}

// A register read; `list` selects the list form's handling of a failed data phase.
BOOL read_regs(const unsigned int* regs, unsigned int first, unsigned int n, unsigned char* bytes,
               unsigned int* values)
{
    link_lock lock(link_mu);
    if (n > ZOR_EP_USB20_REGS_MAX) return 0;
    const bool list = regs != nullptr;
    unsigned char p[2 * ZOR_EP_USB20_REGS_MAX + 4];
    const long len = reg_packet(p, 0x1C, n, regs, first, nullptr, nullptr);
    if (!bulk_out(p, len)) {
        print("Out Packet transfer failed!\n");
        abort_ep(ep_out);
        abort_ep(ep_control);
        dev()->reset();
        return 0;
    }
    if (!announce(n)) {
        print("Venderb5 Command transfer failed!\n");
        abort_ep(ep_control);
        dev()->reset();
        return 0;
    }
    unsigned char data[2 * ZOR_EP_USB20_REGS_MAX];
    if (!bulk_in(data, (long)(2 * n))) {
        print("Data Count Right!\nRead Data Error!\n");
        abort_ep(ep_in);
        if (list) {
            dev()->reset();
            dev()->close();
        } else {
            abort_ep(ep_control);
            dev()->reset();
        }
        return 0;
    }
    for (unsigned int i = 0; i < n; ++i) {
        if (list)
            values[i] = data[2 * i];
        else
            bytes[i] = data[2 * i];
    }
    return 1;
}

// One word of a section, for the combination operations.
BOOL word_xfer(unsigned int addr, unsigned int* word, BOOL write)
{
    return zor_ep_usb20_mem_xfer(addr, 1, word, write);
}

// The section of a select; an absent or empty one is skipped.
BOOL select_section(spp_sec_tp* sec)
{
    if (sec == nullptr || sec->size == 0) return 1;
    if (zor_ep_usb20_mem_xfer(sec->probe_addr, sec->size, sec->addr_src, sec->write)) return 1;
    print("Write mem failed! Addr: 0x%08x!\n", sec->probe_addr);
    return 0;
}

BOOL select_batch(zor_ep_pc_dr_tp* batch)
{
    if (batch == nullptr || zor_ep_usb20_combinationwriteall(batch)) return 1;
    print("Write Reg failed! \n");
    return 0;
}

}  // namespace

// ---- transfer layer -------------------------------------------------------------------------

BOOL zor_ep_usb20_vendor_in(int ep, unsigned char request, unsigned short value,
                            unsigned short index, unsigned char* buf, long length)
{
    link_lock lock(link_mu);
    if (ep < 0) return 0;
    const zor_ep_usb20_setup setup = {ZOR_EP_USB20_TGT_DEVICE,
                                      ZOR_EP_USB20_REQ_VENDOR,
                                      ZOR_EP_USB20_DIR_IN,
                                      request,
                                      value,
                                      index};
    long n = length;
    if (!dev()->control(setup, buf, &n, ZOR_EP_USB20_CTL_TIMEOUT_MS)) return 0;
    return n == length ? 1 : 0;
}

BOOL zor_ep_usb20_reg_write(unsigned int reg, unsigned int n, const unsigned char* values)
{
    return write_regs(nullptr, reg, n, values, nullptr);
}

BOOL zor_ep_usb20_reg_list_write(const unsigned int* regs, unsigned int n,
                                 const unsigned int* values)
{
    return write_regs(regs, 0, n, nullptr, values);
}

BOOL zor_ep_usb20_reg_read(unsigned int reg, unsigned int n, unsigned char* out)
{
    return read_regs(nullptr, reg, n, out, nullptr);
}

BOOL zor_ep_usb20_reg_list_read(const unsigned int* regs, unsigned int n, unsigned int* out)
{
    return read_regs(regs, 0, n, nullptr, out);
}

BOOL zor_ep_usb20_mem_write(unsigned int addr, unsigned int count, const unsigned int* words)
{
    link_lock lock(link_mu);
    if (count > ZOR_EP_USB20_PACKET_WORDS) return 0;
    unsigned char* p = packet_buf;
    p[0] = 0x1D;
    p[1] = 0x80;
    put32(p + 2, addr);
    put32(p + 6, count);
    for (unsigned int i = 0; i < count; ++i) put32(p + kMemHead + 4 * i, words[i]);
    return bulk_out(p, (long)(kMemHead + 4 * count));
}

BOOL zor_ep_usb20_mem_read(unsigned int addr, unsigned int count, unsigned int* words)
{
    link_lock lock(link_mu);
    if (count > ZOR_EP_USB20_PACKET_WORDS) return 0;
    unsigned char p[kMemHead];
    p[0] = 0x1C;
    p[1] = 0x80;
    put32(p + 2, addr);
    put32(p + 6, count);
    if (!bulk_out(p, sizeof p)) {
        print("Out Packet transfer failed!\n");
        return 0;
    }
    if (!announce(2 * count)) {
        print("Venderb5 Command transfer failed!\n");
        return 0;
    }
    // The words come in the probe's byte order, which is the host's (little-endian).
    if (!bulk_in(reinterpret_cast<unsigned char*>(words), (long)(4 * count))) {
        print("E0: Data Count Right!\nRead Data Error!\n");
        return 0;
    }
    return 1;
}

BOOL zor_ep_usb20_mem_xfer(unsigned int addr, unsigned int count, unsigned int* words, BOOL write)
{
    link_lock lock(link_mu);
    const unsigned int full = count / ZOR_EP_USB20_PACKET_WORDS;
    const unsigned int rest = count % ZOR_EP_USB20_PACKET_WORDS;
    for (unsigned int i = 0; i <= full; ++i) {
        const unsigned int n = i < full ? ZOR_EP_USB20_PACKET_WORDS : rest;
        if (n == 0) break;
        const BOOL ok =
            write ? zor_ep_usb20_mem_write(addr, n, words) : zor_ep_usb20_mem_read(addr, n, words);
        if (!ok) {
            zor_ep_glb_outf(zor_ep_glb_cur_slot(), ZOR_EP_OUT_LINE, ZOR_EP_OUT_NONE, "%s",
                            write ? "Write USB data Failed!" : "Read USB data Failed!");
            return 0;
        }
        addr += 4 * n;
        words += n;
    }
    return 1;
}

// ---- link operations ------------------------------------------------------------------------

BOOL zor_ep_usb20_init(void)
{
    link_lock lock(link_mu);
    zor_ep_usb20_dev* d = dev();
    d->reset();
    const int count = d->device_count();
    if (count < 1 || count > ZOR_EP_USB20_DEVICES_MAX) {
        static const char* const kLines[] = {
            "Error 0 : No usb probe found !\n",
            "Please check if the usb driver installed properly or probe connected on usb!!!\n",
            ("Please check if the usb ID is correct (USB_ID should not be great than 0 if only 1 "
             "probe connected) !!!\n"),
            "Please re-plug the USB cable or press the reset button !!\n",
            "Please re-plug USB cable before you restart the driver!!!\n"};
        for (const char* line : kLines) print("%s", line);
        for (int i = 0; i < 5; ++i)
            log_only(i == 2 ? "Please check if the usb ID is correct !!!\n" : kLines[i]);
        (void)zor_ep_glb_exit(0);
    } else {
        print("%d USB Device be Scan On!\n", count);
    }
    d->reset();
    if (!d->open(usb_id) || !d->is_open())
        print("Can't open the Cypress USB Device No: %d! Please Plug out and  plug in again!\n",
              usb_id);
    if (d->high_speed()) print("This is a HighSpeed USB Device!\n");
    const int endpoints = d->endpoint_count();
    if (endpoints == 0) {
        print("Please Re-connect USB for Probe!\n");
        d->cycle_port();
        d->close();
        (void)d->open(usb_id);
        d->reset();
        (void)zor_ep_glb_exit(0);
    } else {
        print("%d EndPoint On USB Device %d!\n", endpoints, usb_id);
    }
    d->abort(ZOR_EP_USB20_EP_CONTROL);
    for (int ep = 1; ep <= 4; ++ep) d->abort(ep);
    d->reset();
    for (int i = 0; i < endpoints; ++i) {
        zor_ep_usb20_ep_info info = {};
        if (!d->endpoint(i, &info)) continue;
        if (info.address == 0)
            print("EndPoint%d is a Control Endpoint,Address:0x%02x!,Attribute:%d, ", i,
                  info.address, info.attributes);
        else
            print("EndPoint%d Address:0x%02x!,Attribute:%d,Direction:%s", i, info.address,
                  info.attributes, (info.address & 0x80) != 0 ? "IN," : "OUT,");
        print("Max Xfersize:%04u\n", info.max_xfer);
    }
    // The handles exist only for endpoints the list has.
    ep_control = ZOR_EP_USB20_EP_CONTROL;
    ep_out = endpoints > ZOR_EP_USB20_EP_BULK_OUT ? ZOR_EP_USB20_EP_BULK_OUT : -1;
    ep_in = endpoints > ZOR_EP_USB20_EP_BULK_IN ? ZOR_EP_USB20_EP_BULK_IN : -1;
    (void)zor_ep_usb20_fw_auto_update();
    unsigned char reply[ZOR_EP_USB20_DATA_REPLY];
    if (!zor_ep_usb20_vendor_in(ep_control, ZOR_EP_USB20_REQ_HANDSHAKE, 1, 1, reply,
                                sizeof reply)) {
        d->abort(ep_control);
        d->reset();
    }
    return 1;
}

namespace {

constexpr unsigned int kTestWords = 4097;
constexpr unsigned int kTestAddr = 0xFF202000u;

// The register echo of the self-test; FALSE after a mismatch (when the program end returned).
BOOL register_test(void)
{
    (void)zor_ep_usb20_wr_reg(63, 0);
    (void)zor_ep_usb20_wr_reg(25, 102);
    for (unsigned int v = 102; v <= 121; ++v) {
        (void)zor_ep_usb20_wr_reg(24, v);
        const unsigned char got = zor_ep_usb20_rd_reg(24);
        if (got == (unsigned char)v) continue;
        (void)zor_ep_usb20_rd_reg(24);
        (void)zor_ep_usb20_rd_reg(25);
        say("Test USB20 read/write probe register failed!\n");
        say("Please check USB20 connection or if USB20 driver installed successfully!\n");
        say("Please check if the reset signal of probe was driven high !\n");
        (void)zor_ep_glb_exit(0);
        return 0;
    }
    say("Test USB20 read/write probe register success!\n");
    return 1;
}

void fill_pattern(unsigned int* w)
{
    static constexpr unsigned int kHead[10] = {0x23456780u, 0x34567800u, 0x45678000u, 0xFF345678u,
                                               0xF2345678u, 0xFFF45678u, 0xFFFF5678u, 0x0000FFFFu,
                                               0xFFFFFFFFu, 0x11111111u};
    w[0] = 0;
    for (unsigned int i = 0; i < 10; ++i) w[1 + i] = kHead[i];
    for (unsigned int i = 11; i < kTestWords; ++i) w[i] = 0x12334455u + i;
    for (unsigned int k = 0; k < 256 && 32 * k < kTestWords; ++k) w[32 * k] = 0x1001u + k;
    w[4096] = 0x87654321u;
}

// Writes n words at addr, reads them back and compares; FALSE after a differing word (when the
// program end returned).
BOOL compare_block(unsigned int addr, unsigned int* w, unsigned int* r, unsigned int n)
{
    (void)zor_ep_usb20_mem_xfer(addr, n, w, 1);
    (void)zor_ep_usb20_mem_xfer(addr, n, r, 0);
    for (unsigned int i = 0; i < n; ++i) {
        if (w[i] == r[i]) continue;
        print("i = %d,write 0x%x to memory ,but read 0x%x back;\n", (int)i, w[i], r[i]);
        (void)zor_ep_usb20_mem_xfer(addr, n, r, 0);
        log_only(
            "Test USB read/write probe memory failed,please check USB connection or USB "
            "driver!\n");
        log_only("Maybe there is another zor_probe_driver running!\n");
        (void)zor_ep_glb_exit(0);
        return 0;
    }
    return 1;
}

}  // namespace

BOOL zor_ep_usb20_mem_test(void)
{
    link_lock lock(link_mu);
    say("Test USB20 read/write to probe register/memory ,please wait .......\n");
    say("It will last for almost 1-3 seconds.\n");
    (void)register_test();
    static unsigned int w[kTestWords], r[kTestWords];
    fill_pattern(w);
    std::memset(r, 0, sizeof r);
    static constexpr struct {
        unsigned int addr, value;
        int times;
    } kFixed[] = {{0x20340400u, 0x0F401A7Eu, 3},
                  {0x38000000u, 0, 3},
                  {0x10011800u, 0, 3},
                  {0x38000000u, 0, 2}};
    for (const auto& f : kFixed) {
        for (int i = 0; i < f.times; ++i) {
            unsigned int v = f.value;
            (void)word_xfer(f.addr, &v, 1);
        }
    }
    w[0] = 0x11223344u;
    w[1] = 0x55667788u;
    for (unsigned int i = 0; i < 8; ++i) (void)word_xfer(0x100 + 4 * i, &w[i], 1);
    for (unsigned int i = 0; i < 8; ++i) (void)word_xfer(0x100 + 4 * i, &r[i], 0);
    (void)zor_ep_usb20_mem_xfer(0x100, 8, r, 0);
    w[0] = 0xFFFFFFFFu;
    w[1] = 0;
    bool same = true;
    if (config[0].test_forever) {
        for (;;) {
            for (unsigned int k = 0; k < 256; ++k) {
                print("Test address: 0x%08x,size = 0x1000!\n", k * 0x4000u);
                if (!compare_block(k * 0x4000u, w, r, 4096)) same = false;
            }
        }
    }
    w[0] = 0x33445566u;
    if (!compare_block(kTestAddr, w, r, kTestWords)) same = false;
    if (same) {
        print("Test USB20 read/write to probe memory success!\n");
        log_only("Test USB20 read/write to probe register/memory success!\n");
    } else {
        print("Test USB20 read/write to probe memory failed!\n");
    }
    return 1;
}

unsigned char zor_ep_usb20_rd_reg(unsigned int reg)
{
    unsigned char v = 0;
    if (zor_ep_usb20_reg_read(reg, 1, &v)) return v;
    print("USB2.0 Read Reg 0x%x failed !\n", reg);
    return 255;
}

BOOL zor_ep_usb20_wr_reg(unsigned int reg, unsigned int value)
{
    const unsigned char v = (unsigned char)value;
    if (zor_ep_usb20_reg_write(reg, 1, &v)) return 1;
    print("USB2.0 Write Reg 0x%x failed !\n", reg);
    return 0;  // the caller sees the failure
}

BOOL zor_ep_usb20_wr_mem(spp_sec_tp* sec)
{
    return zor_ep_usb20_mem_xfer(sec->probe_addr, sec->size, sec->addr_src, sec->write);
}

BOOL zor_ep_usb20_wr_addr_inc(spp_sec_tp* sec)
{
    return zor_ep_usb20_wr_mem(sec);
}

BOOL zor_ep_usb20_combinationwriteall(zor_ep_pc_dr_tp* batch)
{
    link_lock lock(link_mu);
    const unsigned int n = batch->size;
    if (n > ZOR_EP_PC_DR_BATCH_MAX) return 0;
    if (!batch->data_reg) return zor_ep_usb20_reg_list_write(batch->addr, n, batch->data);
    for (unsigned int i = 0; i < n; ++i)
        if (!word_xfer(batch->addr[i], &batch->data[i], 1)) return 0;
    return 1;
}

BOOL zor_ep_usb20_combinationReadall(zor_ep_pc_dr_tp* batch)
{
    link_lock lock(link_mu);
    const unsigned int n = batch->size;
    if (n > ZOR_EP_PC_DR_BATCH_MAX) return 0;
    if (!batch->data_reg) return zor_ep_usb20_reg_list_read(batch->addr, n, batch->data);
    for (unsigned int i = 0; i < n; ++i)
        if (!word_xfer(batch->addr[i], &batch->data[i], 0)) return 0;
    return 1;
}

BOOL zor_ep_usb20_reg_burst_read(unsigned int first, unsigned char* buf, unsigned int count)
{
    return zor_ep_usb20_reg_read(first, count, buf);
}

unsigned char zor_ep_usb20_combinationwrite0(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch,
                                             unsigned int reg)
{
    link_lock lock(link_mu);
    if (!select_section(sec) || !select_batch(batch)) return 0xFF;
    zor_ep_glb_sleep(1);
    return zor_ep_usb20_rd_reg(reg);
}

BOOL zor_ep_usb20_combinationwrite3(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch, unsigned int first,
                                    unsigned int count, unsigned char* buf)
{
    link_lock lock(link_mu);
    if (!select_section(sec) || !select_batch(batch)) return 0xFF;
    if (zor_ep_usb20_reg_burst_read(first, buf, count)) return 0;
    print("Burst Read Reg failed! \n");
    return 0xFF;
}

BOOL zor_ep_usb20_combinationwrite2(unsigned int addr1, unsigned int value1, unsigned int addr2,
                                    unsigned int value2)
{
    link_lock lock(link_mu);
    if (word_xfer(addr1, &value1, 1) && word_xfer(addr2, &value2, 1)) return 1;
    print("Write MEM: 0x%08x failed!\n", addr1);
    return 0;
}

BOOL zor_ep_usb20_wr_link_data(spp_sec_tp* sec, unsigned int addr, unsigned int value)
{
    link_lock lock(link_mu);
    if (!zor_ep_usb20_mem_xfer(sec->probe_addr, sec->size, sec->addr_src, 1)) {
        print("Burst Write MEM failed!\n");
        return 0;
    }
    if (!word_xfer(addr, &value, 1)) {
        print("Write MEM: 0x%08x failed!\n", addr);
        return 0;
    }
    return 1;
}

BOOL zor_ep_usb20_rst_board(void)
{
    return 1;
}

namespace {

BOOL usb20_wr_sel2(spp_sec_tp* sec, zor_ep_pc_dr_tp* batch, unsigned int first, unsigned int count,
                   unsigned char* buf)
{
    return zor_ep_usb20_combinationwrite3(sec, batch, first, count, buf);
}

}  // namespace

const zor_ep_link_ops zor_ep_usb20_link_ops = {
    "USB20",
    zor_ep_usb20_init,
    zor_ep_usb20_mem_test,
    zor_ep_usb20_rd_reg,
    zor_ep_usb20_wr_reg,
    zor_ep_usb20_reg_burst_read,
    zor_ep_usb20_wr_mem,
    zor_ep_usb20_wr_addr_inc,
    zor_ep_usb20_wr_addr_inc,
    zor_ep_usb20_combinationwrite2,
    zor_ep_usb20_combinationwriteall,
    zor_ep_usb20_combinationwrite0,
    usb20_wr_sel2,
    zor_ep_usb20_wr_link_data,
};
