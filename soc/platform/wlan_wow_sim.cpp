// The low-power core's receive FIFO and its reserved-page transmissions in the register model
// (see wlan_mac_sim.h): the receive injector, the drops, and the capture of the frames the
// firmware sends from its pages.

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "wlan_mac_sim.h"
#include "wlan_pcap.h"

namespace {

constexpr uint32_t kMac = 0x40080000u;
constexpr uint32_t kRxBuf = 0x400A0000u;
constexpr uint32_t kTxBuf = 0x40090000u;
constexpr uint32_t kRxBufSize = 0x4000u;
constexpr uint32_t kTxBufSize = 0x8000u;
constexpr uint32_t kPageSize = 128u;
constexpr uint32_t kTxDesc = 40u;
constexpr uint32_t kRxDesc = 24u;
constexpr uint32_t kFcs = 4u;

struct Sent {
    uint8_t page;
    uint64_t time_us;
    std::vector<uint8_t> frame;
};

struct State {
    std::recursive_mutex m;
    std::deque<uint16_t> pending;  // the positions of the packets in the FIFO, oldest first
    uint32_t dropped = 0;
    uint8_t prepared = 0;
    std::deque<Sent> sent;
    FILE* pcap = nullptr;
};

State& st()
{
    static State* s = new State;
    return *s;
}

uint16_t peek16(uint32_t addr)
{
    return uint16_t(wlan_mac_sim_peek8(addr) | wlan_mac_sim_peek8(addr + 1) << 8);
}

void poke16(uint32_t addr, uint16_t v)
{
    wlan_mac_sim_poke8(addr, uint8_t(v));
    wlan_mac_sim_poke8(addr + 1, uint8_t(v >> 8));
}

// The FIFO runs from 0 to its boundary (0x116) inclusive.
uint32_t fifo_size()
{
    uint32_t bndy = peek16(kMac + 0x116);
    if (bndy == 0 || bndy >= kRxBufSize) bndy = kRxBufSize - 1u;
    return bndy + 1u;
}

uint32_t crc32(const uint8_t* p, uint32_t len)
{
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < len; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Frees the packets before the new read pointer (bit 0 of 0x286 stays as the firmware set it;
// each write with it set is one drop).
void drop()
{
    State& s = st();
    const uint32_t size = fifo_size();
    const uint16_t old_rp = peek16(kMac + 0x11E);
    const uint16_t new_rp = peek16(kMac + 0x284);
    const uint32_t dist = (uint32_t(new_rp) + size - old_rp) % size;
    while (!s.pending.empty() && (uint32_t(s.pending.front()) + size - old_rp) % size < dist) {
        s.pending.pop_front();
        ++s.dropped;
    }
    poke16(kMac + 0x11E, new_rp);
    wlan_mac_sim_poke8(kMac + 0x287, uint8_t(s.pending.size()));
}

}  // namespace

extern "C" int32_t wlan_mac_sim_rx_inject(const uint8_t* p_frame, uint32_t len,
                                          const wlan_rx_inject_opts_t* p_opts)
{
    State& s = st();
    std::lock_guard<std::recursive_mutex> lk(s.m);
    const wlan_rx_inject_opts_t none = {};
    const wlan_rx_inject_opts_t& o = p_opts ? *p_opts : none;
    const uint32_t size = fifo_size();
    const uint32_t info = (uint32_t(o.drvinfo_units) * 8u) & 0x78u;
    const uint32_t shift = o.shift & 3u;
    const uint32_t pkt_len = len + kFcs;
    if (pkt_len > 0x3FFFu || s.pending.size() >= 255u) return -1;
    const uint32_t total = (kRxDesc + info + shift + pkt_len + 7u) & ~7u;
    uint16_t wp = peek16(kMac + 0x11C);
    if (s.pending.empty()) poke16(kMac + 0x11E, wp);  // an empty FIFO: read where it writes
    const uint16_t rp = peek16(kMac + 0x11E);
    const uint32_t used = s.pending.empty() ? 0u : (uint32_t(wp) + size - rp) % size;
    if (used + total >= size) return -1;

    std::vector<uint8_t> bytes(total, 0);
    bytes[0] = uint8_t(pkt_len);
    bytes[1] = uint8_t((pkt_len >> 8) & 0x3Fu);
    bytes[2] = uint8_t(info / 8u);
    bytes[3] = uint8_t(shift);
    bytes[15] = o.wake_flags;
    bytes[16] = o.pattern_idx;
    if (o.p_drvinfo && info) std::memcpy(&bytes[kRxDesc], o.p_drvinfo, info);
    const uint32_t at = kRxDesc + info + shift;
    if (len) std::memcpy(&bytes[at], p_frame, len);
    const uint32_t fcs = crc32(p_frame, len);
    for (unsigned i = 0; i < 4; ++i) bytes[at + len + i] = uint8_t(fcs >> (8 * i));
    for (uint32_t i = 0; i < total; ++i) wlan_mac_sim_poke8(kRxBuf + (wp + i) % size, bytes[i]);

    s.pending.push_back(wp);
    const int32_t position = wp;
    wp = uint16_t((wp + total) % size);
    poke16(kMac + 0x11C, wp);
    wlan_mac_sim_poke8(kMac + 0x287, uint8_t(s.pending.size()));
    wlan_mac_sim_poke8(kMac + 0x286, uint8_t(wlan_mac_sim_peek8(kMac + 0x286) | 0x02u));
    wlan_mac_sim_raise8(kMac + 0x134, 0x08);
    return position;
}

extern "C" uint32_t wlan_mac_sim_rx_dropped(void)
{
    std::lock_guard<std::recursive_mutex> lk(st().m);
    return st().dropped;
}

extern "C" void wlan_mac_sim_wow_rx_reset(uint16_t boundary, uint16_t start)
{
    State& s = st();
    std::lock_guard<std::recursive_mutex> lk(s.m);
    s.pending.clear();
    poke16(kMac + 0x116, boundary);
    poke16(kMac + 0x11C, uint16_t(start % fifo_size()));
    poke16(kMac + 0x11E, uint16_t(start % fifo_size()));
    wlan_mac_sim_poke8(kMac + 0x287, 0);
    wlan_mac_sim_poke8(kMac + 0x286, uint8_t(wlan_mac_sim_peek8(kMac + 0x286) | 0x02u));
}

extern "C" int wlan_mac_sim_wow_rx(const uint8_t* p_frame, uint32_t len,
                                   const wlan_wow_rx_opts_t* p_opts)
{
    return wlan_mac_sim_rx_inject(p_frame, len, p_opts) >= 0;
}

extern "C" uint32_t wlan_mac_sim_wow_rx_pending(void)
{
    std::lock_guard<std::recursive_mutex> lk(st().m);
    return uint32_t(st().pending.size());
}

extern "C" void wlan_mac_sim_tx_prepared(uint8_t page)
{
    std::lock_guard<std::recursive_mutex> lk(st().m);
    st().prepared = page;
}

extern "C" void wlan_mac_sim_tx_page(uint8_t page)
{
    State& s = st();
    std::lock_guard<std::recursive_mutex> lk(s.m);
    const uint32_t base = kTxBuf + uint32_t(page) * kPageSize;
    uint32_t len = peek16(base);
    const uint32_t room = kTxBufSize - uint32_t(page) * kPageSize - kTxDesc;
    if (len > room) len = room;
    Sent sent{page, wlan_mac_sim_now_us(), std::vector<uint8_t>(len)};
    for (uint32_t i = 0; i < len; ++i) sent.frame[i] = wlan_mac_sim_peek8(base + kTxDesc + i);
    if (s.pcap) wlan_pcap_write(s.pcap, sent.time_us, sent.frame.data(), len);
    s.sent.push_back(std::move(sent));
}

extern "C" size_t wlan_mac_sim_tx_count(void)
{
    std::lock_guard<std::recursive_mutex> lk(st().m);
    return st().sent.size();
}

extern "C" int wlan_mac_sim_tx_frame(size_t index, wlan_tx_frame_t* p_out)
{
    State& s = st();
    std::lock_guard<std::recursive_mutex> lk(s.m);
    if (index >= s.sent.size()) return 0;
    const Sent& f = s.sent[index];
    p_out->page = f.page;
    p_out->len = uint32_t(f.frame.size());
    p_out->p_frame = f.frame.data();
    p_out->time_us = f.time_us;
    return 1;
}

extern "C" int wlan_mac_sim_tx_pcap(const char* p_path)
{
    State& s = st();
    std::lock_guard<std::recursive_mutex> lk(s.m);
    int ok = 1;
    if (s.pcap) ok = wlan_pcap_close(s.pcap) == 0;
    s.pcap = nullptr;
    if (!p_path) return ok;
    s.pcap = wlan_pcap_open(p_path);
    return s.pcap != nullptr;
}

// ---- the register model's hooks ----------------------------------------------------------

// A write the firmware made (after the model stored it).
void wlan_wow_sim_written(uint32_t addr, uint32_t value, unsigned n)
{
    for (unsigned i = 0; i < n; ++i) {
        const uint32_t a = addr + i;
        const uint8_t v = uint8_t(value >> (8 * i));
        if (a == kMac + 0x286 && (v & 0x01u)) {
            std::lock_guard<std::recursive_mutex> lk(st().m);
            drop();
        }
        if (a == kMac + 0x41F && v == 0x20u) {
            uint8_t page;
            {
                std::lock_guard<std::recursive_mutex> lk(st().m);
                page = st().prepared;
            }
            wlan_mac_sim_tx_page(page);
        }
    }
}

void wlan_wow_sim_clear()
{
    State& s = st();
    std::lock_guard<std::recursive_mutex> lk(s.m);
    s.pending.clear();
    s.dropped = 0;
    s.prepared = 0;
    s.sent.clear();
    if (s.pcap) wlan_pcap_close(s.pcap);
    s.pcap = nullptr;
}
