// The remote wake-up on the register model: frames go through the model's receive FIFO, the
// receive scan decides on each (wake reason, wake, drop), and the answers it sends (ARP reply,
// neighbour advertisement) come back from the model's page capture, decoded by tshark; the
// TKIP MIC is checked against Scapy's Michael.
#include <cstdio>
#include <string>
#include <vector>

#include "wlan_fwtest_sim.h"
#include "wlanfw_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kOwn = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const Bytes kBssid = {0x02, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
const Bytes kPeer = {0x02, 0x33, 0x33, 0x33, 0x33, 0x33};
const Bytes kBcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const Bytes kOwnIp = {192, 168, 1, 10};
const Bytes kPeerIp = {192, 168, 1, 1};
const Bytes kTarget = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
const Bytes kPeerIp6 = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99};

constexpr uint8_t kPageCtrl = 2, kPageArp = 4, kPageNdp = 6, kPageGtk = 12, kPageNdpInfo = 10;

std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    if (pclose(p) != 0) out += "(exit status not 0)";
    return out;
}

std::string hex(const Bytes& b)
{
    std::string s;
    char t[3];
    for (uint8_t v : b) {
        std::snprintf(t, sizeof t, "%02x", v);
        s += t;
    }
    return s;
}

void add(Bytes& to, const Bytes& b)
{
    to.insert(to.end(), b.begin(), b.end());
}

void add16(Bytes& to, unsigned v)
{
    to.push_back(uint8_t(v >> 8));
    to.push_back(uint8_t(v));
}

// An 802.11 header: frame control, duration, three addresses, sequence control.
Bytes header(uint8_t fc0, uint8_t fc1, const Bytes& a1, const Bytes& a2, const Bytes& a3)
{
    Bytes f = {fc0, fc1, 0, 0};
    add(f, a1);
    add(f, a2);
    add(f, a3);
    add(f, {0x10, 0x00});
    return f;
}

// A data frame from the AP (From DS) with the LLC/SNAP header of the EtherType.
Bytes data(const Bytes& a1, unsigned ethertype, const Bytes& payload, uint8_t fc1 = 0x02,
           const Bytes& iv = {})
{
    Bytes f = header(0x08, fc1, a1, kBssid, kPeer);
    add(f, iv);
    add(f, {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00});
    add16(f, ethertype);
    add(f, payload);
    return f;
}

Bytes ipv4(const Bytes& src, const Bytes& dst, uint8_t proto, const Bytes& l4)
{
    Bytes p = {0x45, 0x00};
    add16(p, 20 + l4.size());
    add(p, {0x12, 0x34, 0x00, 0x00, 64, proto, 0x00, 0x00});
    add(p, src);
    add(p, dst);
    add(p, l4);
    return p;
}

Bytes udp(unsigned sport, unsigned dport, const Bytes& payload = {0x01, 0x02})
{
    Bytes u;
    add16(u, sport);
    add16(u, dport);
    add16(u, 8 + payload.size());
    add16(u, 0);
    add(u, payload);
    return u;
}

Bytes tcp(unsigned sport, unsigned dport, uint8_t flags)
{
    Bytes t;
    add16(t, sport);
    add16(t, dport);
    add(t, {0, 0, 0, 1, 0, 0, 0, 0, 0x50, flags, 0x20, 0x00, 0, 0, 0, 0});
    return t;
}

Bytes arp(unsigned op, const Bytes& sha, const Bytes& spa, const Bytes& tha, const Bytes& tpa)
{
    Bytes a = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04};
    add16(a, op);
    add(a, sha);
    add(a, spa);
    add(a, tha);
    add(a, tpa);
    return a;
}

// An EAPOL-Key frame with the key information.
Bytes eapol_key(unsigned key_info)
{
    Bytes e = {0x02, 0x03, 0x00, 0x5F, 0x02};
    add16(e, key_info);
    e.resize(e.size() + 90, 0);
    return e;
}

Bytes dhcp_to(const Bytes& chaddr)
{
    Bytes b = {2, 1, 6, 0, 0x11, 0x22, 0x33, 0x44};
    b.resize(28, 0);
    add(b, chaddr);
    b.resize(240, 0);
    return ipv4({192, 168, 1, 1}, {255, 255, 255, 255}, 17, udp(67, 68, b));
}

// A neighbour solicitation for the target from src, with the source link-layer address option
// when slla is given.
Bytes ns(const Bytes& src, const Bytes& target, const Bytes& slla)
{
    Bytes icmp = {135, 0, 0, 0, 0, 0, 0, 0};
    add(icmp, target);
    if (!slla.empty()) {
        add(icmp, {1, 1});
        add(icmp, slla);
    }
    Bytes p = {0x60, 0, 0, 0};
    add16(p, icmp.size());
    add(p, {58, 255});
    add(p, src);
    add(p, {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF, 0, 0, 0x01});
    add(p, icmp);
    return p;
}

Bytes element(uint8_t id, const Bytes& body)
{
    Bytes e = {id, uint8_t(body.size())};
    add(e, body);
    return e;
}

const Bytes kRsn = element(
    0x30, {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0});
const Bytes kWpa = element(221, {0x00, 0x50, 0xF2, 0x01, 1, 0, 0x00, 0x50, 0xF2, 2});
const Bytes kOtherVendor = element(221, {0x00, 0x50, 0xF2, 0x04, 0x10});

// A beacon of the AP: timestamp, interval, capability, then the elements.
Bytes beacon(const Bytes& elements, uint8_t capability = 0x01)
{
    Bytes f = header(0x80, 0x00, kBcast, kBssid, kBssid);
    f.resize(f.size() + 8, 0);
    add(f, {0x64, 0x00, capability, 0x00});
    add(f, elements);
    return f;
}

Bytes ssid(const std::string& s)
{
    return element(0, Bytes(s.begin(), s.end()));
}

uint16_t checksum(const Bytes& b)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < b.size(); i += 2) sum += uint32_t(b[i]) << 8 | b[i + 1];
    if (b.size() & 1) sum += uint32_t(b.back()) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

class WowScan : public WlanfwTest {
   protected:
    void SetUp() override
    {
        WlanfwTest::SetUp();
        InitFuncPtrTable_5934D_RAM();
        pPSParm = &SysMib.PSParm;
        InitRemoteWakeUp();
        for (unsigned i = 0; i < 6; ++i) {
            wlan_mac_sim_poke8(WLAN_MAC(0x610) + i, kOwn[i]);
            wlan_mac_sim_poke8(WLAN_MAC(0x618) + i, kBssid[i]);
        }
        wlan_mac_sim_poke8(0x40080209u, 0);  // page numbers are absolute
        prepare_pages();
        pairwise = 4;  // CCMP unless a test says otherwise
        group = 4;
        wow_opt = H2C_WOWLAN_ON | H2C_WOWLAN_DEAUTH_WAKE;
        dhcp = 0;
        boundary = 0x3FFF;
        start = 0;
    }

