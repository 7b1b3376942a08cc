// The bus of the WLAN MAC: register access, the rings and the DMA engine's set-up, the
// completion window, interrupt recognition and dispatch, and reception of frames built by
// scapy that the register model's DMA engine writes into the receive ring.

#include <cstring>

#include "dp_fixture.h"
#include "scapy_frames.h"

namespace {

using Bus = DpTest;

TEST_F(Bus, RegisterAccessMapsBothHalvesOfTheBlockAndStaysAwayWhileTheRfIsOff)
{
    struct intf_hdl h = {a};
    struct Case {
        uint32_t off;
        uint32_t addr;
    } const cases[] = {
        {0x0B0, 0x400800B0u}, {0x7FC, 0x400807FCu}, {0x800, 0x40083000u}, {0xC50, 0x40083450u}};
    for (const Case& c : cases) {
        EXPECT_EQ(bus_write32(&h, c.off, 0xA5A55A5Au), 4);
        EXPECT_EQ(wlan_mac_sim_peek32(c.addr), 0xA5A55A5Au) << std::hex << c.off;
        EXPECT_EQ(bus_write16(&h, c.off, 0x1234), 2);
        EXPECT_EQ(bus_write8(&h, c.off, 0x56), 1);
        EXPECT_EQ(bus_read32(&h, c.off), 0xA5A51256u);
        EXPECT_EQ(bus_read16(&h, c.off), 0x1256u);
        EXPECT_EQ(bus_read8(&h, c.off), 0x56u);
    }
    // inactive power save with the RF off: reads give 0, writes 0 and touch nothing
    a->pwrctrlpriv.ips_mode = IPS_NORMAL;
    a->pwrctrlpriv.rf_pwrstate = rf_off;
    const uint32_t writes = wlan_mac_sim_writes(0x400800B0u);
    const uint32_t reads = wlan_mac_sim_reads(0x400800B0u);
    EXPECT_EQ(bus_write32(&h, 0x0B0, 1), 0);
    EXPECT_EQ(bus_write16(&h, 0x0B0, 1), 0);
    EXPECT_EQ(bus_write8(&h, 0x0B0, 1), 0);
    EXPECT_EQ(bus_read32(&h, 0x0B0), 0u);
    EXPECT_EQ(bus_read8(&h, 0x0B0), 0u);
    EXPECT_EQ(wlan_mac_sim_writes(0x400800B0u), writes);
    EXPECT_EQ(wlan_mac_sim_reads(0x400800B0u), reads);
    // only the two together switch the bus off
    a->pwrctrlpriv.rf_pwrstate = rf_on;
    EXPECT_EQ(bus_write8(&h, 0x0B0, 1), 1);

    struct _io_ops o;
    std::memset(&o, 0xEE, sizeof o);
    dvbus_set_intf_ops(&o);
    EXPECT_EQ(o._read8, bus_read8);
    EXPECT_EQ(o._write32, bus_write32);
    EXPECT_EQ(o._read_mem, nullptr);
    EXPECT_EQ(o._write_port, nullptr);
}

TEST_F(Bus, RingSetUpAndTheDmaEngineProgramme)
{
    const uint32_t ring_regs[7] = {0x318, 0x320, 0x328, 0x330, 0x308, 0x310, 0x340};
    for (unsigned r = 0; r < 7; r++) {
        const wlx_tx_ring& ring = a->xmitpriv.tx_ring[r];
        EXPECT_EQ(ring.entries, 4u);
        EXPECT_EQ(ring.qlen, 0u);
        EXPECT_EQ(ring.desc, tx_buf_addr_table[r]);
        EXPECT_EQ(mac32(ring_regs[r]), uint32_t(uintptr_t(ring.desc))) << r;
        for (unsigned k = 0; k < 4; k++) {
            EXPECT_EQ(ring.desc[k].txdw0, 0x0046u);
            EXPECT_EQ(ring.desc[k].txdw1, uint32_t(uintptr_t(ring.dma[k])));
            EXPECT_EQ(ring.dma[k], static_cast<uint8_t*>(tx_dma_addr_table[r]) + 40 * k);
        }
    }
    EXPECT_EQ(a->xmitpriv.tx_ring[7].desc, nullptr);
    EXPECT_EQ(get_txdesc_buf_addr(4), 0x3A8u);
    EXPECT_EQ(get_txdesc_buf_addr(7), 0x3A8u);
    EXPECT_EQ(get_txdesc_buf_addr(6), 0x3B8u);
    for (unsigned i = 0; i < 4; i++) {
        const recv_buf_stat& d = a->recvpriv.rx_ring.desc[i];
        EXPECT_EQ(d.rxdw0 & 0xFFFFu, 0x0840u);
        EXPECT_EQ(d.rxdw1, uint32_t(uintptr_t(rx_ring_pool + 2112 * i)));
    }
    EXPECT_EQ(mac32(0x338), uint32_t(uintptr_t(a->recvpriv.rx_ring.desc)));
    EXPECT_EQ(a->recvpriv.rxbuffersize, 2112);
    EXPECT_EQ(wlan_mac_sim_peek32(WLAN_MAC(0x380)), 0x20041004u);
    for (uint32_t off = 0x384; off <= 0x38C; off += 2)
        EXPECT_EQ(wlan_mac_sim_peek8(WLAN_MAC(off)) | wlan_mac_sim_peek8(WLAN_MAC(off + 1)) << 8,
                  0x1004)
            << std::hex << off;
    for (uint32_t off = 0x38E; off <= 0x39A; off += 2)
        EXPECT_EQ(wlan_mac_sim_peek8(WLAN_MAC(off)) | wlan_mac_sim_peek8(WLAN_MAC(off + 1)) << 8,
                  0x1002)
            << std::hex << off;
    EXPECT_EQ(InterruptRecognized5934d(a), 0);
    EXPECT_EQ(a->HalData->IntrMask[0], 0x03840000u);
    EXPECT_EQ(a->HalData->IntrMask[1], 0x0000017Du);
    EXPECT_EQ(mac32(0x0B0), 0x03840000u);
    EXPECT_EQ(mac32(0x3EC), 0x0000017Du);
}

TEST_F(Bus, DescriptorsAreCleanedLineByLineWhileTheDataCacheIsOn)
{
    qnc5934d_free_desc_ring(a);
    wlan_mac_sim_scb_log_clear();
    ASSERT_EQ(qnc5934d_init_desc_ring(a), 1);
    EXPECT_EQ(wlan_mac_sim_scb_log_count(), 0u);  // cache off: nothing to clean
    qnc5934d_free_desc_ring(a);
    wlan_mac_sim_poke32(0xE000ED14u, 0x00010000u);
    ASSERT_EQ(qnc5934d_init_desc_ring(a), 1);
    ASSERT_EQ(wlan_mac_sim_scb_log_count(), 7u * 4u);
    for (size_t i = 0; i < wlan_mac_sim_scb_log_count(); i++) {
        EXPECT_EQ(wlan_mac_sim_scb_log_addr(i), 0xE000EF68u);
        const uint32_t r = uint32_t(i / 4), k = uint32_t(i % 4);
        EXPECT_EQ(wlan_mac_sim_scb_log_value(i),
                  uint32_t(uintptr_t(&a->xmitpriv.tx_ring[r].desc[k])));
    }
    // an unaligned span touches every line it crosses
    wlan_mac_sim_scb_log_clear();
    DCache_Clean(0x20000010u, 0x31);
    ASSERT_EQ(wlan_mac_sim_scb_log_count(), 3u);
    EXPECT_EQ(wlan_mac_sim_scb_log_value(0), 0x20000000u);
    EXPECT_EQ(wlan_mac_sim_scb_log_value(2), 0x20000040u);
}

TEST_F(Bus, AFailedTableAllocationReleasesWhatWasBuilt)
{
    qnc5934d_free_desc_ring(a);
    os_sim_mem_fail_nth(3);  // the third ring's table
    EXPECT_EQ(qnc5934d_init_desc_ring(a), 0);
    for (unsigned r = 0; r < 8; r++) EXPECT_EQ(a->xmitpriv.tx_ring[r].dma, nullptr) << r;
    EXPECT_EQ(qnc5934d_init_desc_ring(a), 1);
}

// In flight are the descriptors from the hardware index up to, not including, the host index,
// circularly; equal indexes leave only that one descriptor open.
TEST_F(Bus, CompletionWindowOverEveryIndexPairOfAFourEntryRing)
{
    for (uint32_t host = 0; host < 4; host++) {
        for (uint32_t hw = 0; hw < 4; hw++) {
            set_index(0x3A0, host, hw);
            for (uint32_t idx = 0; idx < 4; idx++) {
                bool in_flight;
                if (hw == host) {
                    in_flight = idx == hw;
                } else {
                    in_flight = false;
                    for (uint32_t k = hw; k != host; k = (k + 1) % 4) in_flight |= k == idx;
                }
                EXPECT_EQ(qnc5934d_check_txdesc_closed(a, 0, idx), in_flight ? 0 : 1)
                    << "host " << host << " hw " << hw << " idx " << idx;
            }
        }
    }
    // host 1, hardware 3: 3 and 0 are in flight, 1 and 2 closed
    set_index(0x3A0, 1, 3);
    const int expect[4] = {0, 1, 1, 0};
    for (uint32_t idx = 0; idx < 4; idx++)
        EXPECT_EQ(qnc5934d_check_txdesc_closed(a, 0, idx), expect[idx]);
    // the beacon ring, a stopped driver and a removed device count as closed
    set_index(0x3A8, 1, 0);
    EXPECT_EQ(qnc5934d_check_txdesc_closed(a, BCN_QUEUE_INX, 0), 1);
    EXPECT_EQ(qnc5934d_check_txdesc_closed(a, 2, 0), 0);
    a->bDriverStopped = 1;
    EXPECT_EQ(qnc5934d_check_txdesc_closed(a, 2, 0), 1);
    a->bDriverStopped = 0;
    a->bSurpriseRemoved = 1;
    EXPECT_EQ(qnc5934d_check_txdesc_closed(a, 2, 0), 1);
}

TEST_F(Bus, ReceiveRemainCountAndTheElevenBitIndexes)
{
    struct Case {
        uint32_t reg;
        uint32_t remain;
    } const cases[] = {
        {(1u << 16) | 3u, 2},                            // hardware 1, host 3
        {(3u << 16) | 1u, 2},                            // hardware 3, host 1
        {(2u << 16) | 2u, 0},                            // equal
        {(0u << 16) | 3u, 1},                            // wrapped
        {(0x7FFu << 16) | 0x7FFu, 0},                    // the largest index
        {(0x801u << 16) | 3u, 2},                        // bit 11 is no part of the index
        {(1u << 16) | 0x803u, 2},     {0xF800F800u, 0},  // only the high bits set: both indexes 0
    };
    for (const Case& c : cases) {
        wlan_mac_sim_poke32(WLAN_MAC(0x3B4), c.reg);
        EXPECT_EQ(qnc6083ee_check_rxdesc_remain(a), c.remain) << std::hex << c.reg;
    }
    set_index(0x3A0, 0x800, 0x7FF);  // host 0 (bit 11 dropped), hardware 0x7FF
    EXPECT_EQ(qnc5934d_check_txdesc_closed(a, 0, 3), 0);
}

TEST_F(Bus, RecognitionLatchesMaskedStatusAndClearsItInTheRegisters)
{
    wlan_mac_sim_poke32(WLAN_MAC(0x0B4), 0x00800000u | 0x00000002u);  // 0x02 is not enabled
    wlan_mac_sim_poke32(WLAN_MAC(0x3E8), 0x00000005u);
    wlan_mac_sim_poke32(WLAN_MAC(0x138), 0x0000C000u);
    wlan_mac_sim_poke32(WLAN_MAC(0x13C), 0x00004000u);
    EXPECT_NE(InterruptRecognized5934d(a), 0);
    EXPECT_EQ(a->HalData->IntArray[0], 0x00800000u);
    EXPECT_EQ(a->HalData->IntArray[1], 0x00000005u);
    EXPECT_EQ(a->HalData->IntArray[2], 0x00004000u);
    EXPECT_EQ(mac32(0x0B4), 0x00000002u);  // the handled bits were written back
    EXPECT_EQ(mac32(0x3E8), 0u);
    EXPECT_EQ(mac32(0x13C), 0u);
    // the second adapter's recognition works on the primary's words
    struct net_device* dev1 = wlx_drv_probe(dev, WLX_MODE_AP);
    _adapter* b = wlx_core_sim_adapter(dev1);
    wlan_mac_sim_poke32(WLAN_MAC(0x3E8), 0x00000040u);
    EXPECT_NE(InterruptRecognized5934d(b), 0);
    EXPECT_EQ(a->HalData->IntArray[1], 0x00000045u);
    EXPECT_EQ(b->HalData->IntArray[1], 0u);
}

TEST_F(Bus, MaskOperations)
{
    const uint32_t add[2] = {0x00180101u, 0x01010000u};
    const uint32_t remove[2] = {0x00800000u, 0};
    UpdateInterruptMask5934d(a, add, remove);
    EXPECT_EQ(a->HalData->IntrMask[0], (0x03840000u | 0x00180101u) & ~0x00800000u);
    EXPECT_EQ(a->HalData->IntrMask[1], 0x0000017Du | 0x01010000u);
    EXPECT_EQ(mac32(0x0B0), a->HalData->IntrMask[0]);
    EXPECT_EQ(mac32(0x3EC), a->HalData->IntrMask[1]);
    DisableInterruptButCpwm25934d();
    EXPECT_EQ(mac32(0x0B0), 0x02000000u);
    EXPECT_EQ(mac32(0x3EC), 0u);
    EnableDMA5934d(a);
    EXPECT_EQ(mac32(0x3EC), a->HalData->IntrMask[1]);
    DisableDMA5934d();
    EXPECT_EQ(mac32(0x3EC), 0u);
    DisableInterrupt5934d();
    EXPECT_EQ(mac32(0x0B0), 0u);
    // with an access point beside it, mask 2 gains the word without the beacon-DMA bits
    struct net_device* dev1 = wlx_drv_probe(dev, WLX_MODE_AP);
    wlx_core_sim_adapter(dev1)->mlmepriv.fw_state = WIFI_AP_STATE;
    a->HalData->IntrMask[2] = 0x0000C003u;
    wlan_mac_sim_poke32(WLAN_MAC(0x138), 0x00000100u);
    EnableInterrupt5934d(a);
    EXPECT_EQ(mac32(0x138), 0x00000103u);
}

TEST_F(Bus, DispatcherTable)
{
    struct Case {
        uint32_t w0, w1, w2;
        const char* calls;  // recorded operations
        uint64_t overflow;
        bool rx;  // receive interrupts off, tasklet woken
    } const cases[] = {
        {0x01000000u, 0, 0, "", 0, false},
        {0x00000100u, 0, 0, "wlx_update_bcn(wlan0) ", 0, false},
        {0x00000001u, 0, 0, "wlx_update_bcn(wlan0) ", 0, false},
        {0x00800000u, 0, 0, "", 1, true},
        {0, 0x01u, 0, "", 0, true},
        {0, 0x02u, 0, "", 1, true},
        {0, 0x03u, 0, "", 1, true},
        {0x00080000u, 0, 0, "", 0, false},
        {0, 0, 0x4000u, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.w0 << " " << c.w1 << " " << c.w2);
        a->mlmepriv.fw_state = WIFI_AP_STATE;
        a->mlmepriv.update_bcn = 1;
        a->recvpriv.rx_overflow = 0;
        InitInterrupt5934d(a);
        while (rtos_sema_take(a->recvtasklet_thread.wakeup_sema, 0)) {
        }
        const uint32_t reads = wlan_mac_sim_reads(WLAN_MAC(0x3DA));
        wlx_core_sim_clear_calls();
        a->HalData->IntArray[0] = c.w0;
        a->HalData->IntArray[1] = c.w1;
        a->HalData->IntArray[2] = c.w2;
        EXPECT_EQ(InterruptHandle5934d(a), 1);
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(wlan_mac_sim_reads(WLAN_MAC(0x3DA)) - reads, (c.w0 & 0x01000000u) ? 1u : 0u);
        EXPECT_EQ(a->recvpriv.rx_overflow, c.overflow);
        EXPECT_EQ(rtos_sema_take(a->recvtasklet_thread.wakeup_sema, 0), c.rx ? 1 : 0);
        EXPECT_EQ(a->HalData->IntrMask[0] & 0x00800000u, c.rx ? 0u : 0x00800000u);
        EXPECT_EQ(a->HalData->IntrMask[1] & 0x01u, c.rx ? 0u : 0x01u);
        if (c.rx) {
            EXPECT_EQ(mac32(0x0B0), a->HalData->IntrMask[0]);
            EXPECT_EQ(mac32(0x3EC), a->HalData->IntrMask[1]);
        }
        EXPECT_EQ(a->HalData->IntArray[0] | a->HalData->IntArray[1] | a->HalData->IntArray[2], 0u);
    }
    // a station gets no beacon update
    a->mlmepriv.fw_state = WIFI_STATION_STATE;
    wlx_core_sim_clear_calls();
    a->HalData->IntArray[0] = 0x101;
    InterruptHandle5934d(a);
    EXPECT_EQ(calls(), "");
}

// Transmit buffers queued on ring 0 as a sender would leave them.
static struct xmit_buf* queue_buf(_adapter* ad, int ring)
{
    struct xmit_buf* b = wlx_alloc_xmitbuf(&ad->xmitpriv);
    EXPECT_NE(b, nullptr);
    qnc5934d_enqueue_xmitbuf(&ad->xmitpriv.tx_ring[ring], b);
    return b;
}

TEST_F(Bus, CompletionFreesClosedDescriptorsAndStopsAtTheFirstInFlight)
{
    struct submit_ctx sctx = {};
    struct xmit_buf* first = queue_buf(a, 0);
    first->sctx = &sctx;
    queue_buf(a, 0);
    queue_buf(a, 0);
    ASSERT_EQ(wlx_dp_sim_bufs_in_use(), 3u);
    set_index(0x3A0, 3, 2);  // descriptor 2 still in flight
    EXPECT_EQ(qnc5934d_tx_isr(a, 0), 0);
    EXPECT_EQ(a->xmitpriv.tx_ring[0].idx, 2u);
    EXPECT_EQ(a->xmitpriv.tx_ring[0].qlen, 1u);
    EXPECT_EQ(wlx_dp_sim_bufs_in_use(), 1u);
    EXPECT_EQ(sctx.status, 1);  // the synchronous sender's context completed
    set_index(0x3A0, 3, 3);
    EXPECT_EQ(qnc5934d_tx_isr(a, 0), 1);
    EXPECT_EQ(a->xmitpriv.tx_ring[0].qlen, 0u);
    EXPECT_EQ(wlx_dp_sim_bufs_in_use(), 0u);

    // the beacon ring is taken back without looking at the hardware
    queue_buf(a, BCN_QUEUE_INX)->padapter = a;
    a->xmitpriv.tx_ring[BCN_QUEUE_INX].desc[0].txdw0 |= TXBD_OWN;
    EXPECT_EQ(qnc5934d_tx_isr(a, BCN_QUEUE_INX), 1);
    EXPECT_EQ(a->xmitpriv.tx_ring[BCN_QUEUE_INX].desc[0].txdw0 & TXBD_OWN, 0u);
    EXPECT_EQ(wlx_dp_sim_bufs_in_use(), 0u);
}

TEST_F(Bus, ResetAndReleaseReturnEveryQueuedBuffer)
{
    queue_buf(a, 1);
    queue_buf(a, 5);
    a->xmitpriv.tx_ring[1].idx = 3;
    qnc5934d_reset_desc_ring(a);
    EXPECT_EQ(wlx_dp_sim_bufs_in_use(), 0u);
    EXPECT_EQ(a->xmitpriv.tx_ring[1].idx, 0u);
    EXPECT_EQ(a->xmitpriv.tx_ring[1].qlen, 0u);
    queue_buf(a, 2);
    EXPECT_EQ(qnc5934d_free_desc_ring(a), 1);
    EXPECT_EQ(wlx_dp_sim_bufs_in_use(), 0u);
    EXPECT_EQ(a->xmitpriv.tx_ring[2].dma, nullptr);
    ASSERT_EQ(qnc5934d_init_desc_ring(a), 1);
}

TEST_F(Bus, TagRule)
{
    struct recv_buf_stat d = {};
    a->HalData->RxExpectTag = 0x1FFF;
    d.rxdw0 = 0x1FFFu << 16 | 0x840;
    EXPECT_EQ(CheckRxTgQnc5934d(a, &d), 1);
    EXPECT_EQ(a->HalData->RxExpectTag, 0);  // 13 bits wrap
    d.rxdw0 = 1u << 16;
    EXPECT_EQ(CheckRxTgQnc5934d(a, &d), 0);
    EXPECT_EQ(a->HalData->RxExpectTag, 0);
    d.rxdw0 = 0xE0000000u;  // bits above the tag are not part of it
    EXPECT_EQ(CheckRxTgQnc5934d(a, &d), 1);
    EXPECT_EQ(CheckRxTgQnc5934d(a, nullptr), 0);
}

// ---- reception through the DMA engine's injector ------------------------------------------

class RingRx : public DpTest {
   protected:
    void SetUp() override
    {
        DpTest::SetUp();
        // the frames: a data frame of 1578 bytes in all, the same grown by one, a group
        // frame, a unicast to the second interface, a short unicast to this one
        frames = scapy_frames(R"(
me = '00:e0:4c:00:00:01'
buddy = '00:e0:4c:00:00:02'
ap = '02:11:22:33:44:55'
hdr = 24 + 8
out(Dot11(type=2, subtype=0, FCfield='from-DS', addr1=me, addr2=ap, addr3=ap)/LLC()/SNAP()/Raw(b'\x5a' * (1578 - hdr)))
out(Dot11(type=2, subtype=0, FCfield='from-DS', addr1=me, addr2=ap, addr3=ap)/LLC()/SNAP()/Raw(b'\x5a' * (1579 - hdr)))
out(Dot11(type=2, subtype=0, FCfield='from-DS', addr1='ff:ff:ff:ff:ff:ff', addr2=ap, addr3=ap)/LLC()/SNAP()/IP()/UDP())
out(Dot11(type=2, subtype=0, FCfield='from-DS', addr1=buddy, addr2=ap, addr3=ap)/LLC()/SNAP()/IP()/UDP())
out(Dot11(type=2, subtype=0, FCfield='from-DS', addr1=me, addr2=ap, addr3=ap)/LLC()/SNAP()/IP()/UDP())
)");
        ASSERT_EQ(frames.size(), 5u);
        ASSERT_EQ(frames[0].size(), 1578u);
        ASSERT_EQ(frames[1].size(), 1579u);
    }

