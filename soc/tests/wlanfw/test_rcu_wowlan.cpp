// The RCU build's wake-on-WLAN with frames built by scapy, received through the model's receive
// FIFO (rcu_rx_sim keeps the drop pointers): the vendor action frame that lists this station wakes the
// host, everything else is dropped; the address list ends at its last whole address; packets
// that wrap past the buffer's boundary; the release failures; the enable's checks and the
// window's timer.

#include <string>
#include <vector>

#include "rcu_fixture.h"
#include "scapy_frames.h"

namespace {

constexpr uint8_t kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// One frame per line: the cases below name them by index.
enum Frame : size_t {
    kOwnThird,        // the wake frame, this station third in a list of 18 bytes
    kListLength0,     // the right identifiers, a list length of 0 (the address behind it)
    kOtherWord,       // category 127 and the identifier, another second word
    kOtherCategory,   // an action frame of category 4 (public) with the same bytes
    kData,            // a data frame to this station
    kBeacon,          // a beacon
    kNotListed,       // the wake frame's layout, this station not in the list
    kLength7First,    // list length 7: this station first, one byte left over
    kLength13Second,  // length 13: second
    kLength13Third,   // length 13: only one byte of the third address
    kLength4,         // length 4: no whole address
    kLength7Other,    // length 7: another station and a byte
};

const char* const kScript = R"(
own = '02:11:22:33:44:55'
ap = '02:aa:bb:cc:dd:01'
w0 = bytes([0x7f, 0x00, 0x0d, 0x4b])
w1 = bytes([0x7f, 0x01, 0x03, 0xaa])
o1 = mac2str('02:00:00:00:00:01')
o2 = mac2str('02:00:00:00:00:02')
me = mac2str(own)
def act(body):
    return Dot11(type=0, subtype=13, addr1=own, addr2=ap, addr3=ap) / Raw(body)
out(act(w0 + w1 + bytes([18]) + o1 + o2 + me))
out(act(w0 + w1 + bytes([0]) + me))
out(act(w0 + bytes([0x7f, 0x01, 0x03, 0xab]) + bytes([6]) + me))
out(act(bytes([0x04, 0x00, 0x0d, 0x4b]) + w1 + bytes([6]) + me))
out(Dot11(type=2, subtype=0, FCfield='from-DS', addr1=own, addr2=ap, addr3=ap) / LLC() / SNAP() /
    IP(src='192.168.1.1', dst='192.168.1.10') / UDP(sport=7, dport=7) / Raw(w0 + w1 + me))
out(Dot11(type=0, subtype=8, addr1='ff:ff:ff:ff:ff:ff', addr2=ap, addr3=ap) /
    Dot11Beacon() / Dot11Elt(ID=0, info=b'rcu'))
out(act(w0 + w1 + bytes([12]) + o1 + o2))
out(act(w0 + w1 + bytes([7]) + me + b'\x00'))
out(act(w0 + w1 + bytes([13]) + o1 + me + b'\x00'))
out(act(w0 + w1 + bytes([13]) + o1 + o2 + me[:1]))
out(act(w0 + w1 + bytes([4]) + me[:4]))
out(act(w0 + w1 + bytes([7]) + o1 + b'\x02'))
)";

class RcuWow : public Rcu {
   protected:
    void SetUp() override
    {
        Rcu::SetUp();
        bring_up();
        for (uint32_t i = 0; i < 6; ++i) wlan_mac_sim_poke8(WLAN_MAC(0x610) + i, kOwn[i]);
        // the light power save left the RF on
        lps().rf_state_now = 1;
        lps().rf_state_request = 1;
        frames_ = scapy_frames(kScript);
        ASSERT_EQ(frames_.size(), size_t(kLength7Other) + 1);
        ASSERT_EQ(frames_[kOwnThird][0], 0xD0);
        ASSERT_EQ(frames_[kBeacon][0], 0x80);
        ASSERT_EQ(frames_[kData][0], 0x08);
    }