    // An empty FIFO with the boundary and the next packet's position.
    void rx_reset() const { wlan_mac_sim_wow_rx_reset(boundary, start); }

    static void h2c(uint8_t id, Bytes payload)
    {
        payload.resize(WLANFW_H2C_PAYLOAD);
        H2CCmdFunc_5934D(id, payload.data());
    }

    static void page(uint8_t n, const Bytes& bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            wlan_mac_sim_poke8(0x40090000u + 128u * n + i, bytes[i]);
    }

    // A packet the host leaves in a page: the 40-byte descriptor with the length, the frame.
    static void packet_page(uint8_t n, const Bytes& frame)
    {
        Bytes p(40, 0);
        p[0] = uint8_t(frame.size());
        p[1] = uint8_t(frame.size() >> 8);
        add(p, frame);
        page(n, p);
    }

    static void prepare_pages()
    {
        // the ARP reply: from the station to the AP, the station's own addresses as sender
        packet_page(kPageArp, data(kBssid, 0x0806, arp(2, kOwn, kOwnIp, Bytes(6), Bytes(4)), 0x01));
        // the neighbour advertisement with its target link-layer address option
        Bytes icmp = {136, 0, 0, 0, 0x60, 0, 0, 0};
        add(icmp, Bytes(16));
        add(icmp, {2, 1});
        add(icmp, Bytes(6));
        Bytes ip6 = {0x60, 0, 0, 0, 0x00, 0x20, 58, 255};
        add(ip6, Bytes(32));
        add(ip6, icmp);
        Bytes na = header(0x08, 0x01, kBssid, kOwn, Bytes(6));
        add(na, {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x86, 0xDD});
        add(na, ip6);
        packet_page(kPageNdp, na);
        // the neighbour-discovery records: one target, the station's link-layer address
        Bytes ndp(112, 0);
        ndp[0] = NDP_ENABLE;
        ndp[1] = 1;
        std::copy(kOwn.begin(), kOwn.end(), ndp.begin() + 2);
        std::copy(kTarget.begin(), kTarget.end(), ndp.begin() + 24);
        page(kPageNdpInfo, ndp);
    }

    // WoWLAN on and the remote wake-up with the function enables and options.
    void enable(uint8_t func, uint8_t opt = 0, uint8_t opt2 = 0)
    {
        rx_reset();
        h2c(H2CID_AOAC_GLOBAL_INFO, {pairwise, group});
        h2c(H2CID_AOAC_RSVDPAGE1, {ctrl_page, kPageArp, kPageNdp, 0, kPageGtk, 13, kPageNdpInfo});
        h2c(H2CID_WOWLAN, {wow_opt, 0, 0, 0, 0, 0, dhcp});
        h2c(H2CID_REMOTE_WAKEUP, {func, opt, opt2});
        wlan_rom_sim_clear();
    }

    // One frame through the FIFO and the scan.
    static void scan(const Bytes& frame, wlan_rx_inject_opts_t opts = {})
    {
        ASSERT_GE(wlan_mac_sim_rx_inject(frame.data(), uint32_t(frame.size()), &opts), 0);
        RemoteWakeUp();
    }

    static uint8_t reason() { return wlan_mac_sim_peek8(WLANFW_REG_WAKE_REASON); }
    static size_t wakes() { return wlan_rom_sim_count("WakeUpHost_5934D"); }
    static size_t sent() { return wlan_mac_sim_tx_count(); }
    static Bytes sent_frame(size_t i)
    {
        wlan_tx_frame_t tx;
        if (!wlan_mac_sim_tx_frame(i, &tx)) return {};
        return Bytes(tx.p_frame, tx.p_frame + tx.len);
    }

    uint8_t pairwise, group, wow_opt, dhcp;
    uint8_t ctrl_page = 0;
    uint16_t boundary, start;
};

// ---- the wake reasons -----------------------------------------------------------------------

