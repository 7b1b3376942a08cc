// Fuzz target: the WLAN firmware's wake-on-WLAN receive scan (RemoteWakeUp) on the register
// model, with the frames and receive descriptors an access point and a faulty receive DMA could
// leave in the receive FIFO, and the host's pages (neighbour-discovery records, remote-control
// page) and switches as the input gives them.
//
// Every input starts from a reset model and firmware state: WoWLAN and the remote wake-up are
// switched on by their host commands (H2C 0x82, 0x83, 0x80, 0x81) with the ARP reply and
// neighbour advertisement pages the host prepares.
// Input: the function enables, options, options 2, WoWLAN options, the two ciphers and the
// DHCP option (a byte each); the FIFO boundary and the first packet's position (16 bits each);
// the RSSI window size, threshold and tolerance; 112 bytes of neighbour-discovery records and 56
// of the remote-control page; then records, each followed by a scan: a byte whose bit 7 clear
// receives a frame through the model (bits 0-3 the driver information in 8-byte units, bits 4-5
// the shift; then the wake flags, the pattern index, a byte of length (times 2) and the
// frame), and whose bit 7 set writes raw bytes at the read pointer (a byte of offset, a byte of
// count, the bytes) and claims bits 0-2 packets pending.
// Rules checked: no access leaves the model's windows (the model aborts); a drop pointer the
// firmware writes lies inside the FIFO; the wake reason is one the firmware has; the beacon
// snapshot holds at most 32 SSID bytes; the RSSI window's index stays inside it; a transmitted
// answer has a length inside the transmit buffer.
#include <cstdint>
#include <cstring>

#include "fuzz_common.h"
#include "os_sim.h"
#include "wlan_mac_sim.h"
#include "wlanfw.h"

using namespace zor_fuzz;