    // Injects and runs the tasklet as its thread would after the dispatcher woke it.
    void receive(const std::vector<uint8_t>& f, wlan_dma_rx_opts_t o = {})
    {
        ASSERT_EQ(wlan_mac_sim_dma_inject(f.data(), uint32_t(f.size()), &o), 1);
        ASSERT_NE(InterruptRecognized5934d(a), 0);
        InterruptHandle5934d(a);
        ASSERT_EQ(rtos_sema_take(a->recvtasklet_thread.wakeup_sema, 0), 1);
        qnc5934d_recv_tasklet(a);
    }

    std::vector<uint8_t> delivered(size_t i, std::string* name = nullptr)
    {
        std::vector<uint8_t> b(4096);
        uint32_t len = 0;
        char n[8] = {};
        EXPECT_EQ(wlx_dp_sim_rx(i, n, b.data(), &len), 1);
        b.resize(len);
        if (name) *name = n;
        return b;
    }

    std::vector<std::vector<uint8_t>> frames;
};

TEST_F(RingRx, FramesFromTheRingByLengthAndCrc)
{
    struct Case {
        const char* what;
        int frame;
        wlan_dma_rx_opts_t o;
        bool delivered;
    } const cases[] = {
        {"1578 bytes", 0, {}, true},
        {"1579 bytes", 1, {}, false},
        {"length 0", 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},  // the injector's own length
        {"CRC error", 4, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"driver info and shift", 4, {0, 0, 0, 4, 2, 0, 0, 0, 0, 0, 0}, true},
        {"PHY status", 4, {0, 0, 0, 4, 0, 1, 0, 0, 0, 0, 0}, true},
    };
    GlobalDebugEnable = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = wlx_dp_sim_rx_count();
        wlx_core_sim_clear_calls();
        receive(frames[c.frame], c.o);
        ASSERT_EQ(wlx_dp_sim_rx_count(), before + (c.delivered ? 1 : 0));
        if (c.delivered) {
            EXPECT_EQ(delivered(before), frames[c.frame]);
        }
        EXPECT_EQ(wlx_core_sim_live_skbs(), 0u);
        // recycled: size back, interrupts on again, host index follows
        EXPECT_EQ(a->HalData->IntrMask[0] & 0x00800000u, 0x00800000u);
        EXPECT_EQ(mac32(0x3EC) & 0x01u, 0x01u);
        EXPECT_EQ(mac32(0x3B4) & 0x7FFu, a->recvpriv.rx_ring.idx);
    }
    // a data frame's PHY status is decoded at most every 20 ms, unless in promiscuous mode
    ASSERT_TRUE(os_sim_advance_ms(30));
    wlx_core_sim_clear_calls();
    receive(frames[4], cases[5].o);
    EXPECT_NE(calls().find("rx_phy_status(wlan0)"), std::string::npos);
    ASSERT_TRUE(os_sim_advance_ms(5));
    wlx_core_sim_clear_calls();
    receive(frames[4], cases[5].o);
    EXPECT_EQ(calls().find("rx_phy_status(wlan0)"), std::string::npos);
    a->recvpriv.promisc_enabled = 1;
    wlx_core_sim_clear_calls();
    receive(frames[4], cases[5].o);
    EXPECT_NE(calls().find("rx_phy_status(wlan0)"), std::string::npos);
    a->recvpriv.promisc_enabled = 0;
    // a zero length from the descriptor is dropped with the bad-length message
    wlan_dma_rx_opts_t zero = {};
    wlx_core_sim_clear_calls();
    const size_t before = wlx_dp_sim_rx_count();
    std::vector<uint8_t> none;
    receive(none, zero);
    EXPECT_EQ(wlx_dp_sim_rx_count(), before);
    EXPECT_NE(calls().find("rx_bad_len(0,0,0,1578)"), std::string::npos) << calls();
    GlobalDebugEnable = 0;
}

