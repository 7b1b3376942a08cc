// The tq variant: Ethernet frames from its OS queue become 802.11 data frames on ring 0, taken
// by the register model's DMA engine and decoded by tshark; the ring's occupancy limits, the
// pending queue, completion, the transmit thread and the ring set-up's unwinding.

#include <cstdio>
#include <cstring>
#include <sstream>

#include "dp_fixture.h"
#include "wlandrv_tq.h"

#ifndef WLANDRV_TSHARK
#define WLANDRV_TSHARK "tshark"
#endif

namespace {

const uint8_t kAp[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kMe[6] = {0x00, 0xE0, 0x4C, 0x00, 0x00, 0x01};
const uint8_t kDst[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0x10};

class Tq : public WlandrvTest {
   protected:
    void SetUp() override
    {
        WlandrvTest::SetUp();
        wlx_dp_sim_reset();
        wlan_mac_sim_dma_enable(1);
        ConfigDebug[CONFIG_DEBUG_ERR] = 0;
        dev.priv = &tq;
        std::snprintf(dev.name, sizeof dev.name, "wlan0");
        tq.tx_queue = wlx_dp_sim_queue_create(8);
        tq.pending_queue = wlx_dp_sim_queue_create(4);
        tq.xmit_sema = rtos_sema_create_binary();
        tq.xmit_terminate_sema = rtos_sema_create_binary();
        tq.recv_sema = rtos_sema_create_binary();
        std::memcpy(tq.bssid, kAp, 6);
        blocks = os_sim_mem_blocks();
        ASSERT_EQ(tq5934d_init_desc_ring(&dev), 1);
        tq5934d_init_AXIDma(&dev);
        tq5934d_init_interrupt(&dev);
        tq5934d_enable_interrupt(&dev);
        std::memcpy(template_copy, default_txdesc, sizeof template_copy);
    }

    void TearDown() override
    {
        tq5934d_free_desc_ring(&dev);
        release_tx_ring();
        EXPECT_EQ(os_sim_mem_blocks(), blocks);
        std::memcpy(default_txdesc, template_copy, sizeof template_copy);
        wlx_dp_sim_reset();
        WlandrvTest::TearDown();
    }

    // The variant leaves its transmit ring to the driver core on release: the test frees it.
    void release_tx_ring()
    {
        if (!tq.tx_ring.dma) return;
        for (uint32_t i = 0; i < tq.tx_ring.entries; i++)
            wlx_mfree(tq.tx_ring.dma[i], TQ_TXDESC_SIZE);
        wlx_mfree(tq.tx_ring.dma, 0);
        wlx_mfree(tq.tx_ring.desc, 0);
        tq.tx_ring.dma = nullptr;
        tq.tx_ring.desc = nullptr;
    }

    struct sk_buff* eth_frame(uint32_t payload, uint16_t type = 0x88B5)
    {
        struct sk_buff* skb = dev_alloc_skb(14 + payload, 74);
        EXPECT_NE(skb, nullptr);
        std::memcpy(skb->data, kDst, 6);
        std::memcpy(skb->data + 6, kMe, 6);
        skb->data[12] = uint8_t(type >> 8);
        skb->data[13] = uint8_t(type);
        for (uint32_t i = 0; i < payload; i++) skb->data[14 + i] = uint8_t(i + 3);
        skb->len = 14 + payload;
        skb->tail = skb->data + skb->len;
        skb->dev = &dev;
        return skb;
    }

    // Sends one frame as the thread would after the entry signalled it.
    void send(uint32_t payload)
    {
        tq_wlan_xmit_entry(&dev, eth_frame(payload));
        tq5934d_xmit_tasklet(&dev);
    }

    void complete()
    {
        if (tq5934d_interrupt_recognized(&dev)) tq5934d_interrupt_handler(&dev);
    }

    struct tq_priv tq {};
    struct net_device dev {};
    uint32_t blocks = 0;
    uint8_t template_copy[40] = {};
};

std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) != 0) out += "(exit status not 0)";
    return out;
}

