// The MAC's DMA engine of the register model (see wlan_mac_sim.h): it follows the transmit
// rings' host indexes, gathers the frames the buffer descriptors point at, and writes received
// frames into the receive ring.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "wlan_mac_sim.h"
#include "wlan_pcap.h"
#include "wlan_reg.h"

bool wlan_mac_dma_sim_on();
void wlan_mac_dma_sim_index_written(uint32_t off);
void wlan_mac_dma_sim_beacon_start();
void wlan_mac_dma_sim_clear();

namespace {

struct Captured {
    wlan_dma_tx_t rec;
    std::vector<uint8_t> frame;
};

struct Engine {
    std::recursive_mutex m;
    std::atomic<bool> on{false};
    bool hold = false;
    uint32_t entries = 4;
    uint16_t rx_tag = 0;
    std::vector<std::unique_ptr<Captured>> tx;
    FILE* pcap = nullptr;
};

Engine& engine()
{
    static Engine* e = new Engine;
    return *e;
}

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr uint32_t kMac = 0x40080000u;

struct RingRegs {
    uint32_t index_reg;
    uint32_t base_reg;
    uint32_t ring;
    uint32_t done_bit;  // in status 1
};
constexpr RingRegs kRings[] = {{0x3A0, 0x318, 0, 0x04}, {0x3A4, 0x320, 1, 0x08},
                               {0x3A8, 0x328, 2, 0x10}, {0x3AC, 0x330, 3, 0x20},
                               {0x3B0, 0x310, 5, 0x40}, {0x3B8, 0x340, 6, 0x100}};

void fault(const char* what)
{
    // the model's own fault path: a read outside the windows names the address
    std::fprintf(stderr, "wlan DMA model: %s\n", what);
    (void)wlan_mac_sim_peek8(0xFFFFFFF0u);
}

bool addresses_ok()
{
    if (sizeof(void*) == 4) return true;
    fault("the DMA engine needs 32-bit addresses");
    return false;
}

uint8_t* mem(uint32_t addr)
{
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(addr));
}

uint32_t load32(uint32_t addr)
{
    uint32_t v;
    std::memcpy(&v, mem(addr), 4);
    return v;
}

void store32(uint32_t addr, uint32_t v)
{
    std::memcpy(mem(addr), &v, 4);
}

void raise32(uint32_t off, uint32_t bits)
{
    for (unsigned i = 0; i < 4; ++i)
        if ((bits >> (8 * i)) & 0xFFu)
            wlan_mac_sim_raise8(kMac + off + i, uint8_t(bits >> (8 * i)));
}

// Takes one descriptor: its frame into the capture, the own bit cleared.
void take(uint32_t ring, uint32_t slot, uint32_t bd_addr)
{
    Engine& e = engine();
    auto c = std::make_unique<Captured>();
    c->rec.ring = ring;
    c->rec.slot = slot;
    for (unsigned i = 0; i < 8; ++i) c->rec.txbd[i] = load32(bd_addr + 4 * i);
    const uint32_t* w = c->rec.txbd;
    if (w[1]) std::memcpy(c->rec.txdesc, mem(w[1]), sizeof c->rec.txdesc);
    for (unsigned b = 1; b < 4; ++b) {
        const uint32_t len = w[2 * b] & 0xFFFFu, addr = w[2 * b + 1];
        if (len == 0 || addr == 0) break;
        c->frame.insert(c->frame.end(), mem(addr), mem(addr) + len);
    }
    c->rec.len = uint32_t(c->frame.size());
    c->rec.p_frame = c->frame.data();
    store32(bd_addr, w[0] & ~0x80000000u);
    if (e.pcap) wlan_pcap_write(e.pcap, wlan_mac_sim_now_us(), c->frame.data(), c->rec.len);
    e.tx.push_back(std::move(c));
}

void run_ring(const RingRegs& r)
{
    Engine& e = engine();
    if (!e.on || e.hold) return;
    const uint32_t v = wlan_mac_sim_peek32(kMac + r.index_reg);
    const uint32_t host = v & 0x7FFu;
    uint32_t hw = (v >> 16) & 0x7FFu;
    const uint32_t base = wlan_mac_sim_peek32(kMac + r.base_reg);
    if (hw == host || e.entries == 0) return;
    if (!addresses_ok() || base == 0) return;
    while (hw != host) {
        take(r.ring, hw, base + 32u * hw);
        hw = (hw + 1) % e.entries;
        if (hw >= 0x800u) break;
    }
    wlan_mac_sim_poke32(kMac + r.index_reg, (v & 0xF800FFFFu) | (hw << 16));
    raise32(0x3E8, r.done_bit);
}

}  // namespace

bool wlan_mac_dma_sim_on()
{
    return engine().on.load();
}

void wlan_mac_dma_sim_index_written(uint32_t off)
{
    Lock lk(engine().m);
    for (const RingRegs& r : kRings)
        if (r.index_reg == off) run_ring(r);
}

