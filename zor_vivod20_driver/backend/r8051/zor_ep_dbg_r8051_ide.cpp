// The 8051 IDE protocol handlers.
#include "zor_ep_dbg_r8051_ide.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zor_ep_8051_link.h"
#include "zor_ep_conf.h"
#include "zor_ep_dbg.h"
#include "zor_ep_dbg_r8051_bank.h"
#include "zor_ep_dbg_r8051_mem.h"
#include "zor_ep_dbg_r8051_ocds.h"
#include "zor_ep_dbg_r8051_regs.h"
#include "zor_ep_dbg_r8051_wire.h"
#include "zor_ep_global.h"
#include "zor_ep_parse_conf.h"
#include "zor_ep_probe_ctl.h"
#include "zor_ep_probe_tap.h"
#include "zor_ep_usb.h"

MonConf_s MonConf = {};
ServRetStatus_s ServRetStatus = {};

namespace {

constexpr zor_r8051_layout kLayout = ZOR_R8051_LAYOUT_HOST;
constexpr unsigned int kReplyMax = ZOR_EP_GDB_REPLY_OFFSET;  // bytes a read may answer
constexpr unsigned int kStepPolls = 1000;                    // reads of the step's done bit

zor_ep_conf& cur()
{
    return config[acc_num];
}

unsigned int clk()
{
    return cur().r8051_clkperen;
}

const unsigned char* body(const gdb_cmd* req)
{
    return reinterpret_cast<const unsigned char*>(req->rec_buf) + 1;
}

size_t body_len(const gdb_cmd* req)
{
    return req->rec_len > 1 ? static_cast<size_t>(req->rec_len - 1) : 0;
}

void reply_bytes(gdb_cmd* req, const void* data, size_t n)
{
    if (n > 0) std::memcpy(req->send_buf, data, n);  // an empty reply may come with no data
    req->send_len = static_cast<int>(n);
}

void reply_text(gdb_cmd* req, const char* text)
{
    reply_bytes(req, text, std::strlen(text));
}

void reply_status(gdb_cmd* req)
{
    if (req == nullptr) return;
    unsigned char out[32];
    reply_bytes(req, out, zor_r8051_status_to_wire(ServRetStatus, out, kLayout));
}

// The text of a request after its letter, as a terminated string of at most `max` characters.
std::string text_of(const gdb_cmd* req, size_t max = 64)
{
    const size_t n = body_len(req) < max ? body_len(req) : max;
    return std::string(reinterpret_cast<const char*>(body(req)), n);
}

BOOL use_1k(unsigned int count)
{
    return ((MonConf.Opt & ZOR_R8051_OPT_1K) && count < 50) || cur().dma_disable;
}

// The bank switch of older probes: MOV 0x94/0x95,#bank; returns the register's previous value.
unsigned int switch_bank(unsigned int addr, BOOL xdata)
{
    const unsigned int reg = xdata ? 0x95 : 0x94;
    unsigned char old = 0;
    (void)zor_r8051xc2_read_sfr_register_block_probe_burst(reg, &old, 1);
    for (int i = 0; i < 3; ++i) zor_ep_probe_r8051xc2_enable_NRR();
    const unsigned int extra = zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL, 0, 11, 1);
    (void)zor_r8051xc2_execute_instruction_with_readvalue(
        0x75, static_cast<unsigned char>(reg), static_cast<unsigned char>(zor_r8051_bank_of(addr)),
        static_cast<unsigned char>(extra & 0xFF));
    return old;
}

void restore_bank(unsigned int old, BOOL xdata)
{
    const unsigned char v = static_cast<unsigned char>(old);
    (void)zor_r8051xc2_write_sfr_register_block_probe_burst(xdata ? 0x95 : 0x94, &v, 1);
}

