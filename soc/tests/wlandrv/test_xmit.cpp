// The transmit path: frames built in place and put on the rings, taken by the register model's
// DMA engine and decoded by tshark; the send-or-queue decision, the management wait, the
// RF-closed drop, the channel-switch rewrite and the buffer-descriptor layout.

#include <cstdio>
#include <cstring>
#include <sstream>

#include "dp_fixture.h"
#include "scapy_frames.h"

#ifndef WLANDRV_TSHARK
// A build may set this to the path of another binary. It has to stay a string literal, because
// tshark_fields joins it to neighbouring literals in its failure message.
#define WLANDRV_TSHARK "tshark"
#endif

namespace {

const uint8_t kAp[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kMe[6] = {0x00, 0xE0, 0x4C, 0x00, 0x00, 0x01};
const uint8_t kDst[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0x10};
// The low bit of the first byte marks a group address; kAp, kMe and kDst have it clear and are
// unicast.
const uint8_t kGroup[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
const uint16_t kLocalType = 0x88B5;  // the local experimental Ethertype: a payload of any bytes

// Runs a shell command and gives back what it printed. If the pipe can't be opened the result is
// empty, which tshark_fields reports as a missing tool.
std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[1024];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // A failed command leaves its mark in the text itself, so it turns up in the strings that the
    // tests print or compare.
    if (pclose(p) != 0) out += "(exit status not 0)";
    return out;
}

std::vector<std::string> lines(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

std::string mac(const uint8_t* m)
{
    char t[20];
    std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

// The cases fill this by position, so a new or moved field changes the meaning of each
// initialiser. {4, 0x10203, 2, true, false, 40, 0, false} is a CCMP group frame with key 2, no QoS
// and 40 bytes of payload.
struct DataSpec {
    uint8_t encrypt;  // 0, 1 WEP, 2 TKIP, 4 CCMP
    // The 48-bit packet number, written to the station's counter just before the send unless
    // keep_pn is set.
    uint64_t pn;
    uint8_t key_idx;
    bool group;
    bool qos;
    uint32_t payload;
    // 0 asks for the default, 5 with QoS and 3 without, so selector 0 itself can't be requested
    // through this field.
    uint8_t qsel;
    bool keep_pn;  // send with the station's packet number as it stands
};

class Xmit : public DpTest {
   protected:
    void SetUp() override
    {
        DpTest::SetUp();
        // data_frame looks the station up by receiver address to set its packet number, so the
        // peer must be registered before a frame is built.
        sta = wlx_core_sim_add_sta(a, kAp, 0, 0, 1);
        std::memcpy(a->mlmepriv.cur_network.network.MacAddress, kAp, 6);
    }

    // A data frame from the IP stack: an Ethernet frame in a socket buffer with the headroom
    // the glue reserves, its attributes as the driver core sets them.
    struct xmit_frame* data_frame(const DataSpec& s, uint16_t ether_type = 0x0800)
    {
        struct xmit_frame* f = wlx_dp_sim_alloc_xmitframe(a);
        EXPECT_NE(f, nullptr);
        struct sk_buff* skb = dev_alloc_skb(14 + s.payload + 16, 74);
        EXPECT_NE(skb, nullptr);
        uint8_t* d = skb->data;
        std::memcpy(d, s.group ? kGroup : kDst, 6);
        std::memcpy(d + 6, kMe, 6);
        // The Ethertype goes in network byte order: 0x88B5 becomes 0x88, then 0xB5.
        d[12] = uint8_t(ether_type >> 8);
        d[13] = uint8_t(ether_type);
        // The bytes run 1, 8, 15 and so on modulo 256. As 7 is odd the pattern repeats only after
        // 256 bytes, so a shifted payload is visible in a capture.
        for (uint32_t i = 0; i < s.payload; i++) d[14 + i] = uint8_t(i * 7 + 1);
        // The bytes were written straight into the buffer, so its length and tail must be set by
        // hand to cover the 14-byte Ethernet header and the payload.
        skb->len = 14 + s.payload;
        skb->tail = d + skb->len;
        skb->dev = dev;
        f->pkt = skb;
        struct pkt_attrib& at = f->attrib;
        at.ether_type = ether_type;
        at.pkt_hdrlen = 14;
        // A QoS data header is the 24-byte header plus two bytes of QoS control.
        at.hdrlen = s.qos ? 26 : 24;
        at.qos_en = s.qos;
        at.pktlen = s.payload;
        at.encrypt = s.encrypt;
        // WEP puts a 4-byte IV before the data, TKIP and CCMP an 8-byte one with the extended IV.
        // The trailer is 4 bytes for WEP and TKIP and the 8-byte MIC for CCMP.
        at.iv_len = s.encrypt == 0 ? 0 : s.encrypt == 1 ? 4 : 8;
        at.icv_len = s.encrypt == 0 ? 0 : s.encrypt == 4 ? 8 : 4;
        at.key_idx = s.key_idx;
        at.priority = s.qos ? 5 : 0;
        at.qsel = s.qsel ? s.qsel : (s.qos ? 5 : 3);
        // A unicast frame is received by the access point but destined for kDst, so receiver and
        // destination differ. A group frame has the group address in both places.
        std::memcpy(at.ra, s.group ? kGroup : kAp, 6);
        std::memcpy(at.ta, kMe, 6);
        std::memcpy(at.src, kMe, 6);
        std::memcpy(at.dst, s.group ? kGroup : kDst, 6);
        struct sta_info* st = wlx_get_tx_stainfo(a, at.ra);
        EXPECT_NE(st, nullptr);
        // The frame goes out with this number and the send moves the counter on, so seeding here
        // fixes what the next send carries. With keep_pn the value left by the previous send is
        // used.
        if (st && !s.keep_pn) st->dot11txpn = s.pn;
        return f;
    }

    // Completion as the interrupt thread runs it.
    void complete()
    {
        // The handler runs only if the interrupt is recognised, so calling this with nothing
        // pending does no harm.
        if (InterruptRecognized5934d(a)) InterruptHandle5934d(a);
    }

    struct sta_info* sta = nullptr;
};

// tshark's view of every frame of a capture: one line of fields each, and its expert errors.
std::vector<std::string> tshark_fields(const std::string& path, const std::string& fields,
                                       std::string* expert)
{
    // The separator is quoted because a bare semicolon would end the shell command. Standard error
    // is merged in, so a tshark complaint becomes an extra line and upsets the frame count the
    // callers check.
    const std::string out = run(std::string(WLANDRV_TSHARK) + " -r " + path +
                                " -T fields -E separator=';' " + fields + " 2>&1");
    EXPECT_FALSE(out.empty()) << "tshark (" WLANDRV_TSHARK ") gave nothing: is it installed?";
    std::vector<std::string> frames;
    // Only a line that starts with tshark's "Running as" notice is skipped; every other line
    // counts as a frame.
    for (const std::string& l : lines(out))
        if (l.rfind("Running as", 0) != 0) frames.push_back(l);
    // The expert summary needs a second pass over the same capture, made only when the caller asks
    // for it.
    if (expert)
        *expert = run(std::string(WLANDRV_TSHARK) + " -r " + path + " -q -z expert,error 2>&1");
    return frames;
}

// Sends 32 frames, 16 with and 16 without QoS, then two more around the packet number's wrap, and
// compares tshark's fields for each with a line built from the case. tshark gets no keys, so
// encrypted frames are judged by their headers only.
TEST_F(Xmit, DataFramesOnTheAirDecodeAsSentByTshark)
{
    struct Case {
        DataSpec s;
        const char* iv_field;  // the expected security fields
    };
    const uint64_t kMax = 0xFFFFFFFFFFFFull;
    std::vector<Case> cases;
    for (bool qos : {false, true}) {
        cases.push_back({{0, 0, 0, false, qos, 100, 0, false}, ""});
        for (uint8_t key = 0; key < 4; key++)
            cases.push_back({{1, uint64_t(0xABCD00) + key, key, false, qos, 60, 0, false}, "wep"});
        // The values sit just below a carry into bit 16, a carry into bit 32 and the wrap at 48
        // bits, where a number split over several fields would go wrong.
        for (uint64_t pn : {uint64_t(0), uint64_t(0xFFFF), uint64_t(0xFFFFFFFF), kMax})
            cases.push_back({{2, pn, 0, false, qos, 80, 0, false}, "tkip"});
        for (uint64_t pn : {uint64_t(0), uint64_t(0xFFFF), uint64_t(0xFFFFFFFF), kMax})
            cases.push_back({{4, pn, 0, false, qos, 120, 0, false}, "ccmp"});
        for (uint8_t key = 1; key < 4; key++)  // group frames carry the group key's id
            cases.push_back({{4, 0x10203, key, true, qos, 40, 0, false}, "ccmp"});
    }
    const std::string path = "xmit_data.pcap";
    ASSERT_EQ(wlan_mac_sim_dma_pcap(path.c_str()), 1);
    for (const Case& c : cases) {
        struct xmit_frame* f = data_frame(c.s, kLocalType);
        // The local Ethertype keeps tshark from parsing the patterned payload as IP and calling it
        // malformed. Completing after each send gives the descriptor back; otherwise the
        // four-entry ring would soon make the send queue the frame and return 0.
        ASSERT_EQ(qnc5934dd_hal_xmit(a, f), 1);
        complete();
    }
    // after the largest packet number the next frame carries 0
    DataSpec wrap = {4, kMax, 0, false, false, 30, 0, false};
    ASSERT_EQ(qnc5934dd_hal_xmit(a, data_frame(wrap, kLocalType)), 1);
    // Checked before completion: the counter moves on during the send itself, and it wraps within
    // 48 bits instead of growing to 0x1000000000000.
    EXPECT_EQ(sta->dot11txpn, 0u);
    complete();
    // Without this data_frame would write kMax again and the wrapped value would never reach the
    // air.
    wrap.keep_pn = true;
    ASSERT_EQ(qnc5934dd_hal_xmit(a, data_frame(wrap, kLocalType)), 1);
    complete();
    // Ends the capture, which has to happen before tshark reads the file.
    ASSERT_EQ(wlan_mac_sim_dma_pcap(nullptr), 1);
    EXPECT_EQ(wlx_dp_sim_frames_in_use(), 0u);
    EXPECT_EQ(wlx_dp_sim_bufs_in_use(), 0u);
    EXPECT_EQ(wlx_core_sim_live_skbs(), 0u);

    std::string expert;
    const auto got = tshark_fields(
        path,
        "-e wlan.fc.type_subtype -e wlan.addr -e wlan.fc.protected -e wlan.wep.iv -e wlan.wep.key "
        "-e wlan.tkip.extiv -e wlan.ccmp.extiv -e llc.type -e wlan.qos.priority -e _ws.malformed",
        &expert);
    ASSERT_EQ(got.size(), cases.size() + 2) << path;
    for (size_t i = 0; i < cases.size(); i++) {
        const DataSpec& s = cases[i].s;
        SCOPED_TRACE(testing::Message() << "case " << i << " encrypt " << int(s.encrypt) << " pn 0x"
                                        << std::hex << s.pn << " key " << int(s.key_idx));
        // The expected text follows the order of the -e options above, with an empty field where
        // tshark has nothing to show: ten fields, nine semicolons.
        std::ostringstream want;
        want << (s.qos ? "0x0028" : "0x0020") << ";";
        want << mac(kAp) << "," << mac(kMe) << "," << mac(s.group ? kGroup : kDst) << ";";
        // A group frame has the group address first and third, so the line is started again from
        // nothing.
        if (s.group) {
            want.str("");
            want << (s.qos ? "0x0028" : "0x0020") << ";" << mac(kGroup) << "," << mac(kMe) << ","
                 << mac(kGroup) << ";";
        }
        want << (s.encrypt ? "1" : "0") << ";";
        char t[64];
        if (s.encrypt == 1) {
            // The WEP IV goes out low byte first: packet number 0xABCD02 with key 2 gives
            // "0x02cdab;2;;;;".
            std::snprintf(t, sizeof t, "0x%02x%02x%02x;%u;;;;", unsigned(s.pn & 0xFF),
                          unsigned((s.pn >> 8) & 0xFF), unsigned((s.pn >> 16) & 0xFF),
                          unsigned(s.key_idx));
            want << t;
        } else if (s.encrypt == 2) {
            // The TKIP cases all use key 0, hence the fixed index. The number is padded to twelve
            // digits, so 0xFFFF reads 0x00000000FFFF.
            std::snprintf(t, sizeof t, ";0;0x%012llX;;;", (unsigned long long)s.pn);
            want << t;
        } else if (s.encrypt == 4) {
            std::snprintf(t, sizeof t, ";%u;;0x%012llX;;", unsigned(s.key_idx),
                          (unsigned long long)s.pn);
            want << t;
        } else {
            // Only an unencrypted frame shows its LLC type; in the others that field is ciphertext
            // and stays empty.
            want << ";;;;0x88b5;";
        }
        want << (s.qos ? "5" : "") << ";";
        EXPECT_EQ(got[i], want.str());
    }
    // The last two frames are not in the case table, so only their packet numbers are looked for:
    // the largest, then 0.
    EXPECT_NE(got[cases.size()].find(";0xFFFFFFFFFFFF;"), std::string::npos) << got[cases.size()];
    EXPECT_NE(got[cases.size() + 1].find(";0x000000000000;"), std::string::npos)
        << got[cases.size() + 1];
    EXPECT_EQ(expert.find("Errors"), std::string::npos) << expert;
}

// Checks the words the engine read for real sends, then calls the fill function directly with a
// frame that claims too many blocks.
TEST_F(Xmit, BufferDescriptorLayoutAsTheEngineFindsIt)
{
    struct Case {
        uint32_t payload;
        // The 40-byte descriptor, 24-byte header, 8 bytes of LLC/SNAP and the payload, rounded up.
        // A payload of 56 makes exactly 128 and one unit, 57 makes 129 and two, 1500 makes 1572
        // and thirteen.
        uint32_t units;  // of 128 bytes over descriptor and frame
    } const cases[] = {{56, 1}, {57, 2}, {1500, 13}, {184, 2}};
    for (const Case& c : cases) {
        // The count before the send is also the index of the record that the send will add.
        const size_t before = wlan_mac_sim_dma_tx_count();
        DataSpec s = {0, 0, 0, false, false, c.payload, 0, false};
        ASSERT_EQ(qnc5934dd_hal_xmit(a, data_frame(s)), 1);
        ASSERT_EQ(wlan_mac_sim_dma_tx_count(), before + 1);
        wlan_dma_tx_t t;
        wlan_mac_sim_dma_tx(before, &t);
        // The 14-byte Ethernet header is not sent; the 802.11 header and LLC/SNAP stand in its
        // place.
        const uint32_t len = 24 + 8 + c.payload;
        EXPECT_EQ(t.len, len);
        EXPECT_EQ(t.ring, 2u);  // qsel 3: best effort
        // Bit 31 is the owner bit, the units start at bit 16 and the low bits hold the first
        // block's 40 bytes. A payload of 56 gives 0x80010028.
        EXPECT_EQ(t.txbd[0], 0x80000000u | c.units << 16 | 40u) << std::hex << t.txbd[0];
        EXPECT_EQ(t.txbd[1], uint32_t(uintptr_t(a->xmitpriv.tx_ring[2].dma[t.slot])));
        // The mask leaves out bits 16 to 30, which the fill function keeps from whatever the word
        // held before.
        EXPECT_EQ(t.txbd[2] & 0x8000FFFFu, len);
        EXPECT_EQ(t.txdesc[0] | t.txdesc[1] << 8, int(len));  // the driver core's descriptor
        EXPECT_EQ(a->xmitpriv.tx_ring[2].desc[t.slot].txdw0 & TXBD_OWN, 0u);  // the engine took it
        complete();
    }
    // a frame that claims five blocks fills four: the next descriptor stays as it is
    struct tx_buf_desc pair[2];
    // The fill value makes untouched words recognisable, both in the neighbouring descriptor and
    // in the kept bits of this one.
    std::memset(pair, 0x5A, sizeof pair);
    struct xmit_frame f = {};
    f.BlockNum = 5;
    f.TotalLen = 300;
    for (int i = 0; i < 4; i++) {
        f.BufInfo[i].BufAddr = 0x1000u * (i + 1);
        f.BufInfo[i].BufLen = 10u * (i + 1);
    }
    SetTxbdForDvDMAQnc5934dd(a, &f, &pair[0]);
    // 300 bytes need three units of 128, and the first block is 10 bytes long.
    EXPECT_EQ(pair[0].txdw0, 0x80000000u | 3u << 16 | 10u);
    EXPECT_EQ(pair[0].txdw6 & 0xFFFFu, 40u);
    EXPECT_EQ(pair[0].txdw7, 0x4000u);
    EXPECT_EQ(pair[1].txdw0, 0x5A5A5A5Au);
    EXPECT_EQ(pair[1].txdw1, 0x5A5A5A5Au);
    // bits 16-30 of a block word are kept, bit 31 cleared
    EXPECT_EQ(pair[0].txdw2, 0x5A5A0014u & 0x7FFFFFFFu);
}

TEST_F(Xmit, QueueSelectorsAndTheirIndexRegisters)
{
    // Indexed by selector: 0 to 15 go to rings 0 to 3, 16 to ring 4, 17 to ring 6 and 18 to ring
    // 5. Anything above 18 falls back to ring 2.
    const uint32_t ring[19] = {2, 3, 3, 2, 1, 1, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 4, 6, 5};
    for (uint8_t q = 0; q <= 18; q++) EXPECT_EQ(qnc5934d_qsel_to_ring(q), ring[q]) << int(q);
    EXPECT_EQ(qnc5934d_qsel_to_ring(19), 2u);
    EXPECT_EQ(qnc5934d_qsel_to_ring(255), 2u);
    const uint32_t dma[8] = {0, 1, 2, 3, 14, 4, 6, 16};
    for (uint32_t h = 0; h < 8; h++) EXPECT_EQ(GetDmaTxbdIdx(h), dma[h]);
}

// Follows the ring of four from empty to one free entry, then back through completion and the
// tasklet. A data send returns 1 when the driver is done deciding, be it sent or dropped, and 0
// when the frame was queued.
TEST_F(Xmit, SendNowWhileTwoDescriptorsAreFreeElseQueueAndWakeTheTasklet)
{
    wlan_mac_sim_dma_hold(1);  // the MAC is busy: the ring fills
    DataSpec s = {0, 0, 0, false, false, 64, 0, false};
    ASSERT_EQ(qnc5934dd_hal_xmit(a, data_frame(s)), 1);
    ASSERT_EQ(qnc5934dd_hal_xmit(a, data_frame(s)), 1);
    EXPECT_EQ(a->xmitpriv.tx_ring[2].qlen, 2u);
    EXPECT_EQ(mac32(0x3A8) & 0x7FFu, 2u);
    ASSERT_EQ(qnc5934dd_hal_xmit(a, data_frame(s)), 1);  // two were free
    EXPECT_EQ(a->xmitpriv.tx_ring[2].qlen, 3u);
    // Takes any wake-ups left from earlier, so that the one found after the next send can only
    // come from queuing.
    while (rtos_sema_take(a->xmittasklet_thread.wakeup_sema, 0)) {
    }
    EXPECT_EQ(qnc5934dd_hal_xmit(a, data_frame(s)), 0);  // one is free: queued
    EXPECT_EQ(wlx_dp_sim_queued(a), 1);
    EXPECT_EQ(rtos_sema_take(a->xmittasklet_thread.wakeup_sema, 0), 1);
    // The host index has not moved, as a queued frame takes no descriptor.
    EXPECT_EQ(mac32(0x3A8) & 0x7FFu, 3u);
    // a frame of the same station and category waits behind the queued one
    a->xmitpriv.tx_ring[2].qlen = 2;
    // The faked length makes two descriptors look free, so the waiting frame is the only reason
    // left to queue. The true length must be put back, since three descriptors are still in the
    // ring.
    EXPECT_EQ(qnc5934dd_hal_xmit(a, data_frame(s)), 0);
    a->xmitpriv.tx_ring[2].qlen = 3;
    EXPECT_EQ(wlan_mac_sim_dma_tx_count(), 0u);
    // the MAC sends; completion frees the ring and wakes the tasklet, which sends the rest
    wlan_mac_sim_dma_hold(0);
    wlan_mac_sim_dma_run();
    EXPECT_EQ(wlan_mac_sim_dma_tx_count(), 3u);
    complete();
    EXPECT_EQ(a->xmitpriv.tx_ring[2].qlen, 0u);
    EXPECT_EQ(rtos_sema_take(a->xmittasklet_thread.wakeup_sema, 0), 1);
    // Called by hand in the tasklet thread's place: the two queued frames follow the three already
    // sent, five in all.
    qnc5934d_xmit_tasklet(a);
    EXPECT_EQ(wlx_dp_sim_queued(a), 0);
    EXPECT_EQ(wlan_mac_sim_dma_tx_count(), 5u);
    complete();
    EXPECT_EQ(wlx_dp_sim_bufs_in_use(), 0u);
    EXPECT_EQ(wlx_dp_sim_frames_in_use(), 0u);
}

// Walks through the reasons not to send. The simulated results stay in force until set again, so
// their order matters: the buffer is restored before the survey bit is tested, and that bit stays
// set to the end.
TEST_F(Xmit, NoBufferOrASurveyQueuesAndARefusedQueueDrops)
{
    DataSpec s = {0, 0, 0, false, false, 64, 0, false};
    wlx_dp_sim_set_result("xmitbuf", 0);
    EXPECT_EQ(qnc5934dd_hal_xmit(a, data_frame(s)), 0);
    wlx_dp_sim_set_result("xmitbuf", 1);
    a->mlmepriv.fw_state |= WIFI_SITE_MONITOR;
    EXPECT_EQ(qnc5934dd_hal_xmit(a, data_frame(s)), 0);
    EXPECT_EQ(wlx_dp_sim_queued(a), 2);
    // the tasklet does not send while the queues are there, and the refused queue drops
    wlx_dp_sim_set_result("xmitframe_enqueue", 0);
    // A refused queue takes the frame out of the sent count and adds it to the dropped one, so the
    // count needs a value to go down from: 5 becomes 4.
    a->xmitpriv.tx_pkts = 5;
    EXPECT_EQ(qnc5934dd_hal_xmit(a, data_frame(s)), 1);
    EXPECT_EQ(a->xmitpriv.tx_pkts, 4u);
    EXPECT_EQ(a->xmitpriv.tx_drop, 1u);
    // a sleeping station's power-save queue takes the frame
    wlx_dp_sim_set_result("sleeping_sta", 1);
    EXPECT_EQ(qnc5934dd_hal_xmit(a, data_frame(s)), 1);
    EXPECT_EQ(wlan_mac_sim_dma_tx_count(), 0u);
}

TEST_F(Xmit, WhileTheRfIsClosedEveryFrameIsDropped)
{
    qorx_set_rf_close(1);
    DataSpec s = {0, 0, 0, false, false, 64, 0, false};
    EXPECT_EQ(qnc5934dd_hal_xmit(a, data_frame(s)), 1);
    // Opened again before the checks, so the closed state covers just the one send.
    qorx_set_rf_close(0);
    EXPECT_NE(printed().find("\n\r[wlx_dump_xframe] RF is CLOSED, can't send pkt\n"),
              std::string::npos)
        << printed();
    EXPECT_EQ(wlan_mac_sim_dma_tx_count(), 0u);
    // The drop still returns 1, so the caller won't free anything; buffer, frame and socket buffer
    // must all have been given back by the driver.
    EXPECT_EQ(wlx_dp_sim_bufs_in_use(), 0u);
    EXPECT_EQ(wlx_dp_sim_frames_in_use(), 0u);
    EXPECT_EQ(wlx_core_sim_live_skbs(), 0u);
}

TEST_F(Xmit, BlockAckSetUpOnlyForOrdinaryDataWhileEnabled)
{
    DataSpec s = {0, 0, 0, false, true, 64, 0, false};
    g_tx_ampdu_enable = 1;
    // IP, ARP and EAPOL, all as QoS data. With the IP frame sent after the switch is turned off
    // that makes four sends, of which one may ask for a block-ack session.
    for (uint16_t type : {0x0800, 0x0806, 0x888E}) {
        qnc5934dd_hal_xmit(a, data_frame(s, type));
        complete();
    }
    g_tx_ampdu_enable = 0;
    qnc5934dd_hal_xmit(a, data_frame(s));
    complete();
    EXPECT_EQ(wlx_core_sim_count("issue_addbareq_cmd"), 1u);
}

TEST_F(Xmit, TheSecondInterfaceSendsOnThePrimarysRings)
{
    struct net_device* dev1 = wlx_drv_probe(dev, WLX_MODE_AP);
    _adapter* b = wlx_core_sim_adapter(dev1);
    b->hw_init_completed = 1;
    b->adapter_type = 1;
    b->mlmepriv.fw_state = WIFI_AP_STATE;
    wlx_dp_sim_attach(b, &ops);
    const uint8_t peer[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0x10};
    wlx_core_sim_add_sta(b, peer, 2, 0, 1);
    wlan_mac_sim_dma_hold(1);
    // Built by hand because data_frame allocates from the first adapter and looks for the station
    // there.
    struct xmit_frame* f = wlx_dp_sim_alloc_xmitframe(b);
    struct sk_buff* skb = dev_alloc_skb(14 + 40, 74);
    std::memcpy(skb->data, peer, 6);
    std::memcpy(skb->data + 6, kAp, 6);
    skb->data[12] = 0x88;
    skb->data[13] = 0xB5;
    skb->len = 54;
    f->pkt = skb;
    f->attrib.ether_type = kLocalType;
    f->attrib.pkt_hdrlen = 14;
    f->attrib.hdrlen = 24;
    f->attrib.pktlen = 40;
    f->attrib.qsel = 3;
    std::memcpy(f->attrib.ra, peer, 6);
    std::memcpy(f->attrib.ta, kAp, 6);
    std::memcpy(f->attrib.src, kAp, 6);
    std::memcpy(f->attrib.dst, peer, 6);
    ASSERT_EQ(qnc5934dd_hal_xmit(b, f), 1);
    // The frame belongs to b but takes a descriptor of a; b's own ring must stay empty.
    EXPECT_EQ(a->xmitpriv.tx_ring[2].qlen, 1u);  // the primary's ring
    EXPECT_EQ(b->xmitpriv.tx_ring[2].qlen, 0u);
    wlan_mac_sim_dma_hold(0);
    wlan_mac_sim_dma_run();
    ASSERT_EQ(wlan_mac_sim_dma_tx_count(), 1u);
    // completion on the second interface works on the same ring
    ASSERT_NE(InterruptRecognized5934d(b), 0);
    InterruptHandle5934d(b);
    EXPECT_EQ(a->xmitpriv.tx_ring[2].qlen, 0u);
    EXPECT_EQ(wlx_dp_sim_bufs_in_use(), 0u);
}

TEST_F(Xmit, TheHostIndexWriteWaitsWhileTheBusIsOffAndSaysSoOnce)
{
    // The fault handler is a plain function pointer, so its lambda can't capture the local string
    // and reaches it through this static pointer.
    static std::string* s_fault;
    std::string fault;
    s_fault = &fault;
    wlan_mac_sim_set_fault_handler([](const char* m) { *s_fault = m; });
    a->xmitpriv.tx_ring[2].qlen = 1;
    a->pwrctrlpriv.ips_mode = IPS_NORMAL;
    a->pwrctrlpriv.rf_pwrstate = rf_off;
    in_task([&] { UpdateTxbdHostIndex(a, 2); }, 600000, 1000);
    // The usual handler goes back before the local string that the lambda writes to is gone.
    wlan_mac_sim_set_fault_handler(wlandrv_test_fault);
    a->xmitpriv.tx_ring[2].qlen = 0;
    // The address is register 0x3A8 in the MAC's window. The fault shows that the wait ends and
    // the write is then tried with the bus still off.
    EXPECT_NE(fault.find("0x400803A8"), std::string::npos) << fault;
    const std::string log = printed();
    const size_t first = log.find("waiting to write 0x3a8");
    EXPECT_NE(first, std::string::npos) << log;
    // The search starts just past the first message, so a second one anywhere later in the log
    // fails the test.
    EXPECT_EQ(log.find("waiting to write", first + 1), std::string::npos);
}

class XmitMgnt : public Xmit {
   protected:
    void SetUp() override
    {
        Xmit::SetUp();
        // The order matters, as frame() picks by index: 0 authentication, 1 probe request, 2
        // channel-switch action with count 9, 3 beacon with a channel-switch element of count 5.
        mgnt = scapy_frames(R"(
me = '00:e0:4c:00:00:01'
ap = '02:11:22:33:44:55'
out(Dot11(type=0, subtype=11, addr1=ap, addr2=me, addr3=ap)/Dot11Auth(algo=0, seqnum=1, status=0))
out(Dot11(type=0, subtype=4, addr1='ff:ff:ff:ff:ff:ff', addr2=me, addr3='ff:ff:ff:ff:ff:ff')/Dot11ProbeReq()/Dot11Elt(ID=0, info=b'net')/Dot11Elt(ID=1, info=b'\x82\x84\x8b\x96'))
out(Dot11(type=0, subtype=13, addr1='ff:ff:ff:ff:ff:ff', addr2=ap, addr3=ap)/Raw(bytes([0, 4, 37, 3, 1, 11, 9])))
out(Dot11(type=0, subtype=8, addr1='ff:ff:ff:ff:ff:ff', addr2=ap, addr3=ap)/Dot11Beacon(beacon_interval=100, cap=0x0401)/Dot11Elt(ID=0, info=b'net')/Dot11Elt(ID=37, info=bytes([1, 11, 5])))
)");
        // A fatal failure here skips the test body, so frame() never indexes past a short list.
        ASSERT_EQ(mgnt.size(), 4u);
    }
    // The default selector 18 leads to ring 5; the beacon is sent with 16, which leads to ring 4.
    struct xmit_frame* frame(int i, uint8_t qsel = 18)
    {
        return wlx_dp_sim_mgnt_frame(a, mgnt[i].data(), uint32_t(mgnt[i].size()), qsel);
    }
    std::vector<std::vector<uint8_t>> mgnt;
};

TEST_F(XmitMgnt, ManagementFramesChannelSwitchAndBeaconOnTheAir)
{
    const std::string path = "xmit_mgnt.pcap";
    ASSERT_EQ(wlan_mac_sim_dma_pcap(path.c_str()), 1);
    EXPECT_EQ(qnc5934dd_mgnt_xmit(a, frame(0)), 1);
    complete();
    EXPECT_EQ(qnc5934dd_mgnt_xmit(a, frame(1)), 1);
    complete();
    // the channel-switch action frame from the queues: its count becomes the stored one
    wlx_dp_sim_set_mgnt_hook(qnc5934dd_mgnt_xmit);
    a->mlmeextpriv.ap_switch_chl_flag = 1;
    // Element 37, length 3, mode 1, channel 11, count 4. The queued frame carries 9, so a 4 on the
    // air proves the rewrite.
    const uint8_t csa[5] = {37, 3, 1, 11, 4};
    std::memcpy(a->mlmeextpriv.csa_ie, csa, sizeof csa);
    ASSERT_EQ(wlx_xmitframe_enqueue(a, frame(2)), _SUCCESS);
    qnc5934dd_xmitframe_resume(a);
    complete();
    // and dropped while no switch is on
    a->mlmeextpriv.ap_switch_chl_flag = 0;
    ASSERT_EQ(wlx_xmitframe_enqueue(a, frame(2)), _SUCCESS);
    qnc5934dd_xmitframe_resume(a);
    EXPECT_EQ(wlx_dp_sim_queued(a), 0);
    // a beacon with a channel-switch element through the beacon ring
    a->mlmepriv.fw_state = WIFI_AP_STATE;
    const uint32_t ap_bits[2] = {0x00180101u, 0x01010000u};  // as the access-point mode adds
    UpdateInterruptMask5934d(a, ap_bits, nullptr);
    EXPECT_EQ(qnc5934dd_mgnt_xmit(a, frame(3, 16)), 1);
    // The flag is raised by the send and cleared by the interrupt handler, so it has to be read on
    // both sides of the interrupt.
    EXPECT_EQ(a->xmitpriv.beaconDMAing, 1);
    EXPECT_EQ(wlan_mac_sim_peek8(WLAN_MAC(0x383)) & 0x10, 0x10);
    ASSERT_EQ(InterruptRecognized5934d(a), 1);
    InterruptHandle5934d(a);
    EXPECT_EQ(a->xmitpriv.beaconDMAing, 0);
    EXPECT_EQ(a->xmitpriv.tx_ring[BCN_QUEUE_INX].qlen, 0u);
    ASSERT_EQ(wlan_mac_sim_dma_pcap(nullptr), 1);
    EXPECT_EQ(wlx_dp_sim_frames_in_use(), 0u);
    EXPECT_EQ(wlx_dp_sim_bufs_in_use(), 0u);

    std::string expert;
    const auto got =
        tshark_fields(path,
                      "-e wlan.fc.type_subtype -e wlan.addr -e wlan.csa.channel_switch.count "
                      "-e wlan.fixed.category_code -e _ws.malformed",
                      &expert);
    // Five frames were handed over; the action frame resumed with the switch flag at 0 must be
    // missing from the capture.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0], "0x000b;02:11:22:33:44:55,00:e0:4c:00:00:01,02:11:22:33:44:55;;;");
    EXPECT_EQ(got[1], "0x0004;ff:ff:ff:ff:ff:ff,00:e0:4c:00:00:01,ff:ff:ff:ff:ff:ff;;;");
    EXPECT_EQ(got[2], "0x000d;ff:ff:ff:ff:ff:ff,02:11:22:33:44:55,02:11:22:33:44:55;4;0;");
    EXPECT_EQ(got[3], "0x0008;ff:ff:ff:ff:ff:ff,02:11:22:33:44:55,02:11:22:33:44:55;5;;");
    EXPECT_EQ(expert.find("Errors"), std::string::npos) << expert;
}

// Unlike a data frame, a management frame is not queued when the ring is short: the sender blocks,
// then gives up and returns 0.
TEST_F(XmitMgnt, AManagementFrameWaitsTwoSecondsForADescriptorThenIsDropped)
{
    ConfigDebug[CONFIG_DEBUG_ERR] = 0x20000;
    wlan_mac_sim_dma_hold(1);
    // Three of the four descriptors are taken while the engine is held, so the next frame finds
    // just one free and has to wait.
    for (int i = 0; i < 3; i++) ASSERT_EQ(qnc5934dd_mgnt_xmit(a, frame(0)), 1);
    EXPECT_EQ(a->xmitpriv.tx_ring[5].qlen, 3u);
    int res = -1;
    // The call blocks, so it runs in a task and the elapsed time is measured; the upper bound
    // allows 100 ms beyond the two seconds.
    const uint64_t ms = in_task([&] { res = qnc5934dd_mgnt_xmit(a, frame(1)); }, 10000, 100);
    EXPECT_EQ(res, 0);
    EXPECT_GE(ms, 2000u);
    EXPECT_LE(ms, 2100u);
    EXPECT_NE(printed().find("\rqnc5934dd_mgnt_xmit("), std::string::npos);
    EXPECT_NE(printed().find("), desc unavailable. Drop management frame\n"), std::string::npos);
    // The three accepted frames are still on the ring, yet their frame objects are already free: a
    // management send keeps only the buffer until completion.
    EXPECT_EQ(wlx_dp_sim_frames_in_use(), 0u);
    EXPECT_EQ(wlx_dp_sim_bufs_in_use(), 3u);  // the three on the ring
    // The debug mask is global and would otherwise stay set for later tests.
    ConfigDebug[CONFIG_DEBUG_ERR] = 0;
}

}  // namespace
