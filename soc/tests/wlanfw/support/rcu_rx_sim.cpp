// The RCU test program's view of the MAC's receive side (see rcu_rx_sim.h).
#include "rcu_rx_sim.h"

#include <gtest/gtest.h>

#include "wlan_mac_sim.h"
#include "wlan_reg.h"

namespace {

std::vector<uint16_t>& drops()
{
    static std::vector<uint16_t> d;
    return d;
}

uint16_t peek16(uint32_t addr)
{
    return uint16_t(wlan_mac_sim_peek8(addr) | wlan_mac_sim_peek8(addr + 1) << 8);
}

void on_write(uint32_t addr, uint32_t value, unsigned width)
{
    if (addr == WLAN_MAC(0x6B7) && width == 1 && value == 0x11)
        wlan_mac_sim_poke8(WLAN_MAC(0x6B4), uint8_t(wlan_mac_sim_peek8(WLAN_MAC(0x6B4)) & 0xF0u));
    if (addr <= WLAN_MAC(0x286) && addr + width > WLAN_MAC(0x286) &&
        ((value >> (8 * (WLAN_MAC(0x286) - addr))) & 0x01u))
        drops().push_back(peek16(WLAN_MAC(0x284)));
}

}  // namespace

void rcu_rx_reset(uint16_t boundary, uint16_t start)
{
    drops().clear();
    wlan_mac_sim_wow_rx_reset(boundary, start);
    // The drop pointer and command of a run before stay in the registers otherwise: the next
    // write of 0x286 would drop to the old pointer.
    wlan_mac_sim_poke8(WLAN_MAC(0x284), uint8_t(start));
    wlan_mac_sim_poke8(WLAN_MAC(0x285), uint8_t(start >> 8));
    wlan_mac_sim_poke8(WLAN_MAC(0x286), uint8_t(wlan_mac_sim_peek8(WLAN_MAC(0x286)) & ~0x01u));
    wlan_mac_sim_set_write_hook(on_write);
}

uint16_t rcu_rx_inject(const std::vector<uint8_t>& frame, uint8_t drvinfo_units, uint8_t shift)
{
    wlan_wow_rx_opts_t o = {};
    o.drvinfo_units = drvinfo_units;
    o.shift = shift;
    EXPECT_TRUE(wlan_mac_sim_wow_rx(frame.data(), uint32_t(frame.size()), &o))
        << "the receive FIFO had no room";
    return peek16(WLAN_MAC(0x11C));  // the model's write pointer: the next packet
}

const std::vector<uint16_t>& rcu_rx_drops()
{
    return drops();
}

size_t rcu_rx_pending()
{
    return wlan_mac_sim_wow_rx_pending();
}