TEST_F(WowScan, WakeReasonsOfTheFrames)
{
    const Bytes to_us = kOwn;
    struct Case {
        const char* what;
        uint8_t func, opt;
        Bytes frame;
        uint8_t reason;
        bool wake;
        uint8_t wake_flags = 0;
        uint8_t pairwise = 4;
        uint8_t dhcp = 0;
        uint8_t wow_extra = 0;
    };
    const Bytes unicast_udp = data(to_us, 0x0800, ipv4(kPeerIp, kOwnIp, 17, udp(5000, 6000)));
    const Case cases[] = {
        {"pairwise EAPOL-Key", RWU_FUNC_ON | RWU_FUNC_GTK, 0, data(to_us, 0x888E, eapol_key(0x008A)),
         WAKE_REASON_PTK_EAPOL, true},
        {"group rekey, TKIP without MIC", RWU_FUNC_ON | RWU_FUNC_GTK, 0,
         data(to_us, 0x888E, eapol_key(0x0312)), WAKE_REASON_GTK_REKEY, true, 0, AOAC_ENC_TKIP},
        {"group rekey, answered by the ROM", RWU_FUNC_ON | RWU_FUNC_GTK, 0,
         data(to_us, 0x888E, eapol_key(0x0312)), 0, false},
        {"group rekey, TKIP with MIC", RWU_FUNC_ON | RWU_FUNC_GTK, RWU_OPT_TKIP_MIC,
         data(to_us, 0x888E, eapol_key(0x0312)), 0, false, 0, AOAC_ENC_TKIP},
        {"group rekey, no offload, no wake option", RWU_FUNC_ON, 0,
         data(to_us, 0x888E, eapol_key(0x0312)), 0, false},
        {"group rekey, no offload, wake option", RWU_FUNC_ON, 0,
         data(to_us, 0x888E, eapol_key(0x0312)), WAKE_REASON_GTK_REKEY, true, 0, 4, 0,
         H2C_WOWLAN_GTK_WAKE},
        {"disassociation to us", RWU_FUNC_ON, 0, header(0xA0, 0, to_us, kBssid, kBssid),
         WAKE_REASON_DISASSOC, true},
        {"deauthentication to us", RWU_FUNC_ON, 0, header(0xC0, 0, to_us, kBssid, kBssid),
         WAKE_REASON_DEAUTH, true},
        {"deauthentication to another", RWU_FUNC_ON, 0, header(0xC0, 0, kPeer, kBssid, kBssid), 0,
         false},
        {"DHCP for our hardware address", RWU_FUNC_ON, 0, data(kBcast, 0x0800, dhcp_to(kOwn)),
         WAKE_REASON_DHCP, true, 0, 4, H2C_WOWLAN_DHCP},
        {"DHCP for another", RWU_FUNC_ON, 0, data(kBcast, 0x0800, dhcp_to(kPeer)), 0, false, 0, 4,
         H2C_WOWLAN_DHCP},
        {"unicast IPv4", RWU_FUNC_ON | RWU_FUNC_UNICAST_IPV4, 0, unicast_udp, WAKE_REASON_FLAG_6,
         true},
        {"unicast IPv4 to another address", RWU_FUNC_ON | RWU_FUNC_UNICAST_IPV4, 0,
         data(to_us, 0x0800, ipv4(kPeerIp, {10, 0, 0, 9}, 17, udp(1, 2))), 0, false},
        {"descriptor bit 7", RWU_FUNC_ON, 0, header(0x40, 0, kBcast, kPeer, kBcast),
         WAKE_REASON_FLAG_7, true, 0x80},
        {"descriptor bits 6 and 7", RWU_FUNC_ON, 0, header(0x40, 0, kBcast, kPeer, kBcast),
         WAKE_REASON_FLAG_7, true, 0xC0},
        {"descriptor bits 5 and 7", RWU_FUNC_ON, 0, header(0x40, 0, kBcast, kPeer, kBcast),
         WAKE_REASON_FLAG_5, true, 0xA0},
        {"TCP FIN from port 80", RWU_FUNC_ON | RWU_FUNC_UNICAST_IPV4, RWU_OPT_NO_HTTP_END,
         data(to_us, 0x0800, ipv4(kPeerIp, kOwnIp, 6, tcp(80, 40000, 0x11))), 0, false},
        {"TCP RST from port 80", RWU_FUNC_ON | RWU_FUNC_UNICAST_IPV4, RWU_OPT_NO_HTTP_END,
         data(to_us, 0x0800, ipv4(kPeerIp, kOwnIp, 6, tcp(80, 40000, 0x04))), 0, false},
        {"TCP data from port 80", RWU_FUNC_ON | RWU_FUNC_UNICAST_IPV4, RWU_OPT_NO_HTTP_END,
         data(to_us, 0x0800, ipv4(kPeerIp, kOwnIp, 6, tcp(80, 40000, 0x18))), WAKE_REASON_FLAG_6,
         true},
        {"UDP to port 137", RWU_FUNC_ON | RWU_FUNC_UNICAST_IPV4, RWU_OPT_NO_NETBIOS,
         data(to_us, 0x0800, ipv4(kPeerIp, kOwnIp, 17, udp(137, 137))), 0, false},
        {"protocol wake TCP", RWU_FUNC_ON, RWU_OPT_PROTOCOL_WAKE,
         data(to_us, 0x0800, ipv4(kPeerIp, kOwnIp, 6, tcp(1234, 22, 0x02))), WAKE_REASON_TCP,
         true},
        {"protocol wake UDP", RWU_FUNC_ON, RWU_OPT_PROTOCOL_WAKE, unicast_udp, WAKE_REASON_UDP,
         true},
        {"protocol wake UDP to port 137", RWU_FUNC_ON, RWU_OPT_PROTOCOL_WAKE,
         data(to_us, 0x0800, ipv4(kPeerIp, kOwnIp, 17, udp(137, 137))), 0, false},
        {"protocol wake ICMP", RWU_FUNC_ON, RWU_OPT_PROTOCOL_WAKE,
         data(to_us, 0x0800, ipv4(kPeerIp, kOwnIp, 1, {8, 0, 0, 0, 0, 1, 0, 1})),
         WAKE_REASON_ICMP, true},
        {"protocol wake ARP reply", RWU_FUNC_ON, RWU_OPT_PROTOCOL_WAKE,
         data(to_us, 0x0806, arp(2, kPeer, kPeerIp, kOwn, kOwnIp)), WAKE_REASON_ARP_REPLY, true},
        {"a null frame withdraws the descriptor's wake", RWU_FUNC_ON, 0,
         header(0x48, 0x02, to_us, kBssid, kBssid), 0, false, 0x40},
        {"a QoS null frame too", RWU_FUNC_ON, 0,
         [&] {
             Bytes f = header(0xC8, 0x02, to_us, kBssid, kBssid);
             add(f, {0, 0});
             return f;
         }(),
         0, false, 0x40},
        {"a short frame is no frame", RWU_FUNC_ON | RWU_FUNC_UNICAST_IPV4, 0, {0x08, 0x02, 0, 0},
         0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        pairwise = c.pairwise;
        dhcp = c.dhcp;
        wow_opt = uint8_t(wow_opt | c.wow_extra);
        // the station's IPv4 address comes with the ARP page
        enable(uint8_t(c.func | RWU_FUNC_ARP), c.opt);
        wlan_rx_inject_opts_t o = {};
        o.wake_flags = c.wake_flags;
        o.pattern_idx = 7;
        scan(c.frame, o);
        EXPECT_EQ(reason(), c.reason);
        EXPECT_EQ(wakes(), c.wake ? 1u : 0u);
        // a wake keeps the packet for the host and ends the scan; anything else is dropped
        EXPECT_EQ(mac8(0x287), c.wake ? 1u : 0u);
        EXPECT_EQ((SysMib.rwu_func_en & RWU_FUNC_ON) != 0, !c.wake);
        if (c.wake_flags && c.wake) {
            EXPECT_EQ(SysMib.AOACReport[50], 7);  // u1WowPatternIdx
        }
    }
}

TEST_F(WowScan, GroupRekeyGoesToTheRomWhenItCanAnswer)
{
    enable(RWU_FUNC_ON | RWU_FUNC_GTK);
    scan(data(kOwn, 0x888E, eapol_key(0x0312)));
    EXPECT_EQ(wlan_rom_sim_count("OnWpa_offload_5934D_ROM"), 1u);
    // the EAPOL frame of another packet type is handled without anything
    scan(data(kOwn, 0x888E, {0x02, 0x01, 0x00, 0x00}));
    EXPECT_EQ(wlan_rom_sim_count("OnWpa_offload_5934D_ROM"), 1u);
    EXPECT_EQ(wakes(), 0u);
}

TEST_F(WowScan, PatternIndexReachesTheDriverAtWowlanOff)
{
    enable(RWU_FUNC_ON);
    wlan_rx_inject_opts_t o = {};
    o.wake_flags = 0x40;
    o.pattern_idx = 3;
    scan(header(0x40, 0, kBcast, kPeer, kBcast), o);
    EXPECT_EQ(reason(), WAKE_REASON_FLAG_6);
    h2c(H2CID_REMOTE_WAKEUP, {0});
    h2c(H2CID_WOWLAN, {0});
    EXPECT_EQ(mac8(0x48D), 3);
}

TEST_F(WowScan, ReplayedPacketNumbersGetNoFurtherCheck)
{
    for (uint8_t cipher : {uint8_t(AOAC_ENC_TKIP), uint8_t(4)}) {
        SCOPED_TRACE(unsigned(cipher));
        SetUp();
        pairwise = cipher;
        ctrl_page = kPageCtrl;
        Bytes ctrl(56, 0);
        ctrl[8] = RWU_CTRL_MARK;
        ctrl[9] = RWU_CTRL_PTK_IV;
        ctrl[16] = 100;  // the last packet number received: 100
        page(kPageCtrl, ctrl);
        enable(RWU_FUNC_ON | RWU_FUNC_ARP | RWU_FUNC_UNICAST_IPV4);
        auto frame = [&](unsigned pn) {
            const uint8_t p0 = uint8_t(pn), p1 = uint8_t(pn >> 8);
            const Bytes iv = cipher == AOAC_ENC_TKIP
                                 ? Bytes{p1, uint8_t((p1 | 0x20) & 0x7F), p0, 0x20, 0, 0, 0, 0}
                                 : Bytes{p0, p1, 0, 0x20, 0, 0, 0, 0};
            return data(kOwn, 0x0800, ipv4(kPeerIp, kOwnIp, 17, udp(1, 2)), 0x42, iv);
        };
        for (unsigned pn : {100u, 99u, 0u}) {
            scan(frame(pn));
            EXPECT_EQ(wakes(), 0u) << pn;
        }
        EXPECT_EQ(mac8(0x287), 0u);
        EXPECT_EQ(SysMib.AOACReport[56], 100);  // u4RxPTKIV unchanged
        scan(frame(0x105));
        EXPECT_EQ(reason(), WAKE_REASON_FLAG_6);
        EXPECT_EQ(wakes(), 1u);
        EXPECT_EQ(SysMib.AOACReport[56], 0x05);  // advanced to the received one
        EXPECT_EQ(SysMib.AOACReport[57], 0x01);
        EXPECT_EQ(SysMib.AOACReport[49], cipher);  // u1SecurityType
    }
}

TEST_F(WowScan, DroppingImpossibleWakesTheHost)
{
    struct Case {
        uint8_t stuck_mask, stuck_value;
        uint8_t reason;
    };
    // at the enable: receive DMA busy, dropping disabled
    for (const Case& c :
         {Case{0x02, 0x00, WAKE_REASON_NO_DROP_DMA}, Case{0x04, 0x00, WAKE_REASON_NO_DROP_OFF}}) {
        SetUp();
        rx_reset();
        wlan_mac_sim_stick8(WLAN_MAC(0x286), c.stuck_mask, c.stuck_value);
        h2c(H2CID_WOWLAN, {H2C_WOWLAN_ON});
        wlan_rom_sim_clear();
        h2c(H2CID_REMOTE_WAKEUP, {RWU_FUNC_ON});
        EXPECT_EQ(reason(), c.reason);
        EXPECT_EQ(wakes(), 1u);
        EXPECT_EQ(mac8(0x690) & 0x02, 0);  // no WoWLAN mode
        wlan_mac_sim_stick8(WLAN_MAC(0x286), 0, 0);
    }
    // during the scan: the packet stays, the host drains the FIFO
    for (const Case& c : {Case{0x02, 0x00, WAKE_REASON_NOT_DROPPED_DMA},
                          Case{0x04, 0x00, WAKE_REASON_NOT_DROPPED_OFF}}) {
        SetUp();
        enable(RWU_FUNC_ON);
        EXPECT_EQ(mac8(0x690) & 0x02, 0x02);
        wlan_mac_sim_stick8(WLAN_MAC(0x286), c.stuck_mask, c.stuck_value);
        scan(header(0x40, 0, kBcast, kPeer, kBcast));
        EXPECT_EQ(reason(), c.reason);
        EXPECT_EQ(wakes(), 1u);
        EXPECT_EQ(mac8(0x287), 1u);
        wlan_mac_sim_stick8(WLAN_MAC(0x286), 0, 0);
    }
}

TEST_F(WowScan, InconsistentShiftRegistersKeepItOff)
{
    struct Case {
        uint8_t r60f, r10c;
        bool ok;
        uint8_t parms;
    };
    const Case cases[] = {
        {0x00, 0x00, true, 0},
        {0x20, 0x00, false, 0},
        {0x00, 0x02, false, 0},
        {0x60, 0x00, true, WOW_RX_SHIFT_EN},
        {0x40, 0x02, true, WOW_RX_SHIFT_EN | WOW_DMA_SHIFT_MODE},
        {0x60, 0x02, false, 0},
        {0x40, 0x00, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.r60f) + "/" + std::to_string(c.r10c));
        SetUp();
        wlan_mac_sim_poke8(WLAN_MAC(0x60F), c.r60f);
        wlan_mac_sim_poke8(WLAN_MAC(0x10C), c.r10c);
        enable(RWU_FUNC_ON);
        EXPECT_EQ(reason(), c.ok ? 0 : WAKE_REASON_RX_SHIFT);
        EXPECT_EQ(SysMib.wowlan_on, c.ok ? 1 : 0);
        EXPECT_EQ(mac8(0x690) & 0x02, c.ok ? 0x02 : 0);
        EXPECT_EQ(mac8(0x286) & 0x04, c.ok ? 0x04 : 0);
        if (c.ok) {
            EXPECT_EQ(SysMib.Wow.rx_parms, c.parms);
        }
    }
}

