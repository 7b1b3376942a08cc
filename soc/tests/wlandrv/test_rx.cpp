// Receive hand-over to the IP stack with frames built by scapy: frames for another IPv4
// address are dropped, everything else is handed up once, and the hand-over leaves no buffer
// and no busy count behind; short frames are never read past their end.

#include "scapy_frames.h"
#include "wlandrv_fixture.h"

namespace {

struct Seen {
    std::vector<std::vector<uint8_t>> frames;
    int32_t rx_busy_inside = -1;
};

void take_frame(int idx, unsigned int len, void* p)
{
    auto* seen = static_cast<Seen*>(p);
    sk_buff* skb = qorx_wlan_get_recv_skb(idx);
    ASSERT_NE(skb, nullptr);
    seen->frames.emplace_back(skb->data, skb->data + len);
    seen->rx_busy_inside = qorx_wlan_info[idx].rx_busy;
}

class Receive : public WlandrvTest {
   protected:
    sk_buff* frame_skb(const std::vector<uint8_t>& bytes, int idx = 0)
    {
        sk_buff* skb = qorx_wlan_alloc_skb(unsigned(bytes.size()));
        EXPECT_NE(skb, nullptr);
        if (!skb) return nullptr;
        std::memcpy(skb->data, bytes.data(), bytes.size());
        skb->len = unsigned(bytes.size());
        skb->dev = qorx_wlan_info[idx].dev;
        return skb;
    }
};

TEST_F(Receive, ForeignIpv4IsDroppedEverythingElseHandedUpOnce)
{
    // our address is 192.168.1.10 (the stand-in's interface 0)
    const auto frames = scapy_frames(R"(
mac = dict(dst='00:e0:4c:00:00:01', src='02:11:22:33:44:55')
out(Ether(**mac)/ARP(op=1, psrc='192.168.1.20', pdst='192.168.1.10'))
out(Ether(**mac)/IP(src='192.168.1.20', dst='192.168.1.10')/UDP(sport=5000, dport=5001)/b'ours')
out(Ether(**mac)/IP(src='192.168.1.20', dst='10.0.0.99')/UDP()/b'foreign')
out(Ether(dst='ff:ff:ff:ff:ff:ff', src=mac['src'])/IP(src='192.168.1.20', dst='255.255.255.255')/UDP())
out(Ether(**mac)/IPv6(src='fe80::1', dst='fe80::2')/UDP()/b'six')
full = bytes(Ether(**mac)/IP(src='192.168.1.20', dst='10.0.0.99')/UDP())
out(full[:33])
out(full[:34])
)");
    ASSERT_EQ(frames.size(), 7u);
    ASSERT_EQ(frames[5].size(), 33u);
    ASSERT_EQ(frames[6].size(), 34u);
    const bool handed_up[7] = {true, true, false, true, true, true, false};

    bring_up();
    Seen seen;
    wlx_core_sim_set_rx_hook(take_frame, &seen);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        seen = Seen{};
        wlx_core_sim_clear_calls();
        qorx_netif_rx(frame_skb(frames[i]));
        const size_t up = handed_up[i] ? 1u : 0u;
        EXPECT_EQ(wlx_core_sim_count("netif_rx("), up);
        ASSERT_EQ(seen.frames.size(), up);
        if (up) {
            EXPECT_EQ(seen.frames[0], frames[i]);
            EXPECT_EQ(seen.rx_busy_inside, 1);
        }
        EXPECT_EQ(wlx_core_sim_count("kfree_skb_chk_key(wlan0)"), 1u);
        EXPECT_EQ(qorx_wlan_info[0].rx_busy, 0);
        EXPECT_EQ(qorx_wlan_info[0].skb, nullptr);
        EXPECT_EQ(wlx_core_sim_live_skbs(), 0u);
        // the destination is asked about only where the frame holds one
        const bool ipv4 = frames[i][12] == 0x08 && frames[i][13] == 0x00;
        EXPECT_EQ(wlx_core_sim_count("netif_is_valid_IP("),
                  ipv4 && frames[i].size() >= 34 ? 1u : 0u);
    }
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(rtos_sema_take(qorx_wlan_info[0].netif_rx_sema, 0), 1)
        << "the semaphore is given back";
}

TEST_F(Receive, DisabledInterfaceAndNullBuffer)
{
    const auto frames = scapy_frames("out(Ether()/IP(dst='192.168.1.10')/UDP())\n");
    ASSERT_EQ(frames.size(), 1u);
    bring_up();
    sk_buff* skb = frame_skb(frames[0]);
    qorx_wlan_info[0].enable = 0;
    wlx_core_sim_clear_calls();
    qorx_netif_rx(skb);
    EXPECT_EQ(calls(), "kfree_skb_chk_key(wlan0) ");
    EXPECT_EQ(printed(), "\n\r[qorx_netif_rx] netif is DOWN");
    EXPECT_EQ(qorx_wlan_info[0].rx_busy, 0);
    EXPECT_EQ(wlx_core_sim_live_skbs(), 0u);

    clear_printed();
    wlx_core_sim_clear_calls();
    qorx_netif_rx(nullptr);
    EXPECT_EQ(printed(), "\n\r[qorx_netif_rx] skb is NULL");
    EXPECT_EQ(calls(), "");
}

TEST_F(Receive, SecondInterfaceUsesItsOwnAddress)
{
    // interface 1 owns 192.168.43.1
    const auto frames = scapy_frames(R"(
out(Ether()/IP(dst='192.168.43.1')/UDP())
out(Ether()/IP(dst='192.168.1.10')/UDP())
)");
    ASSERT_EQ(frames.size(), 2u);
    bring_up(WLX_MODE_STA, WLX_MODE_AP);
    sk_buff* ours = frame_skb(frames[0], 1);
    sk_buff* other = frame_skb(frames[1], 1);
    wlx_core_sim_clear_calls();
    qorx_netif_rx(ours);
    qorx_netif_rx(other);
    EXPECT_EQ(calls(),
              "netif_is_valid_IP(1,192.168.43.1) netif_rx(1,42) kfree_skb_chk_key(wlan1) "
              "netif_is_valid_IP(1,192.168.1.10) kfree_skb_chk_key(wlan1) ");
}

}  // namespace