    // Sub-id 5 with the interval's bits 16-25 (its low six bits are the sub-id byte's top six,
    // 000001) and the window.
    static uint32_t wow_word(uint32_t interval_high, uint8_t window)
    {
        return RCU_H2C_WORD(RCU_H2C_WOW_ON) | interval_high << 16 | uint32_t(window) << 26;
    }
    static uint8_t reason() { return wlan_mac_sim_peek8(WLANFW_REG_WAKE_REASON); }
    static uint8_t toggle() { return uint8_t(mac8(0x14D) & 0x80); }
    static uint32_t wakes() { return uint32_t(wlan_rom_sim_count("px4_set_wake_event(80)")); }

    std::vector<std::vector<uint8_t>> frames_;
};

TEST_F(RcuWow, EnableClosesTheRfAndStartsTheInterval)
{
    command(wow_word(0, 10));
    EXPECT_EQ(func_en() & RCU_WOW_FUNC_EN, RCU_WOW_FUNC_EN);
    EXPECT_EQ(RcuSysMib.rcu_h2c_parms.wow_IVL_100ms, 1);  // the overlap's reading
    EXPECT_EQ(RcuSysMib.rcu_h2c_parms.wow_OpenRF_TO_ms, 10);
    EXPECT_EQ(mac8(0x130) & 0x08, 0x08);  // packet-received interrupt on
    EXPECT_EQ(mac8(0x286) & 0x04, 0x04);  // dropping on
    EXPECT_EQ(mac8(0x690) & 0x02, 0x02);
    EXPECT_EQ(RXFF0_BNDY, 0x3FFF);
    // the LPS task closed the RF (wake-on-WLAN: no null frame)
    EXPECT_EQ(lps().rf_state_now, 0);
    EXPECT_EQ(mac8(0x6B7), 0x11);
    EXPECT_EQ(mac8(0x522), 0xFF);
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x41F), 0x20), 0u);
    EXPECT_EQ(wlan_mac_sim_timer_count(RCU_GTIMER_REG(1)), 100000u);
    // the first window opens after the interval
    wlan_mac_sim_advance_us(100000);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(lps().rf_state_now, 1);
    EXPECT_EQ(wlan_mac_sim_timer_count(RCU_GTIMER_REG(2)), 10000u);
}

TEST_F(RcuWow, AVendorFrameListingThisStationWakesTheHost)
{
    command(wow_word(0, 10));
    const uint16_t n1 = rcu_rx_inject(frames_[kNotListed]);
    const uint16_t n2 = rcu_rx_inject(frames_[kOwnThird]);
    const uint16_t n3 = rcu_rx_inject(frames_[kBeacon]);
    EXPECT_EQ(RCU_ComTaskBitMap, RCU_SIG_PARSE);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(reason(), RCU_WAKE_REASON_FRAME);
    EXPECT_EQ(toggle(), 0x80);
    EXPECT_EQ(wakes(), 1u);
    EXPECT_EQ(func_en() & RCU_WOW_FUNC_EN, 0);  // the wake ends the function
    EXPECT_EQ(RcuSysMib.rcu_wow_parms & RCU_WOW_WAKEUP, 0);
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x15B), 0), 1u);  // the window's timer cleared
    // every packet of the pass dropped, the wake frame too
    EXPECT_EQ(rcu_rx_drops(), (std::vector<uint16_t>{n1, n2, n3}));
    EXPECT_EQ(rcu_rx_pending(), 0u);
    EXPECT_EQ(printed(), "");

    // after the wake the frames stay for the host
    rcu_rx_inject(frames_[kOwnThird]);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(rcu_rx_pending(), 1u);
    EXPECT_EQ(wakes(), 1u);
}