TEST_F(Tq, RingSetUp)
{
    EXPECT_EQ(tq.tx_ring.entries, 4u);
    EXPECT_EQ(tq.rxbuffersize, 2112);
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(tq.tx_ring.desc[i].txdw0, 0x0066u);
        EXPECT_EQ(tq.tx_ring.desc[i].txdw1, uint32_t(uintptr_t(tq.tx_ring.dma[i])));
        EXPECT_EQ(tq.rx_desc[i].rxdw1, uint32_t(uintptr_t(tq.rx_buf[i])));
        EXPECT_EQ(tq.rx_desc[i].rxdw0 & 0xFFFFu, 2112u);
    }
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x318)), uint32_t(uintptr_t(tq.tx_ring.desc)));
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x338)), uint32_t(uintptr_t(tq.rx_desc)));
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x380)), 0x20040000u);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x384)) & 0xFFFFu, 0x1004u);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x0B0)), 0x03840000u);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x3EC)), 0x0000007Du);
    // the busdma ring's receive descriptors are another array
    EXPECT_NE(tq.rx_desc, nullptr);
}

TEST_F(Tq, EveryFailedAllocationOfTheSetUpIsUnwound)
{
    tq5934d_free_desc_ring(&dev);
    release_tx_ring();
    ASSERT_EQ(os_sim_mem_blocks(), blocks);
    // 4 receive buffers, the descriptors, the table, 4 transmit descriptors
    for (uint32_t n = 1; n <= 10; n++) {
        SCOPED_TRACE(n);
        os_sim_mem_fail_nth(n);
        EXPECT_EQ(tq5934d_init_desc_ring(&dev), 0);
        EXPECT_EQ(os_sim_mem_blocks(), blocks);
        for (uint8_t* b : tq.rx_buf) EXPECT_EQ(b, nullptr);
    }
    os_sim_mem_fail_nth(0);
    tq.tx_ring = {};
    ASSERT_EQ(tq5934d_init_desc_ring(&dev), 1);
    tq5934d_init_AXIDma(&dev);
}

TEST_F(Tq, ACcmpFrameOf1500BytesOnTheAir)
{
    tq.security = 4;
    tq.tx_pn = 0x0000123456789ABCull;
    const std::string path = "tq.pcap";
    ASSERT_EQ(wlan_mac_sim_dma_pcap(path.c_str()), 1);
    send(1500);
    ASSERT_EQ(wlan_mac_sim_dma_tx_count(), 1u);
    wlan_dma_tx_t t;
    wlan_mac_sim_dma_tx(0, &t);
    EXPECT_EQ(t.len, 1540u);  // h 40: header 24, CCMP 8, SNAP 8
    EXPECT_EQ(t.txbd[0], 13u << 16 | 40u);
    EXPECT_EQ(t.txbd[2] & 0xFFFFu, 1540u);
    EXPECT_EQ(t.txdesc[0] | t.txdesc[1] << 8, 1540);
    EXPECT_EQ(t.txdesc[6] >> 6, 3);  // the CCMP code
    EXPECT_EQ(t.txdesc[2], 0x28);    // the template around them
    EXPECT_EQ(t.txdesc[32], 0x80);
    EXPECT_EQ(tq.tx_pn, 0x0000123456789ABDull);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x3A0)) & 0x7FFu, 1u);
    // the largest packet number is used once, then the count starts again at 0
    complete();
    tq.tx_pn = 0x0000FFFFFFFFFFFFull;
    send(64);
    EXPECT_EQ(tq.tx_pn, 0u);
    complete();
    send(64);
    complete();
    // without security: no protection, no CCMP header, the SNAP header's type readable
    tq.security = 0;
    send(100);
    complete();
    // TKIP and WEP are not supported: the frame goes without a security header
    tq.security = 2;
    ConfigDebug[CONFIG_DEBUG_ERR] = 0x20000;
    send(10);
    complete();
    EXPECT_NE(printed().find("\rDo not support TKIP & WEP\n"), std::string::npos);
    ASSERT_EQ(wlan_mac_sim_dma_pcap(nullptr), 1);
    EXPECT_EQ(tq.tx_ring.qlen, 0u);
    EXPECT_EQ(wlx_core_sim_live_skbs(), 0u);

    const std::string out =
        run(std::string(WLANDRV_TSHARK) + " -r " + path +
            " -T fields -E separator=';' -e wlan.fc.type_subtype -e wlan.fc.ds "
            "-e wlan.addr -e wlan.fc.protected -e wlan.ccmp.extiv -e wlan.wep.key "
            "-e llc.type -e frame.len -e _ws.malformed 2>/dev/null");
    ASSERT_FALSE(out.empty()) << "tshark (" WLANDRV_TSHARK ") gave nothing: is it installed?";
    const std::string addrs = "02:11:22:33:44:55,00:e0:4c:00:00:01,02:66:77:88:99:10";
    EXPECT_EQ(out, "0x0020;0x01;" + addrs + ";1;0x123456789ABC;0;;1540;\n" + "0x0020;0x01;" +
                       addrs + ";1;0xFFFFFFFFFFFF;0;;104;\n" + "0x0020;0x01;" + addrs +
                       ";1;0x000000000000;0;;104;\n" + "0x0020;0x01;" + addrs +
                       ";0;;;0x88b5;132;\n" + "0x0020;0x01;" + addrs + ";1;;0;;42;\n");
    const std::string expert =
        run(std::string(WLANDRV_TSHARK) + " -r " + path + " -q -z expert,error 2>&1");
    EXPECT_EQ(expert.find("Errors"), std::string::npos) << expert;
}