void wlan_mac_dma_sim_beacon_start()
{
    Engine& e = engine();
    Lock lk(e.m);
    if (!e.on || e.hold || !addresses_ok()) return;
    const uint32_t base = wlan_mac_sim_peek32(kMac + 0x308);
    if (base == 0 || !(load32(base) & 0x80000000u)) return;
    take(4, 0, base);
    raise32(0x0B4, 0x00080000u);
}

void wlan_mac_dma_sim_clear()
{
    Engine& e = engine();
    Lock lk(e.m);
    e.on = false;
    e.hold = false;
    e.entries = 4;
    e.rx_tag = 0;
    e.tx.clear();
    if (e.pcap) wlan_pcap_close(e.pcap);
    e.pcap = nullptr;
}

extern "C" void wlan_mac_sim_dma_enable(int on)
{
    engine().on = on != 0;
}

extern "C" void wlan_mac_sim_dma_hold(int hold)
{
    Lock lk(engine().m);
    engine().hold = hold != 0;
}

extern "C" void wlan_mac_sim_dma_run(void)
{
    Lock lk(engine().m);
    for (const RingRegs& r : kRings) run_ring(r);
}

extern "C" void wlan_mac_sim_dma_ring_size(uint32_t entries)
{
    Lock lk(engine().m);
    engine().entries = entries;
}

extern "C" size_t wlan_mac_sim_dma_tx_count(void)
{
    Lock lk(engine().m);
    return engine().tx.size();
}

extern "C" int wlan_mac_sim_dma_tx(size_t index, wlan_dma_tx_t* p_out)
{
    Lock lk(engine().m);
    if (index >= engine().tx.size()) return 0;
    if (p_out) *p_out = engine().tx[index]->rec;
    return 1;
}

extern "C" int wlan_mac_sim_dma_pcap(const char* p_path)
{
    Engine& e = engine();
    Lock lk(e.m);
    if (e.pcap) wlan_pcap_close(e.pcap);
    e.pcap = nullptr;
    if (!p_path) return 1;
    e.pcap = wlan_pcap_open(p_path);
    return e.pcap != nullptr;
}

extern "C" void wlan_mac_sim_dma_set_rx_tag(uint16_t tag)
{
    Lock lk(engine().m);
    engine().rx_tag = uint16_t(tag & 0x1FFFu);
}

extern "C" int wlan_mac_sim_dma_inject(const uint8_t* p_frame, uint32_t len,
                                       const wlan_dma_rx_opts_t* p_opts)
{
    Engine& e = engine();
    wlan_dma_rx_opts_t o{};
    if (p_opts) o = *p_opts;
    {
        Lock lk(e.m);
        if (!addresses_ok()) return 0;
        const uint32_t v = wlan_mac_sim_peek32(kMac + 0x3B4);
        const uint32_t hw = (v >> 16) & 0x7FFu;
        const uint32_t base = wlan_mac_sim_peek32(kMac + 0x338);
        if (base == 0 || e.entries == 0) return 0;
        const uint32_t desc = base + 8u * hw;
        const uint32_t buf = load32(desc + 4);
        const uint32_t size = load32(desc) & 0x3FFFu;
        const uint32_t extra = 24u + o.drvinfo_units * 8u + o.shift_sz;
        if (buf == 0 || extra + len > size) return 0;
        const uint32_t pkt_len = o.pkt_len ? o.pkt_len : len;
        uint8_t d[24] = {};
        const uint32_t w0 = (pkt_len & 0x3FFFu) | uint32_t(o.crc_err & 1) << 14 |
                            uint32_t(o.icv_err & 1) << 15 | uint32_t(o.drvinfo_units & 0xF) << 16 |
                            uint32_t(o.shift_sz & 3) << 24 | uint32_t(o.physt & 1) << 26;
        const uint32_t w1 = uint32_t(o.frag_num & 0xF) | uint32_t(o.mfrag & 1) << 4;
        const uint32_t w2 = uint32_t(o.rpt_type & 0xF);
        std::memcpy(d, &w0, 4);
        std::memcpy(d + 4, &w1, 4);
        std::memcpy(d + 8, &w2, 4);
        std::memcpy(mem(buf), d, sizeof d);
        std::memset(mem(buf + 24), 0, extra - 24u);
        if (len) std::memcpy(mem(buf + extra), p_frame, len);
        const uint32_t tag = uint32_t(e.rx_tag + o.tag_skew) & 0x1FFFu;
        e.rx_tag = uint16_t((e.rx_tag + 1u) & 0x1FFFu);
        store32(desc, (load32(desc) & ~0x1FFF0000u) | tag << 16);
        const uint32_t next = (hw + 1) % e.entries;
        wlan_mac_sim_poke32(kMac + 0x3B4, (v & 0xF800FFFFu) | next << 16);
    }
    raise32(0x0B4, 0x00800000u);
    raise32(0x3E8, o.overflow ? 0x02u : 0x01u);
    return 1;
}