TEST_F(RcuWow, EveryOtherFrameIsDroppedAndTheListEndsAtItsLastWholeAddress)
{
    const struct {
        Frame frame;
        bool wakes;
    } cases[] = {
        {kListLength0, false}, {kOtherWord, false},     {kOtherCategory, false},
        {kData, false},        {kBeacon, false},        {kNotListed, false},
        {kLength7First, true}, {kLength13Second, true}, {kLength13Third, false},
        {kLength4, false},     {kLength7Other, false},
    };
    command(wow_word(0, 10));
    for (const auto& c : cases) {
        const uint8_t before = toggle();
        const size_t drops = rcu_rx_drops().size();
        const uint16_t next = rcu_rx_inject(frames_[c.frame]);
        ASSERT_TRUE(os_sim_pump());
        EXPECT_EQ(reason(), c.wakes ? RCU_WAKE_REASON_FRAME : 0) << c.frame;
        EXPECT_EQ(toggle() != before, c.wakes) << c.frame;
        ASSERT_EQ(rcu_rx_drops().size(), drops + 1) << c.frame;
        EXPECT_EQ(rcu_rx_drops().back(), next) << c.frame;
        EXPECT_EQ(rcu_rx_pending(), 0u) << c.frame;
        if (c.wakes) {
            wlan_mac_sim_poke8(WLANFW_REG_WAKE_REASON, 0);
            command(wow_word(0, 10));  // the host switches it on again
        }
    }
    EXPECT_EQ(wakes(), 2u);
    EXPECT_EQ(printed(), "");
}

TEST_F(RcuWow, PacketsWrappingPastTheBoundaryAreWalkedWithTheWrappedPosition)
{
    // a 512-byte buffer, the first packet near its end: the wake frame's list wraps
    rcu_rx_reset(0x1FF, 0x1C0);
    command(wow_word(0, 10));
    EXPECT_EQ(RXFF0_BNDY, 0x1FF);
    const uint16_t n1 = rcu_rx_inject(frames_[kOwnThird]);
    // with the FCS the model appends, past 0x1FF and round to the start
    ASSERT_EQ(n1, 0x1C0 + ((24 + frames_[kOwnThird].size() + 4 + 7) & ~7u) - 0x200);
    const uint16_t n2 = rcu_rx_inject(frames_[kData]);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(reason(), RCU_WAKE_REASON_FRAME);
    EXPECT_EQ(rcu_rx_drops(), (std::vector<uint16_t>{n1, n2}));
    EXPECT_EQ(wlan_mac_sim_peek8(WLAN_MAC(0x11E)) | wlan_mac_sim_peek8(WLAN_MAC(0x11F)) << 8, n2);

    // shifted by 2 from 0x1C8, the frame's second word lies across the end (0x1FE-0x201)
    rcu_rx_reset(0x1FF, 0x1C8);
    wlan_mac_sim_poke8(WLANFW_REG_WAKE_REASON, 0);
    wlan_mac_sim_poke8(WLAN_MAC(0x60F), 0x60);
    command(wow_word(0, 10));
    const uint16_t n3 = rcu_rx_inject(frames_[kOwnThird], 0, 2);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(reason(), RCU_WAKE_REASON_FRAME);
    EXPECT_EQ(rcu_rx_drops(), (std::vector<uint16_t>{n3}));
}

// A corrupt descriptor whose length carries the next position round the buffer more than once:
// the drop pointer still lies inside the buffer (before, one boundary was taken off: 0x3E08).
TEST_F(RcuWow, ALengthPastTwiceTheBufferStillDropsInsideIt)
{
    rcu_rx_reset(0x1FF, 0);
    command(wow_word(0, 10));
    rcu_rx_inject(frames_[kBeacon]);
    wlan_mac_sim_poke8(0x400A0000u, 0xF0);  // length 0x3FF0
    wlan_mac_sim_poke8(0x400A0001u, 0x3F);
    ASSERT_TRUE(os_sim_pump());
    // 0x3FF0 + 24, to 8 bytes: 0x4008
    EXPECT_EQ(rcu_rx_drops(), (std::vector<uint16_t>{0x4008 % 0x200}));
    EXPECT_EQ(reason(), 0);
}

