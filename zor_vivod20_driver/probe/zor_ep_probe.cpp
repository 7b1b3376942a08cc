// Probe API: registers and probe memory of the current slot, with the JTAG-AP context swap.
#include "zor_ep_probe.h"

#include <cstdio>

#include "zor_ep_dbg.h"
#include "zor_ep_global.h"
#include "zor_ep_probe_map.h"

namespace {

// The slot's MIPS core sits behind an ARM JTAG-AP and its transfers go to the virtual probe.
bool behind_jtag_ap(void)
{
    const zor_ep_conf& c = zor_ep_cur();
    return c.is_arm_jtag_ap && c.virtual_jtag_en;
}

// The request buffer of zor_ep_probe_mem_read: request text, reply area 24 characters on.
constexpr int kReplyOffset = 24;
char mem_read_buf[kReplyOffset + ZOR_EP_GDB_REPLY_AREA];

}  // namespace

void zor_ep_probe_ap_enter_outer(void)
{
    const int slot = acc_num;
    config_temp[slot] = config[slot];
    config[slot] = arm_jtag_ap_conf[slot];
    config[slot].virtual_jtag_en = 0;
}

void zor_ep_probe_ap_leave_outer(void)
{
    const int slot = acc_num;
    arm_jtag_ap_conf[slot] = config[slot];
    config[slot] = config_temp[slot];
    config[slot].virtual_jtag_en = 1;
}

unsigned char zor_ep_probe_rd_reg(unsigned int reg)
{
    return zor_ep_pc_dr_rd_reg(reg);
}

BOOL zor_ep_probe_set_reg(unsigned int reg, unsigned int value)
{
    if (reg == ZOR_EP_PREG_CHANNEL && behind_jtag_ap())
        (void)zor_ep_probe_in_outer_view([&] { return zor_ep_pc_dr_set_reg(reg, value & 0xFF); });
    return zor_ep_pc_dr_set_reg(reg, value & 0xFF);
}

BOOL zor_ep_probe_read(unsigned int addr, unsigned int* value)
{
    return zor_ep_pc_dr_mem_rd(addr, value);
}

BOOL zor_ep_probe_write(unsigned int addr, unsigned int value)
{
    if (behind_jtag_ap())
        (void)zor_ep_probe_in_outer_view([&] { return zor_ep_pc_dr_mem_wr(addr, value); });
    return zor_ep_pc_dr_mem_wr(addr, value);
}

BOOL zor_ep_probe_mem_wr_2(unsigned int addr1, unsigned int value1, unsigned int addr2,
                           unsigned int value2)
{
    if (behind_jtag_ap())
        (void)zor_ep_probe_in_outer_view(
            [&] { return zor_ep_pc_dr_mem_wr_2(addr1, value1, addr2, value2); });
    return zor_ep_pc_dr_mem_wr_2(addr1, value1, addr2, value2);
}

BOOL zor_ep_probe_wr_addr_inc(spp_sec_tp* sec)
{
    if (sec->write && behind_jtag_ap())
        (void)zor_ep_probe_in_outer_view([&] { return zor_ep_pc_dr_wr_addr_inc(sec); });
    return zor_ep_pc_dr_wr_addr_inc(sec);
}

BOOL zor_ep_probe_wr_all(zor_ep_pc_dr_tp* batch)
{
    if (batch->data_reg && batch->write && behind_jtag_ap())
        (void)zor_ep_probe_in_outer_view([&] { return zor_ep_pc_dr_reg_wr_all(batch); });
    return zor_ep_pc_dr_reg_wr_all(batch);
}

BOOL zor_ep_probe_mem_read(unsigned int addr, unsigned int count, unsigned char* dst)
{
    unsigned int done = 0;
    while (done < count) {
        unsigned int left = count - done;
        unsigned int piece =
            left < ZOR_EP_PROBE_MEM_READ_PIECE ? left : ZOR_EP_PROBE_MEM_READ_PIECE;
        unsigned int at = addr + done;
        gdb_cmd req = {};
        req.rec_buf = mem_read_buf;
        req.send_buf = mem_read_buf + kReplyOffset;
        if (piece > 15)
            req.rec_len =
                std::snprintf(mem_read_buf, kReplyOffset, "m%08x,%05x", at, piece & 0xFFFFF);
        else
            req.rec_len = std::snprintf(mem_read_buf, kReplyOffset, "m%08x,%x", at, piece);
        req.addr_base = at;
        req.addr_ori = at;
        req.data_len = (int)piece;
        req.data_loc = req.rec_len;
        BOOL r = zor_ep_dbg_m(&req);
        // A failed piece: the request failed, or the reply is an error or too short.
        const char* reply = req.send_buf;
        const int digits = 2 * (int)piece;
        if (!r || req.send_len < digits || (req.send_len == 3 && reply[0] == 'E')) return 0;
        for (int i = 0; i < digits; ++i)
            if (!zor_ep_is_hex(reply[i])) return 0;
        for (unsigned int i = 0; i < piece; ++i)
            dst[done + i] = (unsigned char)(zor_ep_from_hex(reply[2 * i]) << 4 |
                                            zor_ep_from_hex(reply[2 * i + 1]));
        done += piece;
    }
    return 1;
}
