// The receive FIFO and the reserved-page transmissions of the register model, as the
// wake-on-WLAN offload of the low-power core sees them (see wlan_mac_sim.h).

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "wlan_mac_sim.h"
#include "wlan_pcap.h"
#include "wlan_reg.h"

namespace {

constexpr uint32_t kMac = 0x40080000u;
constexpr uint32_t kRxBuf = 0x400A0000u;
constexpr uint32_t kTxBuf = 0x40090000u;
constexpr uint32_t kTxBufSize = 0x8000u;
constexpr uint32_t kRxDescSize = 24u;
constexpr uint32_t kTxDescSize = 40u;

struct Captured {
    uint16_t page_offset;
    std::vector<uint8_t> frame;
};

struct WowModel {
    std::recursive_mutex m;
    std::deque<uint16_t> packets;  // start positions of the packets the FIFO holds
    std::deque<uint16_t> sizes;    // their sizes in the FIFO (multiples of 8)
    bool active = false;           // the FIFO was set up or received a packet since the reset
    uint16_t write_ptr = 0;
    uint16_t page_offset = 0;  // the last page the ROM readied
    std::vector<Captured> sent;
    FILE* pcap = nullptr;
};

WowModel& wow()
{
    static WowModel* w = new WowModel;
    return *w;
}

// The FIFO spans 0 .. boundary (0x40080116); boundary 0 means the whole 16-KB buffer.
uint32_t fifo_size()
{
    const uint16_t bndy =
        uint16_t(wlan_mac_sim_peek8(kMac + 0x116) | wlan_mac_sim_peek8(kMac + 0x117) << 8);
    if (bndy == 0 || bndy >= 0x3FFFu) return 0x4000u;
    return uint32_t(bndy) + 1u;
}

void poke16(uint32_t addr, uint16_t v)
{
    wlan_mac_sim_poke8(addr, uint8_t(v));
    wlan_mac_sim_poke8(addr + 1, uint8_t(v >> 8));
}

uint16_t peek16(uint32_t addr)
{
    return uint16_t(wlan_mac_sim_peek8(addr) | wlan_mac_sim_peek8(addr + 1) << 8);
}

// The IEEE 802.3 CRC-32 that ends every received frame (the FCS), least significant byte first.
uint32_t crc32(const uint8_t* p, uint32_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void publish_fifo(WowModel& w)
{
    const uint16_t read_ptr = w.packets.empty() ? w.write_ptr : w.packets.front();
    poke16(kMac + 0x11E, read_ptr);
    poke16(kMac + 0x11C, w.write_ptr);
    wlan_mac_sim_poke8(kMac + 0x287, uint8_t(w.packets.size() > 255 ? 255 : w.packets.size()));
}

}  // namespace

extern "C" void wlan_mac_sim_wow_rx_reset(uint16_t boundary, uint16_t start)
{
    WowModel& w = wow();
    std::lock_guard<std::recursive_mutex> lk(w.m);
    poke16(kMac + 0x116, boundary);
    w.active = true;
    w.packets.clear();
    w.sizes.clear();
    w.write_ptr = uint16_t(start % fifo_size());
    publish_fifo(w);
    wlan_mac_sim_poke8(kMac + 0x286, uint8_t(wlan_mac_sim_peek8(kMac + 0x286) | 0x02u));
}

extern "C" int wlan_mac_sim_wow_rx(const uint8_t* p_frame, uint32_t len,
                                   const wlan_wow_rx_opts_t* p_opts)
{
    WowModel& w = wow();
    std::lock_guard<std::recursive_mutex> lk(w.m);
    w.active = true;
    const wlan_wow_rx_opts_t none = {};
    const wlan_wow_rx_opts_t& o = p_opts ? *p_opts : none;
    const uint32_t info = uint32_t(o.drvinfo_units & 0x0Fu) * 8u;
    const uint32_t shift = o.shift & 3u;
    const uint32_t pkt_len = len + 4u;  // with the FCS
    if (pkt_len > 0x3FFFu) return 0;
    const uint32_t size = (kRxDescSize + info + shift + pkt_len + 7u) & ~7u;
    uint32_t used = 0;
    for (uint16_t s : w.sizes) used += s;
    const uint32_t fifo = fifo_size();
    if (used + size > fifo || w.packets.size() >= 255) return 0;

    std::vector<uint8_t> bytes(size, 0);
    const uint16_t desc_len = uint16_t(o.length_override ? o.length_override : pkt_len);
    bytes[0] = uint8_t(desc_len);
    bytes[1] = uint8_t((desc_len >> 8) & 0x3Fu);
    bytes[2] = uint8_t(o.drvinfo_units & 0x0Fu);
    bytes[3] = uint8_t(shift);
    bytes[15] = o.wake_flags;
    bytes[16] = o.pattern_idx;
    if (o.p_drvinfo) std::memcpy(&bytes[kRxDescSize], o.p_drvinfo, info);
    std::memcpy(&bytes[kRxDescSize + info + shift], p_frame, len);
    const uint32_t fcs = crc32(p_frame, len);
    for (unsigned i = 0; i < 4; ++i)
        bytes[kRxDescSize + info + shift + len + i] = uint8_t(fcs >> (8 * i));

    const uint16_t start = w.write_ptr;
    for (uint32_t i = 0; i < size; ++i)
        wlan_mac_sim_poke8(kRxBuf + (uint32_t(start) + i) % fifo, bytes[i]);
    w.packets.push_back(start);
    w.sizes.push_back(uint16_t(size));
    w.write_ptr = uint16_t((uint32_t(start) + size) % fifo);
    publish_fifo(w);
    wlan_mac_sim_raise8(kMac + 0x134, 0x08);  // RX done
    return 1;
}

extern "C" uint32_t wlan_mac_sim_wow_rx_pending(void)
{
    WowModel& w = wow();
    std::lock_guard<std::recursive_mutex> lk(w.m);
    return uint32_t(w.packets.size());
}

// A write of 0x40080286 with bit 0: the packets before the pointer in 0x40080284 are freed.
void wlan_wow_sim_drop_written()
{
    WowModel& w = wow();
    std::lock_guard<std::recursive_mutex> lk(w.m);
    const uint8_t ctrl = wlan_mac_sim_peek8(kMac + 0x286);
    if (!w.active || !(ctrl & 0x01u)) return;
    const uint16_t ptr = peek16(kMac + 0x284);
    size_t n = 0;
    while (n < w.packets.size() && w.packets[n] != ptr) ++n;
    if (n == w.packets.size() && ptr != w.write_ptr) n = 0;  // not a packet's start: no change
    for (size_t i = 0; i < n; ++i) {
        w.packets.pop_front();
        w.sizes.pop_front();
    }
    publish_fifo(w);
    wlan_mac_sim_poke8(kMac + 0x286, uint8_t(ctrl & ~0x01u));
}

// ---- the transmissions ------------------------------------------------------------------------

extern "C" void wlan_wow_sim_page_readied(uint16_t page_offset)
{
    WowModel& w = wow();
    std::lock_guard<std::recursive_mutex> lk(w.m);
    w.page_offset = page_offset;
}

extern "C" void wlan_wow_sim_capture_page(uint16_t page_offset)
{
    WowModel& w = wow();
    std::lock_guard<std::recursive_mutex> lk(w.m);
    const uint32_t at = kTxBuf + page_offset;
    const uint16_t len = peek16(at);
    uint32_t offset = wlan_mac_sim_peek8(at + 2);
    if (offset == 0) offset = kTxDescSize;
    if (len == 0 || uint32_t(page_offset) + offset + len > kTxBufSize) return;
    Captured c{page_offset, std::vector<uint8_t>(len)};
    for (uint32_t i = 0; i < len; ++i) c.frame[i] = wlan_mac_sim_peek8(at + offset + i);
    if (w.pcap) wlan_pcap_write(w.pcap, wlan_mac_sim_now_us(), c.frame.data(), len);
    w.sent.push_back(std::move(c));
}

// A write of 0x20 to 0x4008041F sends the page readied last.
void wlan_wow_sim_tx_written(uint8_t value)
{
    if (value != 0x20) return;
    uint16_t page_offset;
    {
        WowModel& w = wow();
        std::lock_guard<std::recursive_mutex> lk(w.m);
        page_offset = w.page_offset;
    }
    wlan_wow_sim_capture_page(page_offset);
}

extern "C" size_t wlan_mac_sim_wow_tx_count(void)
{
    WowModel& w = wow();
    std::lock_guard<std::recursive_mutex> lk(w.m);
    return w.sent.size();
}

extern "C" int wlan_mac_sim_wow_tx(size_t index, wlan_wow_tx_t* p_out)
{
    WowModel& w = wow();
    std::lock_guard<std::recursive_mutex> lk(w.m);
    if (index >= w.sent.size()) return 0;
    p_out->page_offset = w.sent[index].page_offset;
    p_out->len = uint32_t(w.sent[index].frame.size());
    p_out->p_frame = w.sent[index].frame.data();
    return 1;
}

extern "C" int wlan_mac_sim_wow_pcap(const char* p_path)
{
    WowModel& w = wow();
    std::lock_guard<std::recursive_mutex> lk(w.m);
    if (w.pcap) {
        std::fclose(w.pcap);
        w.pcap = nullptr;
    }
    if (!p_path) return 1;
    w.pcap = wlan_pcap_open(p_path);
    return w.pcap != nullptr;
}

void wlan_wow_sim_clear()
{
    WowModel& w = wow();
    std::lock_guard<std::recursive_mutex> lk(w.m);
    w.packets.clear();
    w.sizes.clear();
    w.write_ptr = 0;
    w.active = false;
    w.page_offset = 0;
    w.sent.clear();
    if (w.pcap) {
        std::fclose(w.pcap);
        w.pcap = nullptr;
    }
}