namespace {

const uint8_t kOwn[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t kBssid[6] = {0x02, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
constexpr uint8_t kPageCtrl = 2, kPageArp = 4, kPageNdp = 6, kPageNdpInfo = 10, kPageGtk = 12;

void poke16(uint32_t addr, uint16_t v)
{
    wlan_mac_sim_poke8(addr, uint8_t(v));
    wlan_mac_sim_poke8(addr + 1, uint8_t(v >> 8));
}

uint16_t peek16(uint32_t addr)
{
    return uint16_t(wlan_mac_sim_peek8(addr) | wlan_mac_sim_peek8(addr + 1) << 8);
}

void page_bytes(uint8_t page, uint32_t at, const uint8_t* p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) wlan_mac_sim_poke8(0x40090000u + 128u * page + at + i, p[i]);
}

// A packet page: the descriptor's length, the frame 40 bytes in.
void packet_page(uint8_t page, const uint8_t* frame, uint32_t len)
{
    const uint8_t desc[2] = {uint8_t(len), uint8_t(len >> 8)};
    page_bytes(page, 0, desc, 2);
    page_bytes(page, 40, frame, len);
}

void prepare_pages()
{
    uint8_t arp[60] = {0x08, 0x01, 0, 0};
    std::memcpy(arp + 4, kBssid, 6);
    std::memcpy(arp + 10, kOwn, 6);
    const uint8_t llc[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x06};
    std::memcpy(arp + 24, llc, 8);
    const uint8_t body[8] = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x02};
    std::memcpy(arp + 32, body, 8);
    std::memcpy(arp + 40, kOwn, 6);
    const uint8_t ip[4] = {192, 168, 1, 10};
    std::memcpy(arp + 46, ip, 4);
    packet_page(kPageArp, arp, sizeof arp);

    uint8_t na[104] = {0x08, 0x01, 0, 0};
    std::memcpy(na + 4, kBssid, 6);
    std::memcpy(na + 10, kOwn, 6);
    const uint8_t llc6[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x86, 0xDD};
    std::memcpy(na + 24, llc6, 8);
    const uint8_t ip6[8] = {0x60, 0, 0, 0, 0x00, 0x20, 58, 255};
    std::memcpy(na + 32, ip6, 8);
    na[72] = 136;
    na[76] = 0x60;
    na[96] = 2;
    na[97] = 1;
    packet_page(kPageNdp, na, sizeof na);
}

void h2c(uint8_t id, uint8_t b0, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b6 = 0)
{
    uint8_t p[WLANFW_H2C_PAYLOAD] = {b0, b1, b2, 0, 0, 0, b6};
    H2CCmdFunc_5934D(id, p);
}

bool known_reason(uint8_t r)
{
    static const uint8_t known[] = {WAKE_REASON_NONE,
                                    WAKE_REASON_PTK_EAPOL,
                                    WAKE_REASON_GTK_REKEY,
                                    WAKE_REASON_DISASSOC,
                                    WAKE_REASON_BEACON,
                                    WAKE_REASON_DEAUTH,
                                    WAKE_REASON_ARP,
                                    WAKE_REASON_NS,
                                    WAKE_REASON_DISCONNECT,
                                    WAKE_REASON_FLAG_7,
                                    WAKE_REASON_FLAG_6,
                                    WAKE_REASON_FLAG_5,
                                    WAKE_REASON_NETWORK_LIST,
                                    WAKE_REASON_TCP,
                                    WAKE_REASON_UDP,
                                    WAKE_REASON_ICMP,
                                    WAKE_REASON_ARP_REPLY,
                                    WAKE_REASON_V2_PATTERN,
                                    WAKE_REASON_V2_ACK_LOST,
                                    WAKE_REASON_NO_DROP_DMA,
                                    WAKE_REASON_NO_DROP_OFF,
                                    WAKE_REASON_NOT_DROPPED_DMA,
                                    WAKE_REASON_NOT_DROPPED_OFF,
                                    WAKE_REASON_RX_SHIFT,
                                    WAKE_REASON_DHCP,
                                    WAKE_REASON_RSSI};
    for (uint8_t k : known)
        if (k == r) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        quiet_stdout();
        return true;
    }();
    (void)once;
    input in(data, size);
    os_sim_reset();
    wlan_mac_sim_reset();
    std::memset(&SysMib, 0, sizeof SysMib);
    std::memset(&SysMib5934D, 0, sizeof SysMib5934D);
    InitFuncPtrTable_5934D_RAM();
    pPSParm = &SysMib.PSParm;
    InitRemoteWakeUp();
    for (unsigned i = 0; i < 6; ++i) {
        wlan_mac_sim_poke8(WLAN_MAC(0x610) + i, kOwn[i]);
        wlan_mac_sim_poke8(WLAN_MAC(0x618) + i, kBssid[i]);
    }
    prepare_pages();

    const uint8_t func = uint8_t(in.byte() | RWU_FUNC_ON);
    const uint8_t opt = in.byte(), opt2 = in.byte();
    const uint8_t wow = uint8_t(in.byte() | H2C_WOWLAN_ON);
    const uint8_t pairwise = uint8_t(in.byte() & 7u), group = uint8_t(in.byte() & 7u);
    const uint8_t dhcp = in.byte();
    const uint16_t boundary = uint16_t(0x100u + (uint16_t(in.byte() | in.byte() << 8) % 0x3F00u));
    const uint16_t start = uint16_t((uint16_t(in.byte() | in.byte() << 8) % (boundary + 1u)) & ~7u);
    RSSI_WAKE_INFO& rssi = SysMib.Wow.rssi;
    rssi.enable = 1;
    rssi.size = uint8_t(in.byte() % 20u);
    rssi.threshold = in.byte();
    rssi.tolerance = in.byte();
    uint8_t ndp[112], ctrl[56];
    for (uint8_t& b : ndp) b = in.byte();
    for (uint8_t& b : ctrl) b = in.byte();
    page_bytes(kPageNdpInfo, 0, ndp, sizeof ndp);
    page_bytes(kPageCtrl, 0, ctrl, sizeof ctrl);