BOOL code_xdata(unsigned int addr, unsigned char* rd, const unsigned char* wr, unsigned int count,
                BOOL xdata)
{
    if (cur().fpga_ver > 31) {
        if (use_1k(count)) {
            if (rd != nullptr)
                return xdata ? zor_r8051xc2_read_xdata_memory_little(addr, rd, count)
                             : zor_r8051xc2_read_code_memory_little(addr, rd, count);
            return xdata ? zor_r8051xc2_write_xdata_memory_little(addr, wr, count)
                         : zor_r8051xc2_write_code_memory_little(addr, wr, count);
        }
        if (rd != nullptr)
            return xdata ? zor_r8051xc2_read_xdata_memory_block_4K_by_probe(addr, rd, count)
                         : zor_r8051xc2_read_code_memory_block_4K_by_probe(addr, rd, count);
        return xdata ? zor_r8051xc2_write_xdata_memory_block_4K_by_probe(addr, wr, count)
                     : zor_r8051xc2_write_code_memory_block_4K_by_probe(addr, wr, count);
    }
    const unsigned int off = addr & 0xFFFF;
    const BOOL banked = off >= 0x8000;
    const unsigned int old = banked ? switch_bank(addr, xdata) : 0;
    BOOL ok;
    if (rd != nullptr)
        ok = xdata ? zor_r8051xc2_read_xdata_memory_block_4K_by_probe_o(off, rd, count)
                   : zor_r8051xc2_read_code_memory_block_4K_by_probe_o(off, rd, count);
    else
        ok = xdata ? zor_r8051xc2_write_xdata_memory_block_4K_by_probe_o(off, wr, count)
                   : zor_r8051xc2_write_code_memory_block_4K_by_probe_o(off, wr, count);
    // The program's bank register as it was.
    if (banked) restore_bank(old, xdata);
    return ok;
}

}  // namespace

BOOL zor_r8051_mem_read(unsigned int addr, unsigned char* buf, unsigned int count)
{
    std::memset(buf, 0, count);
    switch (addr >> 24) {
        case ZOR_R8051_SPACE_DATA:
        case ZOR_R8051_SPACE_IDATA: {
            // The internal area ends at 0xFF: what lies beyond reads 0.
            const unsigned int a = addr & 0xFF;
            const unsigned int n = a + count > 0x100 ? 0x100 - a : count;
            return zor_r8051xc2_read_internal_data_memory_probe_burst(a, buf, n);
        }
        case ZOR_R8051_SPACE_SFR:
            return zor_r8051xc2_read_sfr_register_block_probe_burst(addr & 0xFF, buf, count);
        case ZOR_R8051_SPACE_XDATA:
            return code_xdata(addr, buf, nullptr, count, 1);
        case ZOR_R8051_SPACE_CODE:
            return code_xdata(addr, buf, nullptr, count, 0);
        default:
            return 0;
    }
}

BOOL zor_r8051_mem_write(unsigned int addr, const unsigned char* data, unsigned int count)
{
    switch (addr >> 24) {
        case ZOR_R8051_SPACE_DATA:
        case ZOR_R8051_SPACE_IDATA: {
            const unsigned int a = addr & 0xFF;
            const unsigned int n = a + count > 0x100 ? 0x100 - a : count;
            return zor_r8051xc2_write_internal_data_memory_probe_burst(a, data, n);
        }
        case ZOR_R8051_SPACE_SFR:
            return zor_r8051xc2_write_sfr_register_block_probe_burst(addr & 0xFF, data, count);
        case ZOR_R8051_SPACE_XDATA:
            return code_xdata(addr, nullptr, data, count, 1);
        case ZOR_R8051_SPACE_CODE:
            return code_xdata(addr, nullptr, data, count, 0);
        default:
            return 0;
    }
}

int zor_r8051xc2_HardBreakpoint_number_detection(void)
{
    int n = 0;
    // Group k's mask register (`ocdsbpdm`, 71 + 5k); the map has eight groups.
    for (unsigned int k = 0; k < 8; ++k) {
        const unsigned char reg = static_cast<unsigned char>(71 + 5 * k);
        const unsigned int v = static_cast<unsigned int>(std::rand()) % 255;  // below 0xFF
        (void)zor_r8051_nrr_wr(reg, v);
        if (zor_r8051_nrr_rd(reg) != v) break;
        ++n;
    }
    return n;
}