TEST_F(RcuWow, AFrameThatCannotBeReleasedWakesTheHostWithTheCause)
{
    command(wow_word(0, 10));
    // dropping switched off: the first frame that does not wake gives 0x43
    wlan_mac_sim_poke8(WLAN_MAC(0x286), 0x02);
    rcu_rx_inject(frames_[kNotListed]);
    rcu_rx_inject(frames_[kBeacon]);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(reason(), WAKE_REASON_NOT_DROPPED_OFF);
    EXPECT_EQ(printed(), "\rrelease packet fail caused by rxdma can't stop!\n");
    EXPECT_EQ(toggle(), 0x80);
    EXPECT_TRUE(rcu_rx_drops().empty());
    EXPECT_EQ(rcu_rx_pending(), 2u);  // left for the host

    // dropping on, the receive DMA busy again when the frame is to go: 0x42
    rcu_rx_reset(0x3FFF);
    wlan_mac_sim_poke8(WLANFW_REG_WAKE_REASON, 0);
    wlan_rtos_sim_clear_printed();
    command(wow_word(0, 10));
    rcu_rx_inject(frames_[kData]);
    wlan_mac_sim_answer8(WLAN_MAC(0x286), 1, 0x04);  // idle at the task's test, then busy
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(reason(), WAKE_REASON_NOT_DROPPED_DMA);
    EXPECT_EQ(printed(), "\rrelease packet fail caused by rxdma not idle!\n");
    EXPECT_EQ(toggle(), 0x00);  // toggled back
    EXPECT_TRUE(rcu_rx_drops().empty());
}

TEST_F(RcuWow, TheReceiveShiftMustBeConsistent)
{
    const struct {
        uint8_t r60f, r10c;
        bool ok;
        uint8_t parms;
    } cases[] = {
        {0x00, 0x00, true, 0},
        {0x60, 0x00, true, RCU_WOW_RX_SHIFT_EN},
        {0x40, 0x02, true, RCU_WOW_RX_SHIFT_EN | RCU_WOW_DMA_SHIFT_MODE},
        {0x60, 0x02, false, 0},  // on, both kinds
        {0x40, 0x00, false, 0},  // on, neither
        {0x20, 0x00, false, 0},  // off, yet a kind
        {0x00, 0x02, false, 0},
    };
    for (const auto& c : cases) {
        RcuSysMib.rcu_h2c_parms.func_en = 0;
        RcuSysMib.rcu_wow_parms = 0;
        wlan_mac_sim_poke8(WLAN_MAC(0x60F), c.r60f);
        wlan_mac_sim_poke8(WLAN_MAC(0x10C), c.r10c);
        wlan_mac_sim_poke8(WLAN_MAC(0x130), 0);
        wlan_mac_sim_poke8(WLAN_MAC(0x690), 0);
        wlan_mac_sim_poke8(WLANFW_REG_WAKE_REASON, 0x55);
        wlan_rtos_sim_clear_printed();
        const uint32_t arms = wlan_mac_sim_timer_arms(RCU_GTIMER_REG(1));
        command(wow_word(0, 10));
        EXPECT_EQ(printed(), c.ok ? "" : "\rrxshift setting error2!\n") << int(c.r60f);
        EXPECT_EQ(RcuSysMib.rcu_wow_parms & 0x03, c.parms) << int(c.r60f);
        EXPECT_EQ((mac8(0x130) & 0x08) != 0, c.ok) << int(c.r60f);
        EXPECT_EQ((mac8(0x690) & 0x02) != 0, c.ok) << int(c.r60f);
        EXPECT_EQ(reason(), c.ok ? 0 : 0x55) << int(c.r60f);
        EXPECT_EQ(wlan_mac_sim_timer_arms(RCU_GTIMER_REG(1)) - arms, c.ok ? 1u : 0u);
    }

    // the MAC's shift: descriptor byte 3 moves the frame, and the wake frame is still found
    wlan_mac_sim_poke8(WLAN_MAC(0x60F), 0x60);
    wlan_mac_sim_poke8(WLAN_MAC(0x10C), 0);
    command(wow_word(0, 10));
    const uint16_t next = rcu_rx_inject(frames_[kOwnThird], 1, 2);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(reason(), RCU_WAKE_REASON_FRAME);
    EXPECT_EQ(rcu_rx_drops().back(), next);
}