TEST_F(WowScan, ShiftBytesBeforeTheFrameCountOnlyInTheirMode)
{
    // RxShiftEn without DMAShiftMode: descriptor byte 3 gives the bytes before the frame
    wlan_mac_sim_poke8(WLAN_MAC(0x60F), 0x60);
    enable(RWU_FUNC_ON);
    wlan_rx_inject_opts_t o = {};
    o.shift = 2;
    o.drvinfo_units = 4;
    scan(header(0xC0, 0, kOwn, kBssid, kBssid), o);
    EXPECT_EQ(reason(), WAKE_REASON_DEAUTH);
}

TEST_F(WowScan, NothingPendingOrSwitchedOffScansNothing)
{
    enable(RWU_FUNC_ON);
    RemoteWakeUp();  // count 0
    EXPECT_EQ(wlan_mac_sim_writes(WLAN_MAC(0x284)), 0u);
    SysMib.rwu_func_en = 0;
    const Bytes deauth = header(0xC0, 0, kOwn, kBssid, kBssid);
    scan(deauth);
    EXPECT_EQ(wakes(), 0u);
    EXPECT_EQ(mac8(0x287), 1u);
    // the FIFO is cleared only while the remote wake-up is on
    ClearRxBuff();
    EXPECT_EQ(wlan_mac_sim_wow_rx_pending(), 1u);
    SysMib.rwu_func_en = RWU_FUNC_ON;
    ASSERT_GE(wlan_mac_sim_rx_inject(deauth.data(), uint32_t(deauth.size()), nullptr), 0);
    ClearRxBuff();
    EXPECT_EQ(mac8(0x287), 0u);
    EXPECT_EQ(wakes(), 0u);
}