TEST_F(RingRx, FcsIsRemovedWhileTheMacAppendsIt)
{
    std::vector<uint8_t> with_fcs = frames[4];
    with_fcs.insert(with_fcs.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    wlan_mac_sim_poke32(WLAN_MAC(0x608), 0x80000000u);
    receive(with_fcs);
    ASSERT_EQ(wlx_dp_sim_rx_count(), 1u);
    EXPECT_EQ(delivered(0), frames[4]);
    wlan_mac_sim_poke32(WLAN_MAC(0x608), 0);
    receive(with_fcs);
    EXPECT_EQ(delivered(1), with_fcs);
}

// A descriptor length that does not cover the FCS the MAC appends leaves no frame: the length
// is not taken below zero (a copy of 64 KB out of the ring's buffer before), nor is an empty
// frame handed on.
TEST_F(RingRx, ALengthNoLongerThanTheFcsIsDroppedForItsLength)
{
    wlan_mac_sim_poke32(WLAN_MAC(0x608), 0x80000000u);
    GlobalDebugEnable = 1;
    for (uint16_t len : {1, 3, 4}) {
        SCOPED_TRACE(len);
        wlan_dma_rx_opts_t o = {};
        o.pkt_len = len;
        wlx_core_sim_clear_calls();
        receive(frames[4], o);
        EXPECT_EQ(wlx_dp_sim_rx_count(), 0u);
        EXPECT_NE(calls().find("rx_bad_len(0,0," + std::to_string(len) + ",1578)"),
                  std::string::npos)
            << calls();
        EXPECT_EQ(wlx_core_sim_live_skbs(), 0u);
        EXPECT_EQ(mac32(0x3B4) & 0x7FFu, a->recvpriv.rx_ring.idx);
    }
    GlobalDebugEnable = 0;
    // five bytes leave one
    wlan_dma_rx_opts_t o = {};
    o.pkt_len = 5;
    receive(frames[4], o);
    ASSERT_EQ(wlx_dp_sim_rx_count(), 1u);
    EXPECT_EQ(delivered(0), std::vector<uint8_t>(frames[4].begin(), frames[4].begin() + 1));
}

TEST_F(RingRx, TheSecondInterfaceGetsGroupCopiesAndItsOwnUnicast)
{
    struct net_device* dev1 = wlx_drv_probe(dev, WLX_MODE_AP);
    _adapter* b = wlx_core_sim_adapter(dev1);
    b->hw_init_completed = 1;
    std::string name;
    receive(frames[2]);
    ASSERT_EQ(wlx_dp_sim_rx_count(), 2u);
    EXPECT_EQ(delivered(0, &name), frames[2]);
    EXPECT_EQ(name, "wlan1");
    EXPECT_EQ(delivered(1, &name), frames[2]);
    EXPECT_EQ(name, "wlan0");
    receive(frames[3]);
    ASSERT_EQ(wlx_dp_sim_rx_count(), 3u);
    EXPECT_EQ(delivered(2, &name), frames[3]);
    EXPECT_EQ(name, "wlan1");
    receive(frames[4]);
    EXPECT_EQ(delivered(3, &name), frames[4]);
    EXPECT_EQ(name, "wlan0");
    // no second receive frame: both copies are dropped
    wlx_dp_sim_fail_nth("recvframe", 2, 0);
    receive(frames[2]);
    EXPECT_EQ(wlx_dp_sim_rx_count(), 4u);
    EXPECT_EQ(wlx_core_sim_live_skbs(), 0u);
}

TEST_F(RingRx, CardToHostReportsGoToThePreHandler)
{
    const std::vector<uint8_t> report = {0x10, 0x02, 0xAA, 0xBB, 0xCC, 0xDD};
    wlan_dma_rx_opts_t o = {};
    o.rpt_type = C2H_PACKET;
    receive(report, o);
    EXPECT_EQ(wlx_dp_sim_rx_count(), 0u);
    ASSERT_EQ(wlx_dp_sim_c2h_count(), 1u);
    std::vector<uint8_t> got(64);
    uint32_t len = 0;
    wlx_dp_sim_c2h(0, got.data(), &len);
    got.resize(len);
    EXPECT_EQ(got, report);
    o.rpt_type = 2;  // another report is dropped
    receive(report, o);
    EXPECT_EQ(wlx_dp_sim_c2h_count(), 1u);
    EXPECT_EQ(wlx_core_sim_live_skbs(), 0u);
}

TEST_F(RingRx, ATagAheadStopsTheTaskletUntilTheRightOneComes)
{
    wlan_dma_rx_opts_t o = {};
    o.tag_skew = 1;
    receive(frames[4], o);
    EXPECT_EQ(wlx_dp_sim_rx_count(), 0u);
    EXPECT_EQ(a->HalData->RxExpectTag, 0);
    EXPECT_EQ(a->recvpriv.rx_ring.idx, 0u);
    EXPECT_EQ(a->HalData->IntrMask[0] & 0x00800000u, 0x00800000u);
    EXPECT_EQ(a->HalData->IntrMask[1] & 0x01u, 0x01u);
    EXPECT_EQ(mac32(0x0B0) & 0x00800000u, 0x00800000u);
    const std::string log = printed();
    EXPECT_NE(log.find("receive tag 0x1, expected 0x0"), std::string::npos) << log;
    // the stall is logged once, not at every wake-up
    qnc5934d_recv_tasklet(a);
    EXPECT_EQ(printed(), log);
}

TEST_F(RingRx, NoReceiveFrameOnlyRecyclesTheDescriptor)
{
    wlx_dp_sim_set_result("recvframe", 0);
    receive(frames[4]);
    EXPECT_EQ(wlx_dp_sim_rx_count(), 0u);
    EXPECT_EQ(a->recvpriv.rx_ring.idx, 1u);
    EXPECT_EQ(mac32(0x3B4) & 0x7FFu, 1u);
    EXPECT_EQ(a->recvpriv.rx_ring.desc[0].rxdw0 & 0x3FFFu, 2112u);
}

TEST_F(RingRx, TheIndexWriteWaitsWhileTheBusIsOffAndSaysSoOnce)
{
    ASSERT_EQ(wlan_mac_sim_dma_inject(frames[4].data(), uint32_t(frames[4].size()), nullptr), 1);
    std::string fault;
    static std::string* s_fault;
    s_fault = &fault;
    wlan_mac_sim_set_fault_handler([](const char* m) { *s_fault = m; });
    // the frame is taken, then inactive power save switches the RF off
    wlx_dp_sim_set_rx_hook([](union recv_frame* f) {
        f->hdr.adapter->pwrctrlpriv.ips_mode = IPS_NORMAL;
        f->hdr.adapter->pwrctrlpriv.rf_pwrstate = rf_off;
    });
    in_task([&] { qnc5934d_recv_tasklet(a); }, 600000, 1000);
    wlan_mac_sim_set_fault_handler(wlandrv_test_fault);
    const std::string log = printed();
    EXPECT_NE(fault.find("0x400803B4"), std::string::npos) << fault;
    const size_t first = log.find("waiting to write 0x3b4");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("waiting to write", first + 1), std::string::npos);
}

}  // namespace
