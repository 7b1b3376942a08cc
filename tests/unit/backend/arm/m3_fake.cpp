#include "m3_fake.h"

#include <cstring>

#include "zor_ep_conf.h"
#include "zor_ep_platform.h"
#include "zor_ep_types.h"

namespace m3_fake {

state s;

void reset()
{
    s = state{};
}

std::vector<unsigned int> writes_to(unsigned int addr)
{
    std::vector<unsigned int> out;
    for (const access& a : s.log)
        if (a.write && a.addr == addr) out.push_back(a.value);
    return out;
}

std::vector<std::pair<unsigned int, unsigned int>> writes()
{
    std::vector<std::pair<unsigned int, unsigned int>> out;
    for (const access& a : s.log)
        if (a.write) out.emplace_back(a.addr, a.value);
    return out;
}

namespace {

constexpr unsigned int DHCSR = 0xE000EDF0, DFSR = 0xE000ED30;

bool is_dwt_function(unsigned int a)
{
    return a >= 0xE0001028 && a < 0xE0001028 + 16 * 15 && (a - 0xE0001028) % 16 == 0;
}

unsigned int read_word(unsigned int a)
{
    const auto sc = s.script.find(a);
    if (sc != s.script.end() && !sc->second.empty()) {
        const unsigned int v = sc->second.front();
        sc->second.pop_front();
        return v;
    }
    if (a == DHCSR) {
        ++s.dhcsr_reads;
        unsigned int v = s.mem[a] & 0xFFFF;
        if (s.halted) v |= (1u << 17) | 2u;  // a halted core reads C_HALT set
        if (s.sleeping) v |= 1u << 18;
        return v;
    }
    if (a == 0xE000ED80) return s.ccsidr[s.mem[0xE000ED84]];
    unsigned int v = s.mem[a];
    if (is_dwt_function(a) && ((s.matched >> ((a - 0xE0001028) / 16)) & 1)) v |= 1u << 24;
    return v;
}

void write_word(unsigned int a, unsigned int v)
{
    if (a == DHCSR) {
        if ((v >> 16) != 0xA05F) return;
        s.mem[a] = v & 0xFFFF;
        if ((v & 2) && !s.never_halts) s.halted = true;
        if (!(v & 2)) s.halted = (v & 4) != 0;  // a step halts again at once
        return;
    }
    if (a == DFSR) {
        s.mem[a] &= ~v;
        return;
    }
    if (is_dwt_function(a) && s.no_datavmatch) v &= ~0x100u;
    s.mem[a] = v;
}

}  // namespace

unsigned int lane_mask(unsigned int a, unsigned int size)
{
    if (size == 4) return 0xFFFFFFFFu;
    const unsigned int off = size == 2 ? a & 2 : a & 3;
    const unsigned int shift = s.big_endian_ap ? 8 * (4 - size - off) : 8 * off;
    return ((1u << (8 * size)) - 1) << shift;
}

unsigned int byte_at(unsigned int a)
{
    return (s.mem[a & ~3u] & lane_mask(a, 1)) >> __builtin_ctz(lane_mask(a, 1));
}

void set_byte(unsigned int a, unsigned int v)
{
    const unsigned int m = lane_mask(a, 1);
    unsigned int& w = s.mem[a & ~3u];
    w = (w & ~m) | ((v << __builtin_ctz(m)) & m);
}

}  // namespace m3_fake

using namespace m3_fake;

// ---- the debug-port layer ------------------------------------------------------------------

BOOL zor_ep_probe_arm_ap_mem_burst_read_ahb_ap_memory(unsigned int address, unsigned int size,
                                                      unsigned int count, unsigned int* data_buf)
{
    for (unsigned int i = 0; i < count; ++i) {
        const unsigned int a = size == 4 ? (address & ~3u) + 4 * i : address + size * i;
        if (s.fail_addr != 0 && (a & ~3u) == s.fail_addr) return FALSE;
        const unsigned int w = read_word(a & ~3u);
        data_buf[i] = w & lane_mask(a, size);
        s.log.push_back({false, a, size, data_buf[i]});
    }
    return TRUE;
}