    poke16(WLAN_MAC(0x116), boundary);
    poke16(WLAN_MAC(0x11C), start);
    poke16(WLAN_MAC(0x11E), start);
    wlan_mac_sim_poke8(WLAN_MAC(0x286), 0x02);
    h2c(H2CID_AOAC_GLOBAL_INFO, pairwise, group);
    uint8_t pages[WLANFW_H2C_PAYLOAD] = {kPageCtrl, kPageArp, kPageNdp,    0,
                                         kPageGtk,  13,       kPageNdpInfo};
    H2CCmdFunc_5934D(H2CID_AOAC_RSVDPAGE1, pages);
    h2c(H2CID_WOWLAN, wow, 0, 0, dhcp);
    h2c(H2CID_REMOTE_WAKEUP, func, opt, opt2);

    while (in.left() > 0) {
        const uint8_t kind = in.byte();
        if (kind & 0x80u) {
            // what a faulty receive DMA could leave: raw bytes where the next packet begins
            const uint16_t rp = peek16(WLAN_MAC(0x11E));
            const uint8_t off = in.byte(), n = in.byte();
            for (unsigned i = 0; i < n; ++i)
                wlan_mac_sim_poke8(0x400A0000u + (uint32_t(rp) + off + i) % (boundary + 1u),
                                   in.byte());
            wlan_mac_sim_poke8(WLAN_MAC(0x287), uint8_t(kind & 7u));
        } else {
            wlan_rx_inject_opts_t o = {};
            o.drvinfo_units = uint8_t(kind & 0x0Fu);
            o.shift = uint8_t((kind >> 4) & 3u);
            o.wake_flags = in.byte();
            o.pattern_idx = in.byte();
            const std::string frame = in.bytes(size_t(in.byte()) * 2u);
            uint8_t drvinfo[15 * 8];
            for (uint8_t& b : drvinfo) b = uint8_t(frame.size() + (&b - drvinfo));
            o.p_drvinfo = drvinfo;
            if (wlan_mac_sim_rx_inject(reinterpret_cast<const uint8_t*>(frame.data()),
                                       uint32_t(frame.size()), &o) < 0) {
                // full: the host drained it
                UpdateRxFFReadPtr_DropPkt(peek16(WLAN_MAC(0x11C)));
            }
        }
        const uint32_t writes_before = wlan_mac_sim_writes(WLAN_MAC(0x284));
        const size_t sent_before = wlan_mac_sim_tx_count();
        RemoteWakeUp();

        if (wlan_mac_sim_writes(WLAN_MAC(0x284)) != writes_before)
            ZOR_FUZZ_CHECK(peek16(WLAN_MAC(0x284)) <= boundary);
        ZOR_FUZZ_CHECK(known_reason(wlan_mac_sim_peek8(WLANFW_REG_WAKE_REASON)));
        ZOR_FUZZ_CHECK(SysMib5934D.bcn_ssid_len <= 32);
        ZOR_FUZZ_CHECK(rssi.size == 0 || rssi.size > RSSI_WAKE_WINDOW || rssi.index < rssi.size);
        for (size_t i = sent_before; i < wlan_mac_sim_tx_count(); ++i) {
            wlan_tx_frame_t tx;
            ZOR_FUZZ_CHECK(wlan_mac_sim_tx_frame(i, &tx));
            ZOR_FUZZ_CHECK(tx.len <= 0x8000u);
        }
        // the host took the wake: the scan goes on with the next record
        SysMib.rwu_func_en = uint8_t(SysMib.rwu_func_en | RWU_FUNC_ON);
        SysMib.wow_wake_state = uint8_t(SysMib.wow_wake_state & ~0x01u);
        if (wlan_mac_sim_peek8(WLAN_MAC(0x287)) != 0)
            UpdateRxFFReadPtr_DropPkt(peek16(WLAN_MAC(0x11C)));
    }
    return 0;
}