// ---- "Y" ------------------------------------------------------------------------------------
BOOL zor_ep_dbg_8051_up_y(gdb_cmd* req)
{
    MonConf_s m = MonConf;
    if (!zor_r8051_monconf_from_wire(body(req), body_len(req), &m, kLayout)) {
        ServRetStatus.init_ret = 0;
        reply_status(req);
        return 1;
    }
    MonConf = m;
    zor_ep_conf& c = cur();
    usb_id = m.usb_id == 9999 ? 0 : static_cast<int>(m.usb_id);
    // The probe number and the open device are kept apart: the device opens once.
    if (zor_ep_usb_handle() < 0) (void)zor_ep_usb_init();
    const BOOL flash = m.init_flash_tool != 0;
    if (!flash) {
        (void)zor_ep_probe_rst_probe();
        c.conn_usb = 1;
        c.if_type = 1;
        c.tck_enable = 1;
    }
    c.tck_freq = static_cast<int>(flash ? m.TCK_FD_Freq : m.TCK_Freq);
    c.jtag_vio_reg = 2;
    (void)zor_ep_usb_wr_reg(49, static_cast<unsigned int>(c.tck_freq) & 0xFF);
    if (!flash) c.fpga_ver = zor_ep_probe_fpga_ver();
    if (c.fpga_ver > 32) {
        (void)zor_ep_usb_wr_reg(101, 64);
        (void)zor_ep_usb_wr_reg(209, 1);
    }
    if (!zor_ep_r8051xc2_chain_setup(&m)) {
        ServRetStatus.init_ret = 0;
        reply_status(req);
        return 1;
    }
    (void)zor_ep_probe_rst_jtag();
    if (flash) {
        for (int i = 0; i < 3; ++i) zor_ep_probe_r8051xc2_enable_NRR();
        (void)zor_r8051xc2_target_stop_running(0);
        ServRetStatus.init_ret = 1;
        reply_status(req);
        zor_ep_glb_puts("Flash tool initialization done.");
        return 1;
    }
    ServRetStatus.FPGAVERSION = c.fpga_ver;
    ServRetStatus.CpuId = zor_ep_probe_r8051xc2_get_cpuid();
    ServRetStatus.HardBpNum = static_cast<uint32_t>(hardBpSupport);
    ServRetStatus.PMWimplemented = PMWimplemented ? 1 : 0;
    c.r8051_clkperen = (m.Opt & ZOR_R8051_OPT_CLK) ? 0x40 : 0;
    c.r8051_codeMemoryWritable = (m.Opt & ZOR_R8051_OPT_CODE_WR) ? 1 : 0;
    c.dma_disable = (m.Opt & ZOR_R8051_OPT_DMA) ? 0 : 1;
    for (int i = 0; i < 2; ++i) zor_ep_probe_r8051xc2_enable_NRR();
    (void)zor_r8051xc2_target_stop_running(0);
    ServRetStatus.init_ret = 1;
    reply_status(req);
    zor_ep_glb_puts("Target initialization done!");
    return 1;
}

// ---- "y", "z", "Z" ----------------------------------------------------------------------------
BOOL zor_ep_dbg_ocds_read_write(gdb_cmd* req)
{
    const size_t n = body_len(req);
    unsigned int count = n > 0 ? body(req)[0] : 0;
    // Only the elements that arrived are carried out and answered.
    if (count > n / ZOR_R8051_NRR_SIZE) count = static_cast<unsigned int>(n / ZOR_R8051_NRR_SIZE);
    std::vector<unsigned char> arr(body(req), body(req) + count * ZOR_R8051_NRR_SIZE);
    BOOL any_read = 0;
    zor_ep_probe_r8051xc2_enable_NRR();
    for (unsigned int i = 1; i < count; ++i) {
        unsigned char* el = arr.data() + i * ZOR_R8051_NRR_SIZE;
        ocdsnrr e{};
        zor_r8051_nrr_from_wire(el, &e, kLayout);
        if (e.read) {
            any_read = 1;
            e.ocdavalue = zor_ep_probe_r8051xc2_NRR_read_write(e.ocdsaddr, 0, e.len, 1);
            zor_r8051_nrr_to_wire(e, el, kLayout);
        } else {
            (void)zor_ep_probe_r8051xc2_NRR_read_write(e.ocdsaddr, e.ocdavalue, e.len, 0);
        }
    }
    if (any_read)
        reply_bytes(req, arr.data(), arr.size());
    else
        reply_text(req, "OK");
    return 1;
}

BOOL zor_ep_dbg_8051_y(gdb_cmd* req)
{
    return zor_ep_dbg_ocds_read_write(req);
}
BOOL zor_ep_dbg_8051_z(gdb_cmd* req)
{
    return zor_ep_dbg_ocds_read_write(req);
}
BOOL zor_ep_dbg_8051_up_z(gdb_cmd* req)
{
    return zor_ep_dbg_ocds_read_write(req);
}