TEST_F(WowScan, PointerWrapsAtTheFifoBoundary)
{
    boundary = 0x3FF;
    start = 0x3B0;
    enable(RWU_FUNC_ON);
    EXPECT_EQ(SysMib.Wow.rxff_bndy, 0x3FF);
    // a null frame (56 bytes in the FIFO), then a deauthentication whose frame begins past the
    // boundary, at 0
    scan(header(0x48, 0x01, kBssid, kOwn, kBssid));
    EXPECT_EQ(mac8(0x284) | mac8(0x285) << 8, 0x3E8);
    const Bytes deauth = header(0xC0, 0, kOwn, kBssid, kBssid);
    ASSERT_GE(wlan_mac_sim_rx_inject(deauth.data(), uint32_t(deauth.size()), nullptr), 0);
    const Bytes other = header(0x48, 0x01, kBssid, kOwn, kBssid);
    ASSERT_GE(wlan_mac_sim_rx_inject(other.data(), uint32_t(other.size()), nullptr), 0);
    RemoteWakeUp();
    EXPECT_EQ(reason(), WAKE_REASON_DEAUTH);
    EXPECT_EQ(SysMib.Wow.deauth_match_cnt, 1);
    // the deauthentication stays for the host, the scan stopped before the next
    EXPECT_EQ(mac8(0x287), 2u);
    EXPECT_EQ(mac8(0x11E) | mac8(0x11F) << 8, 0x3E8);
}

TEST_F(WowScan, KeepScanningAfterAWakeWhenAsked)
{
    wow_opt = uint8_t(wow_opt | H2C_WOWLAN_KEEP_DROP);
    enable(RWU_FUNC_ON, 0, RWU_OPT2_KEEP_SCAN);
    scan(header(0xC0, 0, kOwn, kBssid, kBssid));
    EXPECT_EQ(wakes(), 1u);
    // dropping goes on while the wake is pending
    EXPECT_EQ(mac8(0x287), 0u);
    EXPECT_EQ(SysMib.rwu_func_en & RWU_FUNC_ON, RWU_FUNC_ON);
}

TEST_F(WowScan, TheHoldDelaysTheHostWakeFiveMilliseconds)
{
    enable(RWU_FUNC_ON);
    EXPECT_EQ(wlan_mac_sim_timer_count(0x15C), 5000u);
    wlan_mac_sim_poke8(WLAN_MAC(0x14D), 0);
    scan(header(0xC0, 0, kOwn, kBssid, kBssid));
    EXPECT_EQ(wakes(), 1u);
    EXPECT_EQ(mac8(0x14D) & 0x80, 0);  // only recorded while the hold runs
    EXPECT_EQ(SysMib.wow_wake_state & 0x06, 0x06);
    ISR_GTimer3_5934D();  // the hold's end
    EXPECT_EQ(mac8(0x14D) & 0x80, 0x80);
    EXPECT_EQ(wlan_rom_sim_count("px4_set_wake_event(80)"), 1u);
}

TEST_F(WowScan, CommonTaskScansWhenTheReceiveDmaIsIdle)
{
    enable(RWU_FUNC_ON);
    const Bytes deauth = header(0xC0, 0, kOwn, kBssid, kBssid);
    ASSERT_GE(wlan_mac_sim_rx_inject(deauth.data(), uint32_t(deauth.size()), nullptr), 0);
    wlan_mac_sim_stick8(WLAN_MAC(0x286), 0x02, 0x00);  // busy
    TaskBitMap = SIG_RX_WAKE;
    CommonTaskRound_5934D();
    EXPECT_EQ(mac8(0x1C1) & 0x04, 0x04);
    EXPECT_EQ(wakes(), 0u);
    wlan_mac_sim_stick8(WLAN_MAC(0x286), 0, 0);
    TaskBitMap = SIG_RX_WAKE;
    CommonTaskRound_5934D();
    EXPECT_EQ(reason(), WAKE_REASON_DEAUTH);
    EXPECT_EQ(wakes(), 1u);
}

int g_timer_fired;
void timer_fired()
{
    ++g_timer_fired;
}

TEST_F(WowScan, SoftwareTimersCountDownOnTheirSignal)
{
    g_timer_fired = 0;
    StartSWTimer(3, 2, timer_fired);
    StartSWTimer(4, 5, timer_fired);
    for (int i = 0; i < 2; ++i) {
        TaskBitMap = SIG_SW_TIMER;
        CommonTaskRound_5934D();
    }
    EXPECT_EQ(g_timer_fired, 1);
    StopAllSWTimer();
    for (int i = 0; i < 10; ++i) SWTimerCountDown_5934D_ROM();
    EXPECT_EQ(g_timer_fired, 1);
}

TEST_F(WowScan, RemoteWakeUpOffClearsItsState)
{
    enable(RWU_FUNC_ON | RWU_FUNC_ARP);
    EXPECT_EQ(std::vector<uint8_t>(SysMib.Wow.own_addr, SysMib.Wow.own_addr + 6), kOwn);
    EXPECT_EQ(mac8(0x130) & 0x08, 0x08);
    h2c(H2CID_REMOTE_WAKEUP, {0});
    EXPECT_EQ(SysMib.rwu_func_en, 0);
    EXPECT_EQ(SysMib.wowlan_on, 0);
    EXPECT_EQ(mac8(0x690) & 0x0F, 0);
    EXPECT_EQ(mac8(0x286) & 0x04, 0);
    EXPECT_EQ(mac8(0x130) & 0x08, 0);
    EXPECT_EQ(wlan_rom_sim_count("InitRemoteWakeUp"), 1u);
}