BOOL zor_ep_probe_arm_ap_mem_burst_write_ahb_ap_memory(unsigned int, unsigned int address,
                                                       unsigned int size, unsigned int count,
                                                       unsigned int* data)
{
    // The layer stages two or three single bytes as its engine takes them (the first
    // element's byte goes last); the engine then writes each element to DRW as it is, at TAR
    // address + k * size, and the MEM-AP takes the lanes of that address.
    unsigned int staged[3] = {};
    unsigned int* buffer = data;
    if (size == 1 && count == 2) {
        staged[1] = data[0] << 8;
        staged[0] = data[1] >> 8;
        buffer = staged;
    } else if (size == 1 && count == 3) {
        staged[2] = data[0] << 16;
        staged[1] = data[1];
        staged[0] = data[2] >> 16;
        buffer = staged;
    }
    for (unsigned int i = 0; i < count; ++i) {
        const unsigned int a = size == 4 ? address + 4 * i : address + size * i;
        if (s.fail_addr != 0 && (a & ~3u) == s.fail_addr) return FALSE;
        s.log.push_back({true, a, size, buffer[i]});
        if (size == 4) {
            write_word(a, buffer[i]);
        } else {
            const unsigned int lanes = lane_mask(a, size);
            unsigned int& w = s.mem[a & ~3u];
            w = (w & ~lanes) | (buffer[i] & lanes);
        }
    }
    return TRUE;
}

BOOL zor_ep_probe_arm_ap_mem_rd_wr_32(unsigned int, unsigned int addr, unsigned int* buf,
                                      unsigned int, BOOL rd_wr)
{
    s.log.push_back({rd_wr != 0, addr, 4, rd_wr ? *buf : read_word(addr)});
    if (rd_wr)
        write_word(addr, *buf);
    else
        *buf = s.log.back().value;
    return TRUE;
}

BOOL zor_ep_probe_arm_m3_read_all_reg(unsigned int, int, int count, unsigned int* data_buf)
{
    ++s.read_outs;
    std::memcpy(data_buf, s.regs, sizeof(unsigned int) * static_cast<size_t>(count));
    return TRUE;
}

BOOL zor_ep_probe_arm_dp_get_reg(int, unsigned int* buf, unsigned int* ack_buf)
{
    *buf = s.sleeping ? 0x10000000u : 0xF0000000u;
    if (ack_buf) *ack_buf = 2;
    return TRUE;
}

BOOL zor_ep_probe_arm_dp_set_reg(unsigned int, unsigned int*)
{
    return TRUE;
}

BOOL zor_ep_probe_arm_dp_clr_err(void)
{
    return TRUE;
}

BOOL zor_ep_probe_arm_dp_init(void)
{
    return TRUE;
}

BOOL zor_ep_probe_arm_dap_get_reg(int, unsigned int*, unsigned int*)
{
    return TRUE;
}

BOOL zor_ep_probe_arm_ap_m3_init(int)
{
    return TRUE;
}

void zor_ep_probe_set_arm_m3_range_clean(BOOL (*)(unsigned int, unsigned int)) {}

// ---- probe services of the bring-up ---------------------------------------------------------

BOOL zor_ep_probe_set_reg(unsigned int, unsigned int)
{
    return TRUE;
}

unsigned char zor_ep_probe_rd_reg(unsigned int)
{
    return 0x80;
}

BOOL zor_ep_probe_tap_para_init(void)
{
    return TRUE;
}

BOOL zor_ep_probe_tap_sel(int)
{
    return TRUE;
}

BOOL zor_ep_probe_clr_dma_reg(void)
{
    return TRUE;
}

BOOL zor_ep_probe_target_reset_unactive(void)
{
    return TRUE;
}

BOOL zor_ep_probe_mem_test_polling_en(int, int)
{
    return TRUE;
}

// ---- the GDB server's packet writer --------------------------------------------------------

int zor_ep_gdb_put_packet(SOCKET, const char* buf, int Count)
{
    s.sent.emplace_back(buf, static_cast<size_t>(Count));
    return 1;
}
