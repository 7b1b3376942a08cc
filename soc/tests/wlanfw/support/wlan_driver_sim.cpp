#include "wlan_driver_sim.h"

#include "wlan_mac_sim.h"

WlanDriverSim::WlanDriverSim()
{
    wlan_h2c_host_init(&host_);
    wlan_rom_sim_set_c2h_sink(&WlanDriverSim::on_c2h, this);
}

WlanDriverSim::~WlanDriverSim()
{
    wlan_rom_sim_set_c2h_sink(nullptr, nullptr);
}

bool WlanDriverSim::send(uint8_t cmd_id, const uint8_t payload[WLANFW_H2C_PAYLOAD])
{
    return wlan_h2c_host_send(&host_, cmd_id, payload) != 0;
}

std::vector<C2H_EVT_HDR> WlanDriverSim::received() const
{
    std::lock_guard<std::mutex> lk(lock_);
    return records_;
}

void WlanDriverSim::on_c2h(const C2H_EVT_HDR* p_record, void* p_ctx)
{
    auto* self = static_cast<WlanDriverSim*>(p_ctx);
    std::lock_guard<std::mutex> lk(self->lock_);
    self->records_.push_back(*p_record);
}