// ---- ARP ------------------------------------------------------------------------------------

class WowArp : public WowScan {
   protected:
    static Bytes request(const Bytes& from, const Bytes& tpa)
    {
        Bytes f = header(0x08, 0x02, kBcast, from, kPeer);
        add(f, {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x06});
        add(f, arp(1, kPeer, kPeerIp, Bytes(6), tpa));
        return f;
    }
};

TEST_F(WowArp, RequestForTheStationIsAnsweredAndTsharkReadsTheReply)
{
    enable(RWU_FUNC_ON | RWU_FUNC_ARP);
    EXPECT_EQ(std::vector<uint8_t>(SysMib.AOACInfo + 6, SysMib.AOACInfo + 10), kOwnIp);
    const std::string path = "wlanfw_wow_arp.pcap";
    ASSERT_TRUE(wlan_mac_sim_tx_pcap(path.c_str()));
    scan(request(kBssid, kOwnIp));
    ASSERT_TRUE(wlan_mac_sim_tx_pcap(nullptr));
    EXPECT_EQ(wakes(), 0u);
    EXPECT_EQ(mac8(0x630) & 0x31, 0x11);
    ASSERT_EQ(sent(), 1u);
    const std::string out =
        run(std::string(WLANFW_TSHARK) + " -r " + path +
            " -T fields -E 'separator=;' -e arp.opcode -e arp.src.hw_mac -e arp.src.proto_ipv4"
            " -e arp.dst.hw_mac -e arp.dst.proto_ipv4 -e wlan.da -e _ws.malformed -e _ws.expert "
            "2>/dev/null");
    EXPECT_EQ(
        out, "2;02:00:00:00:00:01;192.168.1.10;02:33:33:33:33:33;192.168.1.1;02:33:33:33:33:33;;\n")
        << "tshark (" WLANFW_TSHARK ")";
}

TEST_F(WowArp, OtherSendersAndAddressesGetNothing)
{
    enable(RWU_FUNC_ON | RWU_FUNC_ARP);
    scan(request(kPeer, kOwnIp));  // not the AP
    EXPECT_EQ(mac8(0x630), 0);
    scan(request(kBssid, {192, 168, 1, 77}));  // another address
    EXPECT_EQ(mac8(0x630), 0x21);
    EXPECT_EQ(sent(), 0u);
    EXPECT_EQ(wakes(), 0u);
    scan(request(kBssid, kOwnIp));
    EXPECT_EQ(mac8(0x630), 0x11);  // bit 5 cleared, bit 4 set
    EXPECT_EQ(sent(), 1u);
}

TEST_F(WowArp, TkipWithoutMicOrTheWakeOptionWakesInstead)
{
    for (int variant = 0; variant < 2; ++variant) {
        SCOPED_TRACE(variant);
        SetUp();
        if (variant == 0) pairwise = AOAC_ENC_TKIP;
        enable(RWU_FUNC_ON | RWU_FUNC_ARP, 0, variant == 1 ? RWU_OPT2_ARP_WAKES : 0);
        scan(request(kBssid, kOwnIp));
        EXPECT_EQ(reason(), WAKE_REASON_ARP);
        EXPECT_EQ(wakes(), 1u);
        EXPECT_EQ(sent(), 0u);
    }
}

TEST_F(WowArp, AnAnswerWithdrawsAPendingWake)
{
    enable(RWU_FUNC_ON | RWU_FUNC_ARP);
    wlan_rx_inject_opts_t o = {};
    o.wake_flags = 0x40;
    scan(request(kBssid, kOwnIp), o);
    EXPECT_EQ(sent(), 1u);
    EXPECT_EQ(reason(), 0);
    EXPECT_EQ(wakes(), 0u);
    EXPECT_EQ(mac8(0x287), 0u);
}

TEST_F(WowArp, AsleepInPowerSaveTheRadioOpensFirst)
{
    SysMib.PSParm.ps_mode = 1;
    SysMib.PSParm.current_ps_state = PS_STATE_S4;
    SysMib.PSParm.last_rpwm = PS_STATE_S4;
    enable(RWU_FUNC_ON | RWU_FUNC_ARP);
    scan(request(kBssid, kOwnIp));
    EXPECT_EQ(wlan_rom_sim_count("Change_PS_State_5934D(4,1)"), 1u);
    EXPECT_EQ(sent(), 1u);
}

TEST_F(WowArp, PausedTransmissionWaitsForTheManagementQueue)
{
    enable(RWU_FUNC_ON | RWU_FUNC_ARP);
    wlan_mac_sim_poke8(WLAN_MAC(0x41D), 0xFF);
    scan(request(kBssid, kOwnIp));
    EXPECT_EQ(sent(), 0u);  // still handled: no wake
    EXPECT_EQ(wakes(), 0u);
}

TEST_F(WowArp, TkipMicEqualsScapysMichael)
{
    pairwise = AOAC_ENC_TKIP;
    // the TKIP MIC keys of the two-way parameters (page loc_gtkInfo, bytes 48-63)
    Bytes keys(64, 0);
    const Bytes mic_key = {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8};
    std::copy(mic_key.begin(), mic_key.end(), keys.begin() + 48);
    page(kPageGtk, keys);
    enable(RWU_FUNC_ON | RWU_FUNC_ARP, RWU_OPT_TKIP_MIC);
    scan(request(kBssid, kOwnIp));
    ASSERT_EQ(sent(), 1u);
    const Bytes f = sent_frame(0);
    ASSERT_EQ(f.size(), 24u + 8u + 28u + 8u);
    // Michael over DA (address 3, To DS), SA (address 2), the priority and three zeros, the MSDU
    Bytes m(f.begin() + 16, f.begin() + 22);
    m.insert(m.end(), f.begin() + 10, f.begin() + 16);
    add(m, {0, 0, 0, 0});
    m.insert(m.end(), f.begin() + 24, f.end() - 8);
    const Bytes mic(f.end() - 8, f.end());
    const std::string out = run(std::string(ZOR_PYTHON) +
                                " -c 'import sys; from scapy.modules.krack.crypto import michael;"
                                " print(michael(bytes.fromhex(sys.argv[1]),"
                                " bytes.fromhex(sys.argv[2])).hex())' " +
                                hex(mic_key) + " " + hex(m) + " 2>&1");
    EXPECT_EQ(out, hex(mic) + "\n") << "python (" ZOR_PYTHON ") with scapy";
}

