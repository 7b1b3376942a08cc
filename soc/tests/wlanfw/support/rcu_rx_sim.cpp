// The receive side of the MAC for the RCU test program (see rcu_rx_sim.h).
#include "rcu_rx_sim.h"

#include <deque>

#include "wlan_mac_sim.h"
#include "wlan_reg.h"

namespace {

constexpr uint32_t kRxBuf = 0x400A0000u;

struct RxState {
    uint16_t boundary = 0x3FFF;
    uint16_t write = 0;
    std::deque<uint16_t> packets;  // start positions, oldest first
    std::vector<uint16_t> drops;
};

RxState& rx()
{
    static RxState s;
    return s;
}

uint16_t wrap(uint32_t pos)
{
    const uint32_t b = rx().boundary;
    return uint16_t(pos > b ? pos - b - 1 : pos);
}

void put(uint32_t pos, uint8_t v)
{
    wlan_mac_sim_poke8(kRxBuf + wrap(pos), v);
}

void on_write(uint32_t addr, uint32_t value, unsigned width)
{
    if (addr == WLAN_MAC(0x6B7) && width == 1 && value == 0x11)
        wlan_mac_sim_poke8(WLAN_MAC(0x6B4), uint8_t(wlan_mac_sim_peek8(WLAN_MAC(0x6B4)) & 0xF0u));
    if (addr > WLAN_MAC(0x286) || addr + width <= WLAN_MAC(0x286)) return;
    if (!((value >> (8 * (WLAN_MAC(0x286) - addr))) & 0x01u)) return;
    RxState& s = rx();
    const uint16_t ptr = uint16_t(wlan_mac_sim_peek8(WLAN_MAC(0x284)) |
                                  wlan_mac_sim_peek8(WLAN_MAC(0x285)) << 8);
    s.drops.push_back(ptr);
    // the packets up to the pointer are gone
    while (!s.packets.empty() && s.packets.front() != ptr) s.packets.pop_front();
    wlan_mac_sim_poke8(WLAN_MAC(0x11E), uint8_t(ptr));
    wlan_mac_sim_poke8(WLAN_MAC(0x11F), uint8_t(ptr >> 8));
    wlan_mac_sim_poke8(WLAN_MAC(0x287), uint8_t(s.packets.size()));
    wlan_mac_sim_poke8(WLAN_MAC(0x286), uint8_t(wlan_mac_sim_peek8(WLAN_MAC(0x286)) & ~0x01u));
}

}  // namespace

void rcu_rx_reset(uint16_t boundary, uint16_t start)
{
    RxState& s = rx();
    s = RxState{};
    s.boundary = boundary;
    s.write = start;
    wlan_mac_sim_poke8(WLAN_MAC(0x116), uint8_t(boundary));
    wlan_mac_sim_poke8(WLAN_MAC(0x117), uint8_t(boundary >> 8));
    wlan_mac_sim_poke8(WLAN_MAC(0x11E), uint8_t(start));
    wlan_mac_sim_poke8(WLAN_MAC(0x11F), uint8_t(start >> 8));
    wlan_mac_sim_poke8(WLAN_MAC(0x287), 0);
    wlan_mac_sim_set_write_hook(on_write);
}

uint16_t rcu_rx_inject(const std::vector<uint8_t>& frame, uint8_t drvinfo_units, uint8_t shift)
{
    RxState& s = rx();
    const uint16_t p = s.write;
    const uint32_t len = uint32_t(frame.size()) & 0x3FFFu;
    const uint32_t offset = 24u + 8u * (drvinfo_units & 0x0Fu) + (shift & 0x03u);
    put(p, uint8_t(len));
    put(p + 1u, uint8_t(len >> 8));
    put(p + 2u, uint8_t(drvinfo_units & 0x0Fu));
    put(p + 3u, uint8_t(shift & 0x03u));
    for (uint32_t i = 4; i < offset; ++i) put(p + i, 0);
    for (uint32_t i = 0; i < len; ++i) put(p + offset + i, frame[i]);
    s.write = wrap(uint16_t(p + ((len + offset + 7u) & ~7u)));
    s.packets.push_back(p);
    wlan_mac_sim_poke8(WLAN_MAC(0x287), uint8_t(s.packets.size()));
    wlan_mac_sim_raise8(WLAN_MAC(0x134), 0x08);
    return s.write;
}

const std::vector<uint16_t>& rcu_rx_drops()
{
    return rx().drops;
}

size_t rcu_rx_pending()
{
    return rx().packets.size();
}