// ---- registers --------------------------------------------------------------------------------
BOOL zor_ep_dbg_8051_g(gdb_cmd* req)
{
    zor_ep_r8051xc2_GetRegs(&REG51);
    if (req == nullptr) return 1;
    unsigned char out[ZOR_R8051_RG51_SIZE];
    reply_bytes(req, out, zor_r8051_rg51_to_wire(REG51, out, kLayout));
    return 1;
}

BOOL zor_ep_dbg_8051_up_g(gdb_cmd* req)
{
    RG51 r{};
    if (zor_r8051_rg51_from_wire(body(req), body_len(req), &r, kLayout)) {
        REG51 = r;
        WritePC(static_cast<unsigned int>(r.nPC));
        zor_ep_r8051xc2_SetRegs(&r);
    }
    reply_text(req, "OK");
    return 1;
}

BOOL zor_ep_dbg_8051_p(gdb_cmd* req)
{
    const unsigned int n =
        static_cast<unsigned int>(std::strtoul(text_of(req).c_str(), nullptr, 16));
    unsigned char v = 0;
    if (n >= 0x80 && n <= 0xFF)
        (void)zor_r8051xc2_read_sfr_register_block_probe_burst(n, &v, 1);
    else if (n < 8)
        v = REG51.Rn[n];
    reply_bytes(req, &v, 1);
    return 1;
}

BOOL zor_ep_dbg_8051_up_p(gdb_cmd* req)
{
    unsigned int reg = 0, value = 0;
    if (std::sscanf(text_of(req).c_str(), "%x=%x", &reg, &value) == 2) {
        const unsigned char v = static_cast<unsigned char>(value);
        (void)zor_r8051xc2_write_sfr_register_block_probe_burst(reg & 0xFF, &v, 1);
    }
    reply_text(req, "OK");
    return 1;
}

// ---- memory -----------------------------------------------------------------------------------
BOOL zor_ep_dbg_8051_m(gdb_cmd* req)
{
    unsigned int addr = 0, count = 0;
    if (std::sscanf(text_of(req).c_str(), "%x,%x", &addr, &count) != 2) count = 0;
    if (count > kReplyMax) count = kReplyMax;
    std::vector<unsigned char> buf(count, 0);
    if (count > 0) (void)zor_r8051_mem_read(addr, buf.data(), count);
    reply_bytes(req, buf.data(), count);
    return 1;
}

BOOL zor_ep_dbg_fast_download_8051(gdb_cmd* req)
{
    const size_t n = body_len(req);
    const unsigned char* b = body(req);
    size_t colon = 0;
    while (colon < n && colon < 50 && b[colon] != ':') ++colon;
    unsigned int addr = 0, count = 0;
    if (colon < n && b[colon] == ':') {
        const std::string head(reinterpret_cast<const char*>(b), colon);
        if (std::sscanf(head.c_str(), "%x,%x", &addr, &count) == 2) {
            // Only the bytes that arrived are written.
            const size_t have = n - colon - 1;
            if (count > have) count = static_cast<unsigned int>(have);
            if (count > 0) (void)zor_r8051_mem_write(addr, b + colon + 1, count);
        }
    }
    reply_text(req, "OK");
    return 1;
}

BOOL zor_ep_dbg_8051_up_m(gdb_cmd* req)
{
    // "addr,count:value": the value's bytes from the most significant down, as its digit pairs
    // stand in the text; at most four, and only the pairs that are there.
    const std::string t = text_of(req);
    const size_t colon = t.find(':');
    unsigned int addr = 0, count = 0;
    if (colon == std::string::npos ||
        std::sscanf(t.substr(0, colon).c_str(), "%x,%x", &addr, &count) != 2)
        return 1;
    unsigned char bytes[4] = {};
    unsigned int have = 0;
    for (size_t i = colon + 1; have < 4 && i + 1 < t.size(); i += 2) {
        const int hi = zor_ep_from_hex(t[i]), lo = zor_ep_from_hex(t[i + 1]);
        if (hi == ZOR_EP_NOT_HEX || lo == ZOR_EP_NOT_HEX) break;
        bytes[have++] = static_cast<unsigned char>(hi * 16 + lo);
    }
    if (count > have) count = have;
    if (count > 0) (void)zor_r8051_mem_write(addr, bytes, count);
    return 1;
}

BOOL zor_ep_dbg_8051_up_x(gdb_cmd* req)
{
    (void)req;
    return 1;
}

