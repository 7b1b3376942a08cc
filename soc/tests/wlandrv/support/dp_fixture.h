// The data-path tests start from one station adapter (wlan0) whose rings are built and whose
// DMA engine set-up is done, with the register model's DMA engine on: frames the driver puts
// on a ring come back in the engine's capture, received frames are injected into the receive
// ring. 32-bit builds only (the descriptors hold addresses of the test's memory).
#ifndef SOC_TESTS_WLANDRV_DP_FIXTURE_H
#define SOC_TESTS_WLANDRV_DP_FIXTURE_H

#include <string>
#include <vector>

#include "qnc5934d_xmit.h"
#include "wlandrv_busdma.h"
#include "wlandrv_fixture.h"
#include "wlx_dp_sim.h"

class DpTest : public WlandrvTest {
   protected:
    void SetUp() override
    {
        WlandrvTest::SetUp();
        wlx_dp_sim_reset();
        wlan_mac_sim_dma_enable(1);
        ConfigDebug[CONFIG_DEBUG_ERR] = 0;
        dev = wlx_drv_probe(nullptr, WLX_MODE_STA);
        ASSERT_NE(dev, nullptr);
        a = wlx_core_sim_adapter(dev);
        a->isprimary = 1;
        a->hw_init_completed = 1;
        a->mlmepriv.fw_state = WIFI_STATION_STATE | WIFI_ASOC_STATE;
        dvbus_set_intf_ops(&ops);
        wlx_dp_sim_attach(a, &ops);
        ASSERT_EQ(qnc5934d_init_desc_ring(a), 1);
        ROM_WIFI_InitDvDma_patch(a->xmitpriv.tx_ring, a->recvpriv.rx_ring.desc);
        InitInterrupt5934d(a);
        EnableInterrupt5934d(a);
        a->HalData->RxExpectTag = 0;
        wlx_core_sim_clear_calls();
        clear_printed();
    }

    void TearDown() override
    {
        qnc5934d_free_desc_ring(a);
        wlx_dp_sim_reset();
        WlandrvTest::TearDown();
    }

    static uint32_t mac32(uint32_t off) { return wlan_mac_sim_peek32(WLAN_MAC(off)); }
    static void set_index(uint32_t reg, uint32_t host, uint32_t hw)
    {
        wlan_mac_sim_poke32(WLAN_MAC(reg), (hw << 16) | host);
    }
    // The frames the DMA engine took, in order.
    static std::vector<std::vector<uint8_t>> on_air()
    {
        std::vector<std::vector<uint8_t>> out;
        for (size_t i = 0; i < wlan_mac_sim_dma_tx_count(); i++) {
            wlan_dma_tx_t t;
            wlan_mac_sim_dma_tx(i, &t);
            out.emplace_back(t.p_frame, t.p_frame + t.len);
        }
        return out;
    }

    struct _io_ops ops {};
    struct net_device* dev = nullptr;
    _adapter* a = nullptr;
};

#endif