// ---- neighbour solicitations ----------------------------------------------------------------

class WowNs : public WowScan {
   protected:
    static Bytes solicitation(const Bytes& src, const Bytes& target, const Bytes& slla = kPeer)
    {
        return data({0x33, 0x33, 0xFF, 0x00, 0x00, 0x01}, 0x86DD, ns(src, target, slla));
    }
};

TEST_F(WowNs, SolicitationGetsAnAdvertisementThatTsharkFindsGood)
{
    enable(RWU_FUNC_ON | RWU_FUNC_NS);
    const std::string path = "wlanfw_wow_na.pcap";
    ASSERT_TRUE(wlan_mac_sim_tx_pcap(path.c_str()));
    scan(solicitation(kPeerIp6, kTarget));
    ASSERT_TRUE(wlan_mac_sim_tx_pcap(nullptr));
    EXPECT_EQ(wakes(), 0u);
    EXPECT_EQ(mac8(0x633) & 0x07, 0x03);
    ASSERT_EQ(sent(), 1u);
    const std::string out = run(std::string(WLANFW_TSHARK) + " -r " + path +
                                " -T fields -E 'separator=;' -e icmpv6.type -e "
                                "icmpv6.checksum.status -e icmpv6.nd.na.target_address"
                                " -e icmpv6.opt.linkaddr -e ipv6.src -e ipv6.dst -e wlan.da -e "
                                "_ws.malformed -e _ws.expert 2>/dev/null");
    EXPECT_EQ(out, "136;1;fe80::1;02:00:00:00:00:01;fe80::1;fe80::99;02:33:33:33:33:33;;\n")
        << "tshark (" WLANFW_TSHARK ")";
    // the checksum once more by hand: the pseudo header went back to the IPv6 header
    const Bytes f = sent_frame(0);
    ASSERT_EQ(f.size(), 24u + 8u + 40u + 32u);
    Bytes pseudo(f.begin() + 40, f.begin() + 72);
    add(pseudo, {0, 0, 0, 32, 0, 0, 0, 58});
    pseudo.insert(pseudo.end(), f.begin() + 72, f.end());
    EXPECT_EQ(checksum(pseudo), 0);
    EXPECT_EQ(f[36], 0x00);  // the header's payload length as the host gave it
    EXPECT_EQ(f[37], 0x20);
}

TEST_F(WowNs, OnlyTheTargetsAndSourcesItMayAnswer)
{
    struct Case {
        const char* what;
        Bytes src, target, slla;
        uint8_t flags = NDP_ENABLE;
        uint8_t count = 1;
        bool answered;
        uint8_t status;
    };
    const Bytes other = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05};
    const Case cases[] = {
        {"another target", kPeerIp6, other, kPeer, NDP_ENABLE, 1, false, 0x05},
        {"a probe from ::", Bytes(16), kTarget, {}, NDP_ENABLE, 1, false, 0x01},
        {"a probe from :: with the option", Bytes(16), kTarget, kPeer, NDP_ENABLE, 1, false, 0x01},
        {"no source link-layer address", kPeerIp6, kTarget, {}, NDP_ENABLE, 1, false, 0x01},
        {"record off", kPeerIp6, kTarget, kPeer, 0, 1, false, 0x00},
        {"not from the remote address", kPeerIp6, kTarget, kPeer, NDP_ENABLE | NDP_CHECK_REMOVE_IP,
         1, false, 0x01},
        {"no targets", kPeerIp6, kTarget, kPeer, NDP_ENABLE, 0, false, 0x00},
        // more targets than the record holds: the two it holds
        {"a count of 200", kPeerIp6, kTarget, kPeer, NDP_ENABLE, 200, true, 0x07},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Bytes ndp(112, 0);
        ndp[0] = c.flags;
        ndp[1] = c.count;
        std::copy(kOwn.begin(), kOwn.end(), ndp.begin() + 2);
        std::copy(kTarget.begin(), kTarget.end(), ndp.begin() + 24);
        std::copy(other.begin(), other.end(), ndp.begin() + 40);  // the second target
        page(kPageNdpInfo, ndp);
        enable(RWU_FUNC_ON | RWU_FUNC_NS);
        scan(solicitation(c.src, c.target, c.slla));
        EXPECT_EQ(sent(), c.answered ? 1u : 0u);
        EXPECT_EQ(mac8(0x633), c.status);
        EXPECT_EQ(wakes(), 0u);
    }
}

TEST_F(WowNs, TkipWithoutMicWakesWithTen)
{
    pairwise = AOAC_ENC_TKIP;
    enable(RWU_FUNC_ON | RWU_FUNC_NS);
    scan(solicitation(kPeerIp6, kTarget));
    EXPECT_EQ(reason(), WAKE_REASON_NS);
    EXPECT_EQ(wakes(), 1u);
    EXPECT_EQ(sent(), 0u);
}

TEST_F(WowNs, RemoteAddressCheckAnswersItsSource)
{
    Bytes ndp(112, 0);
    ndp[0] = NDP_ENABLE | NDP_CHECK_REMOVE_IP;
    ndp[1] = 1;
    std::copy(kPeerIp6.begin(), kPeerIp6.end(), ndp.begin() + 8);
    std::copy(kTarget.begin(), kTarget.end(), ndp.begin() + 24);
    page(kPageNdpInfo, ndp);
    enable(RWU_FUNC_ON | RWU_FUNC_NS);
    scan(solicitation(kPeerIp6, kTarget));
    EXPECT_EQ(sent(), 1u);
}

// ---- beacons, RSSI, action frames -----------------------------------------------------------