TEST_F(Tq, ThreeDescriptorsInUseLeaveTheFrameQueued)
{
    wlan_mac_sim_dma_hold(1);
    send(64);
    send(64);
    EXPECT_EQ(tq.tx_ring.qlen, 2u);
    send(64);
    EXPECT_EQ(tq.tx_ring.qlen, 3u);
    tq_wlan_xmit_entry(&dev, eth_frame(64));
    tq5934d_xmit_tasklet(&dev);
    EXPECT_EQ(tq.tx_ring.qlen, 3u);
    struct sk_buff* waiting = nullptr;
    EXPECT_EQ(xQueueReceive(tq.tx_queue, &waiting, 0), 1);  // not taken
    kfree_skb_chk_key(waiting, waiting->dev);
    // completion frees the sent buffers
    wlan_mac_sim_dma_hold(0);
    wlan_mac_sim_dma_run();
    complete();
    EXPECT_EQ(tq.tx_ring.qlen, 0u);
    EXPECT_EQ(tq.tx_ring.idx, 3u);
    EXPECT_EQ(wlx_core_sim_live_skbs(), 0u);
}

TEST_F(Tq, AFullPendingQueueFreesTheFrameAndLeavesTheHostIndex)
{
    struct sk_buff* dummy = nullptr;
    for (int i = 0; i < 4; i++) ASSERT_EQ(xQueueGenericSend(tq.pending_queue, &dummy, 0, 0), 1);
    ConfigDebug[CONFIG_DEBUG_ERR] = 0x20000;
    send(64);
    EXPECT_NE(printed().find("\rppending_queue full \n"), std::string::npos) << printed();
    EXPECT_EQ(tq.tx_ring.qlen, 0u);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x3A0)) & 0x7FFu, 0u);
    EXPECT_EQ(wlx_core_sim_live_skbs(), 0u);
    EXPECT_EQ(wlan_mac_sim_dma_tx_count(), 0u);
}

TEST_F(Tq, AFullSendQueueFreesTheFrame)
{
    ConfigDebug[CONFIG_DEBUG_ERR] = 0x20000;
    for (int i = 0; i < 9; i++) tq_wlan_xmit_entry(&dev, eth_frame(10));
    EXPECT_NE(printed().find("\rtx queue full\n"), std::string::npos);
    EXPECT_EQ(wlx_core_sim_live_skbs(), 8u);
    struct sk_buff* skb = nullptr;
    while (xQueueReceive(tq.tx_queue, &skb, 0) == 1) kfree_skb_chk_key(skb, skb->dev);
}