TEST_F(RcuWow, WithoutAWindowTheRfClosesAndNoIntervalRuns)
{
    command(wow_word(0x155, 0));
    EXPECT_EQ(RcuSysMib.rcu_h2c_parms.wow_IVL_100ms, 0x155u << 6 | 1u);
    EXPECT_EQ(lps().rf_state_now, 0);
    EXPECT_EQ(mac8(0x6B7), 0x11);
    EXPECT_EQ(wlan_mac_sim_timer_arms(RCU_GTIMER_REG(1)), 0u);
    wlan_mac_sim_advance_us(2000000);
    ASSERT_TRUE(os_sim_pump());
    EXPECT_EQ(lps().rf_state_now, 0);
    EXPECT_EQ(lps().rf_state_request, 0);
}

TEST_F(RcuWow, EnableWithTheReceiveDmaBusyWakesAtOnce)
{
    wlan_mac_sim_poke8(WLAN_MAC(0x286), 0);
    wlan_mac_sim_poke8(WLANFW_REG_WAKE_REASON, 0x77);
    command(wow_word(0, 10));
    EXPECT_EQ(printed(), "\r<FW_ERR>RXDMA NOT IDLE!\n");
    EXPECT_EQ(reason(), 0);  // cleared by the enable, nothing else written
    EXPECT_EQ(toggle(), 0x80);
    EXPECT_EQ(wakes(), 1u);
    EXPECT_EQ(func_en() & RCU_WOW_FUNC_EN, 0);
    EXPECT_EQ(lps().rf_state_request, 1);  // the RF was not closed
    EXPECT_EQ(mac8(0x690) & 0x02, 0);
    EXPECT_EQ(wlan_mac_sim_timer_arms(RCU_GTIMER_REG(1)), 0u);
}

TEST_F(RcuWow, PendingPacketsAreClearedAtEnableAndDisableStopsTheWatch)
{
    // two packets came before the enable (the interrupt was off)
    const uint16_t n1 = rcu_rx_inject(frames_[kOwnThird]);
    const uint16_t n2 = rcu_rx_inject(frames_[kBeacon]);
    EXPECT_EQ(RCU_ComTaskBitMap, 0);
    command(wow_word(0, 10));
    EXPECT_EQ(rcu_rx_drops(), (std::vector<uint16_t>{n1, n2}));
    EXPECT_EQ(rcu_rx_pending(), 0u);
    EXPECT_EQ(reason(), 0);  // cleared without a look

    command(RCU_H2C_WORD(RCU_H2C_WOW_OFF));
    EXPECT_EQ(func_en() & RCU_WOW_FUNC_EN, 0);
    EXPECT_EQ(mac8(0x130) & 0x08, 0);
    EXPECT_EQ(mac8(0x690) & 0x0F, 0);
    EXPECT_EQ(mac8(0x286) & 0x04, 0);
    EXPECT_EQ(wlan_mac_sim_writes_of(WLAN_MAC(0x13F), 0x04), 1u);
    rcu_rx_inject(frames_[kOwnThird]);
    EXPECT_EQ(RCU_ComTaskBitMap, 0);
    EXPECT_EQ(toggle(), 0);
}

}  // namespace