TEST_F(WowScan, BeaconSsidMustStayTheFirstOnes)
{
    struct Case {
        const char* what;
        Bytes elements;
        bool wake;
    };
    const Case cases[] = {
        {"the same", ssid("home"), false},
        {"no SSID", {}, true},
        {"another SSID", ssid("hame"), true},
        {"a longer one", ssid("home2"), true},
        {"33 bytes", ssid(std::string(33, 'h')), true},
        {"cut off before its end", {0x00, 0x09, 'h', 'o', 'm', 'e'}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        enable(RWU_FUNC_ON);
        scan(beacon(ssid("home")));  // the reference
        EXPECT_EQ(wakes(), 0u);
        EXPECT_EQ(SysMib5934D.bcn_ssid_len, 4);
        scan(beacon(c.elements));
        EXPECT_EQ(reason(), c.wake ? WAKE_REASON_BEACON : 0);
        EXPECT_EQ(wakes(), c.wake ? 1u : 0u);
        EXPECT_LE(SysMib5934D.bcn_ssid_len, 32);
    }
    // a first beacon with a longer SSID than any is a mismatch and stores nothing
    SetUp();
    enable(RWU_FUNC_ON);
    scan(beacon(ssid(std::string(40, 'x'))));
    EXPECT_EQ(reason(), WAKE_REASON_BEACON);
    EXPECT_EQ(SysMib5934D.bcn_ssid_taken, 0);
}

TEST_F(WowScan, BeaconSecurityKinds)
{
    struct Case {
        const char* what;
        Bytes elements;
        uint8_t capability;
        uint8_t kind;
    };
    const Case cases[] = {
        {"open", {}, 0x01, 0},
        {"privacy bit", {}, 0x11, 1},
        {"WPA", kWpa, 0x11, 2},
        {"another vendor element", kOtherVendor, 0x01, 0},
        {"RSN", kRsn, 0x11, 3},
        {"RSN and WPA",
         [] {
             Bytes e = kRsn;
             add(e, kOtherVendor);
             add(e, kWpa);
             return e;
         }(),
         0x11, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        enable(RWU_FUNC_ON);
        Bytes e = ssid("home");
        add(e, c.elements);
        scan(beacon(e, c.capability));
        EXPECT_EQ(SysMib5934D.bcn_sec_kind, c.kind);
        EXPECT_EQ(wakes(), 0u);  // the first never wakes
        scan(beacon(e, c.capability));
        EXPECT_EQ(wakes(), 0u);
    }
    // RSN and WPA, then the WPA element dropped: 3 is not 4
    SetUp();
    enable(RWU_FUNC_ON);
    Bytes both = ssid("home");
    add(both, kRsn);
    add(both, kWpa);
    scan(beacon(both, 0x11));
    Bytes rsn_only = ssid("home");
    add(rsn_only, kRsn);
    scan(beacon(rsn_only, 0x11));
    EXPECT_EQ(reason(), WAKE_REASON_BEACON);
    EXPECT_EQ(SysMib5934D.bcn_sec_taken, 0);
    // an open beacon right after a protected reference
    SetUp();
    enable(RWU_FUNC_ON);
    scan(beacon(both, 0x11));
    scan(beacon(ssid("home"), 0x01));
    EXPECT_EQ(reason(), WAKE_REASON_BEACON);
}

TEST_F(WowScan, AbsoluteRssiByLnaIndex)
{
    struct Case {
        uint8_t lna, gain, want;
    };
    const Case cases[] = {{2, 10, 20}, {3, 10, 32}, {5, 10, 56}, {6, 10, 62},
                          {7, 10, 72}, {4, 10, 0},  {0, 31, 0},  {1, 5, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Get_ABS_RSSI(40, c.gain, c.lna), c.want) << unsigned(c.lna);
    wlan_phy_regs_sim_set_bb(0xA9C, 1u << 17);  // taken from the PHY report directly
    EXPECT_EQ(Get_ABS_RSSI(40, 10, 4), 67);
}

TEST_F(WowScan, RssiWakeAfterTheWindowFills)
{
    // PHY status: LNA index 2 (byte 13 bits 5-7), the gain in bits 0-4: RSSI = 2 x gain
    auto sample = [&](uint8_t gain) {
        Bytes physt(8, 0);
        physt[5] = uint8_t(0x40 | gain);  // PHY status byte 13 in the second 8-byte unit
        physt.insert(physt.begin(), 8, 0);
        wlan_rx_inject_opts_t o = {};
        o.drvinfo_units = 2;
        static Bytes keep;
        keep = physt;
        o.p_drvinfo = keep.data();
        scan(beacon(ssid("home")), o);
    };
    RSSI_WAKE_INFO& r = SysMib.Wow.rssi;
    r.enable = 1;
    r.size = 4;
    r.threshold = 10;
    r.tolerance = 6;
    r.time_limit = 0xFF;
    enable(RWU_FUNC_ON);
    for (uint8_t g : {10, 20, 5, 30}) sample(g);  // wildly apart, but the window is filling
    EXPECT_EQ(wakes(), 0u);
    EXPECT_EQ(mac8(0x1C5), 3);
    EXPECT_EQ(mac8(0x1C4), (20 + 40 + 10 + 60) / 4);
    sample(15);  // average above 10; the first difference is 0 (no last value)
    EXPECT_EQ(wakes(), 0u);
    sample(16);  // 32 against 30: within the tolerance
    EXPECT_EQ(wakes(), 0u);
    sample(25);  // 50 against 32
    EXPECT_EQ(reason(), WAKE_REASON_RSSI);
    EXPECT_EQ(wakes(), 1u);

    // a window of 0 or larger than its array never samples
    for (uint8_t size : {uint8_t(0), uint8_t(RSSI_WAKE_WINDOW + 1)}) {
        SetUp();
        SysMib.Wow.rssi = RSSI_WAKE_INFO{};
        SysMib.Wow.rssi.enable = 1;
        SysMib.Wow.rssi.size = size;
        SysMib.Wow.rssi.time_limit = 0;  // would fire at once
        enable(RWU_FUNC_ON);
        for (uint8_t g : {10, 30, 10, 30, 10, 30}) sample(g);
        EXPECT_EQ(wakes(), 0u) << unsigned(size);
        EXPECT_EQ(SysMib.Wow.rssi.sum, 0) << unsigned(size);
    }
}

TEST_F(WowScan, ActionFramesFetchBufferedFramesInPowerSave)
{
    Bytes action = header(0xD0, 0x20, kOwn, kBssid, kBssid);
    add(action, {0x03, 0x00});
    struct Case {
        uint8_t ps_mode;
        bool more;
        size_t polls;
    };
    for (const Case& c : {Case{0, true, 0}, Case{1, true, 1}, Case{1, false, 0}}) {
        SCOPED_TRACE(std::to_string(c.ps_mode) + "/" + std::to_string(c.more));
        SetUp();
        SysMib.PSParm.ps_mode = c.ps_mode;
        enable(RWU_FUNC_ON);
        Bytes f = action;
        if (!c.more) f[1] = 0;
        wlan_rx_inject_opts_t o = {};
        o.wake_flags = 0x40;  // a pending wake the action frame withdraws
        scan(f, o);
        EXPECT_EQ(wlan_rom_sim_count("IssuePSPoll"), c.polls);
        EXPECT_EQ(mac8(0x692), c.ps_mode ? 2 : 0);
        EXPECT_EQ(reason(), 0);
        EXPECT_EQ(wakes(), 0u);
    }
}

}  // namespace
