// The application core's Wi-Fi driver as the firmware's tests see it: it sends H2C commands
// through the one mailbox writer (wlan_h2c_host.h) and receives the C2H records that the mask
// ROM's IssueC2HPKT hands over.
#ifndef SOC_TESTS_WLANFW_DRIVER_SIM_H
#define SOC_TESTS_WLANFW_DRIVER_SIM_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "wlan_h2c_host.h"
#include "wlanfw_host_if.h"

class WlanDriverSim {
   public:
    WlanDriverSim();
    ~WlanDriverSim();
    WlanDriverSim(const WlanDriverSim&) = delete;
    WlanDriverSim& operator=(const WlanDriverSim&) = delete;

    // Writes one command into the next mailbox; false while that box still holds one.
    bool send(uint8_t cmd_id, const uint8_t payload[WLANFW_H2C_PAYLOAD]);
    // The records received so far, in order.
    std::vector<C2H_EVT_HDR> received() const;

   private:
    static void on_c2h(const C2H_EVT_HDR* p_record, void* p_ctx);
    wlan_h2c_host_t host_;
    mutable std::mutex lock_;
    std::vector<C2H_EVT_HDR> records_;
};

#endif