// ---- run control ------------------------------------------------------------------------------
BOOL zor_ep_dbg_8051_s(gdb_cmd* req, SOCKET sockfd)
{
    (void)sockfd;
    zor_ep_probe_r8051xc2_enable_NRR();
    (void)zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL, clk() | ZOR_R8051_CTRL_STEP, 11,
                                               0);
    BOOL done = 0;
    for (unsigned int i = 0; i < kStepPolls && !done; ++i)
        done = (zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL, 0, 2, 1) & 2) == 0;
    ServRetStatus.init_ret = done ? 1 : 0;
    reply_status(req);
    return 1;
}

BOOL zor_ep_dbg_8051_c(gdb_cmd* req)
{
    for (int i = 0; i < 2; ++i) zor_ep_probe_r8051xc2_enable_NRR();
    ServRetStatus.ocdsctrl =
        zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSCTRL, clk() | ZOR_R8051_CTRL_RUN, 11, 0);
    ServRetStatus.init_ret = 1;
    reply_status(req);
    cur().run = 1;
    return 1;
}

BOOL zor_ep_dbg_8051_r(gdb_cmd* req)
{
    (void)zor_ep_probe_rst_jtag();
    (void)zor_ep_probe_rst_target(0);
    zor_ep_probe_r8051xc2_enable_NRR();
    ServRetStatus.curPC = zor_ep_probe_r8051xc2_NRR_read_write(ZOR_R8051_OCDSPC, 0, 16, 1);
    ServRetStatus.init_ret = 1;
    reply_status(req);
    return 1;
}

BOOL zor_ep_dbg_8051_3(gdb_cmd* req)
{
    ServRetStatus.init_ret = zor_r8051xc2_target_stop_running(0) ? 1 : 0;
    reply_status(req);
    return 1;
}

BOOL zor_ep_dbg_8051_v(gdb_cmd* req)
{
    bankinfo_s b{};
    (void)zor_r8051xc2_bankinfo(&b);
    unsigned char out[ZOR_R8051_BANKINFO_SIZE];
    reply_bytes(req, out, zor_r8051_bankinfo_to_wire(b, out));
    return 1;
}

BOOL zor_ep_dbg_8051_up_d(gdb_cmd* req)
{
    zor_ep_usb_close();  // closes only an open device
    ServRetStatus.init_ret = 1;
    unsigned char out[32];
    (void)zor_r8051_status_to_wire(ServRetStatus, out, kLayout);
    if (req != nullptr) std::memcpy(req->send_buf, out, zor_r8051_status_size(kLayout));
    zor_ep_conf& c = cur();
    if (c.probeSocket != 0 && c.probeSocket != static_cast<SOCKET>(-1)) {
        (void)zor_ep_plat_close_socket(c.probeSocket);
        c.probeSocket = 0;
    }
    // The front end's orderly end: status 0, after the key wait the slot asks for.
    zor_ep_glb_end(TRUE, ZOR_EP_EXIT_OK);
}

BOOL zor_ep_dbg_8051_is_halted(void)
{
    return 1;
}

BOOL zor_ep_dbg_8051_init(BOOL rst_or_not)
{
    zor_ep_conf& c = cur();
    (void)zor_ep_probe_set_tck(static_cast<unsigned int>(c.tck_freq));
    if (c.trig_when_connect) {
        c.tap_enabled = 1;
        return 1;
    }
    c.run = 0;
    (void)zor_r8051xc2_target_stop_running(0);
    for (int i = 0; i < acc_num; ++i) {
        if (config[i].acc_tap_num == c.acc_tap_num && !c.is_arm_jtag_ap) {
            zor_ep_glb_puts("Two Config has the same ACC_JTAG_TAP_NUM, please check it!");
            (void)zor_ep_glb_exit(0);
            return 0;
        }
    }
    (void)zor_ep_probe_tap_sel(static_cast<int>(c.acc_tap_num) - 1);
    if ((c.rst_cpu2debug && rst_or_not) || c.rst_cpu || c.rst_perph)
        (void)zor_ep_probe_rst_target(rst_or_not ? 1u : 0u);
    if (c.init_times < 1 || c.reconnect_init) (void)zor_ep_parse_conf(acc_num, nullptr, 1);
    c.init_times += 1;
    c.tap_enabled = 1;
    return 1;
}