TEST_F(Tq, DispatcherAndMasks)
{
    struct Case {
        uint32_t w0, w1;
        uint32_t overflow;
        bool rx;
    } const cases[] = {
        {0x00800000u, 0, 1, true},  {0, 0x01u, 0, true},  {0, 0x02u, 1, true},
        {0x00080000u, 0, 0, false}, {0x01u, 0, 0, false},
    };
    ConfigDebug[CONFIG_DEBUG_ERR] = 0x20000;
    for (const Case& c : cases) {
        tq5934d_init_interrupt(&dev);
        tq.rx_overflow = 0;
        while (rtos_sema_take(tq.recv_sema, 0)) {
        }
        tq.IntArray[0] = c.w0;
        tq.IntArray[1] = c.w1;
        EXPECT_EQ(tq5934d_interrupt_handler(&dev), 1);
        EXPECT_EQ(tq.rx_overflow, c.overflow);
        EXPECT_EQ(rtos_sema_take(tq.recv_sema, 0), c.rx ? 1 : 0);
        EXPECT_EQ(tq.IntrMask[0] & 0x00800000u, c.rx ? 0u : 0x00800000u);
        EXPECT_EQ(tq.IntArray[0] | tq.IntArray[1], 0u);
    }
    EXPECT_NE(printed().find("\rBeacon interrupt  state  \n"), std::string::npos);
    EXPECT_NE(printed().find("\rBeacon early  state  \n"), std::string::npos);
    EXPECT_NE(printed().find("\rrx overflow  state  \n"), std::string::npos);
    tq5934d_disable_int_butcpwm2(&dev);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x0B0)), 0x02000000u);
    tq5934d_enable_DMA(&dev);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x3EC)), tq.IntrMask[1]);
    tq5934d_disable_DMA(&dev);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x3EC)), 0u);
    tq5934d_disable_interrupt(&dev);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x0B0)), 0u);
    // the completion window on ring 0 and the beacon ring
    wlan_mac_sim_poke32(WLAN_MAC(0x3A0), 3u << 16 | 1u);
    EXPECT_EQ(tq5934d_check_txdesc_closed(&dev, 0, 3), 0);
    EXPECT_EQ(tq5934d_check_txdesc_closed(&dev, 0, 0), 0);
    EXPECT_EQ(tq5934d_check_txdesc_closed(&dev, 0, 1), 1);
    EXPECT_EQ(tq5934d_check_txdesc_closed(&dev, 4, 0), 1);
}

TEST_F(Tq, TheThreadSendsOneFramePerSignalAndEndsWhenAsked)
{
    tq_wlan_xmit_entry(&dev, eth_frame(20));
    tq_wlan_xmit_entry(&dev, eth_frame(20));  // one signal for both: a binary semaphore
    void* h = nullptr;
    struct Ctx {
        struct net_device* dev;
        bool done;
    } ctx{&dev, false};
    ASSERT_TRUE(os_task_create(
        &h, "tq",
        [](void* p) {
            auto* c = static_cast<Ctx*>(p);
            tqwlan_xmit_tasklet(c->dev);
            c->done = true;
        },
        &ctx, 2, 4096));
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(wlan_mac_sim_dma_tx_count(), 1u);
    rtos_sema_give(tq.xmit_sema);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(wlan_mac_sim_dma_tx_count(), 2u);
    tq.xmit_stop = 1;
    rtos_sema_give(tq.xmit_sema);
    for (int i = 0; i < 10 && !ctx.done; i++) ASSERT_TRUE(os_sim_advance_ms(1));
    EXPECT_TRUE(ctx.done);
    EXPECT_EQ(rtos_sema_take(tq.xmit_terminate_sema, 0), 1);
    EXPECT_EQ(wlx_core_sim_count("wlx_thread_enter(WLX_XMIT_TASKLET)"), 1u);
    EXPECT_EQ(wlx_core_sim_count("wlx_thread_exit"), 1u);
    complete();
}

}  // namespace
