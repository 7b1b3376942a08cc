// Fuzz target: the two receive paths that read what the receive DMA left of frames from the air:
// the WLAN driver's receive tasklet (qnc5934d_recv_tasklet) over the receive ring the register
// model's DMA engine fills, and the RCU firmware build's wake-on-WLAN packet walk (Parse_PKT)
// over the model's receive FIFO.
//
// Every input starts from a reset model. The first byte picks the path (bit 0) and its switches.
//   Tasklet (bit 0 clear): bit 1 the MAC appends the FCS (0x608 bit 31), bit 2 a second
//     interface (an access point) is up, bit 3 promiscuous mode, bit 4 the bad-length message is
//     on, bits 5-7 the n-th receive frame the pool refuses (0: none). Then records: a byte of
//     flags (bit 0 CRC error, 1 ICV error, 2 PHY status, 3 more fragments, 4 overflow, 7 the
//     tasklet runs after this record), a byte with the driver information in 8-byte units (bits
//     0-3) and the shift (bits 4-5), a byte with the fragment number (bits 0-3) and the report
//     type (bits 4-7), the descriptor's length (2 bytes, 14 bits; 0 takes the frame's), the
//     frame's length (2 bytes, modulo what the buffer holds) and the frame. At most three
//     records wait for the tasklet (the ring has four descriptors); it runs at the end too.
//   Packet walk (bit 0 set): bit 1 the receive shift on, bit 2 the shift done by the DMA, bits
//     3-4 the drop control (0-1 enabled and idle, 2 not enabled, 3 not idle); then the FIFO
//     boundary (2 bytes, 0x1FF-0x3FFF) and the first packet's position (2 bytes); then records:
//     a byte with the driver information (bits 0-3) and shift (bits 4-5), bit 6 a descriptor
//     length the input gives (2 bytes, modulo what fits the FIFO, written over the model's), bit 7
//     the wake frame's identifiers put at bytes 24-31 of the frame; the frame's length (2 bytes, at
//     most 600) and the frame.
// Rules checked, the tasklet: no access leaves the model's windows (the model aborts) and no
// copy leaves the ring's buffers (ASan: the pool is a global of exactly its size); each frame
// is handed on exactly when its descriptor says it is good (a length of 1-1578 that leaves a
// frame after the FCS, no CRC error, a data report), with the bytes the descriptor covers, to
// the interface it is for and a group frame to both; a card-to-host report goes to its
// pre-handler whole; one dropped for its length says so once (with the message on); every
// receive frame and buffer taken is given back; every descriptor taken is recycled with the
// buffer's size, the host index follows and the receive interrupts are on again.
// The packet walk: no access leaves the model's windows; every drop pointer lies inside the
// FIFO; with the descriptors as the model wrote them, the packets are dropped one by one at the
// positions the model gave (all of them unless the drop control refuses, which wakes the host
// with its cause and drops nothing), and the host wakes exactly when a vendor action frame
// lists this station inside the frame (a list that runs past the frame's end is not judged).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "os_sim.h"
#include "qnc5934d_xmit.h"
#include "wlan_mac_sim.h"
#include "wlan_reg.h"
#include "wlandrv_busdma.h"
#include "wlanfw_rcu.h"
#include "wlx_core_sim.h"
#include "wlx_dp_sim.h"

using namespace zor_fuzz;

namespace {

using Bytes = std::vector<uint8_t>;

void model_fault(const char* p_message)
{
    std::fprintf(stderr, "register model: %s\n", p_message);
    std::abort();
}

Bytes take(input& in, size_t n)
{
    const std::string s = in.bytes(n);
    return Bytes(s.begin(), s.end());
}

uint16_t u16(input& in)
{
    const uint8_t lo = in.byte();
    return uint16_t(lo | in.byte() << 8);
}

uint16_t peek16(uint32_t addr)
{
    return uint16_t(wlan_mac_sim_peek8(addr) | wlan_mac_sim_peek8(addr + 1) << 8);
}

uint32_t mac32(uint32_t off)
{
    return wlan_mac_sim_peek32(WLAN_MAC(off));
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// ---- the driver's receive tasklet ----------------------------------------------------------

const uint8_t kBuddy[6] = {0x00, 0xE0, 0x4C, 0x00, 0x00, 0x02};

struct Expected {
    std::string name;  // "wlan0", "wlan1" or "c2h"
    Bytes bytes;
};

struct Pending {
    uint32_t slot;
};

// What the tasklet is to make of the descriptor and buffer in ring slot `slot`: the frames it
// hands on, in order, and whether it drops the frame for its length.
void expect_slot(uint32_t slot, bool fcs, bool buddy, std::vector<Expected>* out, size_t* bad_len)
{
    const uint8_t* buf = rx_ring_pool + slot * WLX_RX_BUF_SIZE;
    uint32_t w[3];
    std::memcpy(w, buf, sizeof w);
    uint32_t len = w[0] & 0x3FFFu;
    const bool crc = (w[0] >> 14) & 1u;
    const uint32_t off = RXDESC_SIZE + ((w[0] >> 16) & 0xFu) * 8u + ((w[0] >> 24) & 3u);
    const uint32_t rpt = w[2] & 0xFu;
    if (len == 0 || len > WLX_MAX_RX_PKT_LEN) {
        ++*bad_len;
        return;
    }
    if (crc) return;
    if (rpt == 0 && fcs) {
        if (len <= 4) {  // nothing of the frame is left
            ++*bad_len;
            return;
        }
        len -= 4;
    }
    const Bytes frame(buf + off, buf + off + len);
    if (rpt == C2H_PACKET) {
        out->push_back({"c2h", frame});
        return;
    }
    if (rpt != 0) return;
    // the receive buffer beyond the frame holds zeros
    Bytes padded = frame;
    padded.resize(std::max<size_t>(len, 10), 0);
    if (buddy && (padded[4] & 1u)) {
        out->push_back({"wlan1", frame});
        out->push_back({"wlan0", frame});
    } else if (buddy && std::memcmp(padded.data() + 4, kBuddy, 6) == 0) {
        out->push_back({"wlan1", frame});
    } else {
        out->push_back({"wlan0", frame});
    }
}

// Whether `got` is `want` with some entries left out (a receive frame the pool refused).
bool subsequence(const std::vector<Expected>& got, const std::vector<Expected>& want)
{
    size_t j = 0;
    for (const Expected& g : got) {
        while (j < want.size() && (want[j].name != g.name || want[j].bytes != g.bytes)) ++j;
        if (j == want.size()) return false;
        ++j;
    }
    return true;
}

class Driver {
   public:
    explicit Driver(uint8_t sw) : fcs_(sw & 0x02u), buddy_on_(sw & 0x04u), fail_(sw >> 5)
    {
        os_sim_reset();
        os_sim_set_stepped(true);
        wlan_mac_sim_reset();
        wlan_mac_sim_set_fault_handler(model_fault);
        wlx_core_sim_reset();
        wlx_dp_sim_reset();
        wlan_mac_sim_dma_enable(1);
        ConfigDebug[CONFIG_DEBUG_ERR] = 0;
        GlobalDebugEnable = (sw & 0x10u) ? 1 : 0;
        dev_ = wlx_drv_probe(nullptr, WLX_MODE_STA);
        ZOR_FUZZ_CHECK(dev_ != nullptr);
        a_ = wlx_core_sim_adapter(dev_);
        a_->isprimary = 1;
        a_->hw_init_completed = 1;
        a_->mlmepriv.fw_state = WIFI_STATION_STATE | WIFI_ASOC_STATE;
        a_->recvpriv.promisc_enabled = (sw & 0x08u) ? 1 : 0;
        dvbus_set_intf_ops(&ops_);
        wlx_dp_sim_attach(a_, &ops_);
        ZOR_FUZZ_CHECK(qnc5934d_init_desc_ring(a_) == 1);
        ROM_WIFI_InitDvDma_patch(a_->xmitpriv.tx_ring, a_->recvpriv.rx_ring.desc);
        InitInterrupt5934d(a_);
        EnableInterrupt5934d(a_);
        a_->HalData->RxExpectTag = 0;
        if (buddy_on_) {
            net_device* dev1 = wlx_drv_probe(dev_, WLX_MODE_AP);
            ZOR_FUZZ_CHECK(dev1 != nullptr);
            _adapter* b = wlx_core_sim_adapter(dev1);
            b->hw_init_completed = 1;
            ZOR_FUZZ_CHECK(std::memcmp(dev1->dev_addr, kBuddy, 6) == 0);
        }
        if (fcs_) wlan_mac_sim_poke32(WLAN_MAC(0x608), 0x80000000u);
        if (fail_) wlx_dp_sim_fail_nth("recvframe", fail_, 0);
        std::memset(rx_ring_pool, 0, sizeof rx_ring_pool);
    }

    ~Driver()
    {
        qnc5934d_free_desc_ring(a_);
        wlx_dp_sim_reset();
        wlx_core_sim_reset();
        os_sim_reset();
        wlan_mac_sim_set_fault_handler(nullptr);
    }

    void record(input& in)
    {
        const uint8_t flags = in.byte();
        const uint8_t sizes = in.byte();
        const uint8_t kinds = in.byte();
        wlan_dma_rx_opts_t o = {};
        o.crc_err = flags & 1u;
        o.icv_err = (flags >> 1) & 1u;
        o.physt = (flags >> 2) & 1u;
        o.mfrag = (flags >> 3) & 1u;
        o.overflow = (flags >> 4) & 1u;
        o.drvinfo_units = sizes & 0xFu;
        o.shift_sz = (sizes >> 4) & 3u;
        o.frag_num = kinds & 0xFu;
        o.rpt_type = kinds >> 4;
        o.pkt_len = u16(in) & 0x3FFFu;
        const uint32_t room = WLX_RX_BUF_SIZE - (RXDESC_SIZE + o.drvinfo_units * 8u + o.shift_sz);
        const uint32_t len = u16(in) % (room + 1);
        Bytes frame = take(in, len);
        frame.resize(len, 0);
        const uint32_t slot = (mac32(0x3B4) >> 16) & 0x7FFu;
        ZOR_FUZZ_CHECK(wlan_mac_sim_dma_inject(frame.data(), len, &o) == 1);
        // the buffer as the DMA left it: the descriptor's length may cover bytes of a frame before
        pending_.push_back({slot});
        if ((flags & 0x80u) || pending_.size() == WLX_RX_DESC_NUM - 1) run();
    }

    void run()
    {
        std::vector<Expected> want;
        size_t bad_len = 0;
        for (const Pending& p : pending_) expect_slot(p.slot, fcs_, buddy_on_, &want, &bad_len);
        const uint32_t idx0 = a_->recvpriv.rx_ring.idx;
        const size_t rx0 = wlx_dp_sim_rx_count(), c2h0 = wlx_dp_sim_c2h_count();
        wlx_core_sim_clear_calls();
        if (InterruptRecognized5934d(a_)) InterruptHandle5934d(a_);
        qnc5934d_recv_tasklet(a_);

        std::vector<Expected> got;
        Bytes b(4096);
        for (size_t i = rx0; i < wlx_dp_sim_rx_count(); ++i) {
            char name[8] = {};
            uint32_t len = 0;
            ZOR_FUZZ_CHECK(wlx_dp_sim_rx(i, name, b.data(), &len) == 1);
            got.push_back({name, Bytes(b.begin(), b.begin() + len)});
        }
        // the card-to-host reports, in their place among the frames
        std::vector<Expected> c2h;
        for (size_t i = c2h0; i < wlx_dp_sim_c2h_count(); ++i) {
            uint32_t len = 0;
            ZOR_FUZZ_CHECK(wlx_dp_sim_c2h(i, b.data(), &len) == 1);
            c2h.push_back({"c2h", Bytes(b.begin(), b.begin() + len)});
        }
        std::vector<Expected> want_rx, want_c2h;
        for (const Expected& e : want) (e.name == "c2h" ? want_c2h : want_rx).push_back(e);
        if (fail_) {
            ZOR_FUZZ_CHECK(subsequence(got, want_rx));
            ZOR_FUZZ_CHECK(subsequence(c2h, want_c2h));
        } else {
            ZOR_FUZZ_CHECK(got.size() == want_rx.size());
            for (size_t i = 0; i < got.size(); ++i) {
                ZOR_FUZZ_CHECK(got[i].name == want_rx[i].name);
                ZOR_FUZZ_CHECK(got[i].bytes == want_rx[i].bytes);
            }
            ZOR_FUZZ_CHECK(c2h.size() == want_c2h.size());
            for (size_t i = 0; i < c2h.size(); ++i)
                ZOR_FUZZ_CHECK(c2h[i].bytes == want_c2h[i].bytes);
        }
        const std::string calls = wlx_core_sim_calls();
        if (GlobalDebugEnable && !fail_) ZOR_FUZZ_CHECK(count_of(calls, "rx_bad_len(") == bad_len);
        if (!GlobalDebugEnable) ZOR_FUZZ_CHECK(count_of(calls, "rx_bad_len(") == 0);

        // everything given back, every descriptor recycled
        ZOR_FUZZ_CHECK(wlx_core_sim_live_skbs() == 0);
        if (fail_) wlx_dp_sim_fail_nth("recvframe", 0, 0);  // the refusal is over
        all_frames_free();
        const uint32_t n = uint32_t(pending_.size());
        ZOR_FUZZ_CHECK(a_->recvpriv.rx_ring.idx == (idx0 + n) % WLX_RX_DESC_NUM);
        ZOR_FUZZ_CHECK((mac32(0x3B4) & 0x7FFu) == a_->recvpriv.rx_ring.idx);
        for (const Pending& p : pending_)
            ZOR_FUZZ_CHECK((a_->recvpriv.rx_ring.desc[p.slot].rxdw0 & 0x3FFFu) == WLX_RX_BUF_SIZE);
        ZOR_FUZZ_CHECK(a_->HalData->IntrMask[0] & 0x00800000u);
        ZOR_FUZZ_CHECK(a_->HalData->IntrMask[1] & 0x01u);
        ZOR_FUZZ_CHECK(mac32(0x0B0) & 0x00800000u);
        ZOR_FUZZ_CHECK(mac32(0x3EC) & 0x01u);
        pending_.clear();
    }

    void finish()
    {
        if (!pending_.empty()) run();
    }

   private:
    // Every receive frame of the pool can be taken again (none was kept).
    static void all_frames_free()
    {
        union recv_frame* taken[8];
        for (auto& f : taken) {
            f = wlx_alloc_recvframe(nullptr);
            ZOR_FUZZ_CHECK(f != nullptr);
        }
        for (auto* f : taken) wlx_free_recvframe(f);
    }

    const bool fcs_, buddy_on_;
    const uint32_t fail_;
    struct _io_ops ops_ {};
    net_device* dev_ = nullptr;
    _adapter* a_ = nullptr;
    std::vector<Pending> pending_;
};

void tasklet(uint8_t sw, input& in)
{
    Driver d(sw);
    for (int n = 0; n < 12 && in.left() >= 7; ++n) d.record(in);
    d.finish();
}

// ---- the RCU firmware's packet walk --------------------------------------------------------

constexpr uint32_t kRxBuf = 0x400A0000u;
const uint8_t kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kWakeWords[8] = {0x7F, 0x00, 0x0D, 0x4B, 0x7F, 0x01, 0x03, 0xAA};

std::vector<uint16_t>* g_drops;

void on_write(uint32_t addr, uint32_t value, unsigned width)
{
    if (addr <= WLAN_MAC(0x286) && addr + width > WLAN_MAC(0x286) &&
        ((value >> (8 * (WLAN_MAC(0x286) - addr))) & 0x01u))
        g_drops->push_back(peek16(WLAN_MAC(0x284)));
}

struct Packet {
    uint16_t pos, next;
    uint32_t offset;  // of the frame from the packet's start
    Bytes frame;
};

// Whether the frame's address list (whole addresses) runs past its end: the firmware walks it
// by the frame's list length alone, into the FCS and the next packet, so its answer is not
// judged then.
bool list_past_end(const Bytes& f)
{
    if (f.size() < 32 || (f[0] & 0xFCu) != 0xD0u) return false;
    if (std::memcmp(f.data() + 24, kWakeWords, 8) != 0) return false;
    return f.size() == 32 || 33u + f[32] / 6u * 6u > f.size();
}

// Whether the frame is the wake frame listing this station, from its own bytes only.
bool wakes(const Bytes& f)
{
    if (f.size() < 33 || (f[0] & 0xFCu) != 0xD0u) return false;
    if (std::memcmp(f.data() + 24, kWakeWords, 8) != 0) return false;
    for (uint32_t at = 33, n = f[32]; n >= 6; at += 6, n -= 6)
        if (at + 6 <= f.size() && std::memcmp(f.data() + at, kOwn, 6) == 0) return true;
    return false;
}

void packet_walk(uint8_t sw, input& in)
{
    os_sim_reset();
    wlan_mac_sim_reset();
    wlan_mac_sim_set_fault_handler(model_fault);
    std::memset(&RcuSysMib, 0, sizeof RcuSysMib);
    ConfigDebug[CONFIG_DEBUG_ERR] = 0;
    const uint16_t boundary = uint16_t(0x1FF + u16(in) % (0x3FFF - 0x1FF + 1));
    const uint16_t start = uint16_t((u16(in) % (boundary + 1u)) & ~7u);
    std::vector<uint16_t> drops;
    g_drops = &drops;
    wlan_mac_sim_wow_rx_reset(boundary, start);
    wlan_mac_sim_poke8(WLAN_MAC(0x284), uint8_t(start));
    wlan_mac_sim_poke8(WLAN_MAC(0x285), uint8_t(start >> 8));
    wlan_mac_sim_set_write_hook(on_write);
    for (uint32_t i = 0; i < 6; ++i) wlan_mac_sim_poke8(WLAN_MAC(0x610) + i, kOwn[i]);

    const bool shift_on = sw & 0x02u, dma_shift = sw & 0x04u;
    RcuSysMib.rcu_h2c_parms.func_en = RCU_WOW_FUNC_EN;
    RcuSysMib.rcu_wow_parms =
        uint8_t((shift_on ? RCU_WOW_RX_SHIFT_EN : 0u) | (dma_shift ? RCU_WOW_DMA_SHIFT_MODE : 0u));
    RXFF0_BNDY = boundary;
    ReadRxBuff_Ptr = ReadRxBuff_5934D_ROM;
    WakeUpHost_Ptr = WakeUpHost_5934D;

    std::vector<Packet> packets;
    // a descriptor the input wrote, or a shift the firmware does not take: the walk is not
    // compared with the model's positions and frames
    bool tampered = false;
    while (packets.size() < 8 && in.left() >= 3) {
        const uint8_t b0 = in.byte();
        wlan_wow_rx_opts_t o = {};
        o.drvinfo_units = b0 & 0xFu;
        o.shift = (b0 >> 4) & 3u;
        const bool own_len = b0 & 0x40u;
        // a packet the DMA writes fits the FIFO: positions wrap once at its boundary
        const uint32_t room = ((boundary + 1u) & ~7u) - (24u + o.drvinfo_units * 8u + o.shift);
        const uint16_t desc_len = own_len ? uint16_t((u16(in) & 0x3FFFu) % (room + 1u)) : 0;
        const uint32_t len = u16(in) % 601u;
        Bytes frame = take(in, len);
        frame.resize(len, 0);
        if ((b0 & 0x80u) && len >= 32) std::memcpy(frame.data() + 24, kWakeWords, 8);
        const uint16_t pos = peek16(WLAN_MAC(0x11C));
        if (!wlan_mac_sim_wow_rx(frame.data(), len, &o)) break;
        Packet p;
        p.pos = pos;
        p.next = peek16(WLAN_MAC(0x11C));
        // the firmware takes the shift only while the MAC (not the DMA) does it
        p.offset = 24u + o.drvinfo_units * 8u + ((shift_on && !dma_shift) ? o.shift : 0u);
        p.frame = frame;
        if (o.shift && !(shift_on && !dma_shift)) tampered = true;
        if (own_len) {
            tampered = true;
            const uint32_t at = kRxBuf + pos;
            const uint8_t hi = uint8_t((wlan_mac_sim_peek8(at + 1) & 0xC0u) | desc_len >> 8);
            wlan_mac_sim_poke8(at, uint8_t(desc_len));
            wlan_mac_sim_poke8(at + 1, hi);
        }
        packets.push_back(std::move(p));
    }
    const uint8_t drop_mode = (sw >> 3) & 3u;
    const uint8_t ctrl = drop_mode == 2 ? 0x02 : drop_mode == 3 ? 0x04 : 0x06;
    wlan_mac_sim_poke8(WLAN_MAC(0x286), ctrl);
    wlan_mac_sim_poke8(WLANFW_REG_WAKE_REASON, 0);
    const size_t wakes0 = wlan_rom_sim_count("px4_set_wake_event(80)");
    drops.clear();
    Parse_PKT();
    const size_t woke = wlan_rom_sim_count("px4_set_wake_event(80)") - wakes0;
    const uint8_t reason = wlan_mac_sim_peek8(WLANFW_REG_WAKE_REASON);

    for (uint16_t d : drops) ZOR_FUZZ_CHECK(d <= boundary);
    for (const Packet& p : packets) tampered = tampered || list_past_end(p.frame);
    if (!tampered && !packets.empty()) {
        bool wake = false;
        for (const Packet& p : packets) wake = wake || wakes(p.frame);
        if (ctrl == 0x06) {
            ZOR_FUZZ_CHECK(drops.size() == packets.size());
            for (size_t i = 0; i < packets.size(); ++i) ZOR_FUZZ_CHECK(drops[i] == packets[i].next);
            ZOR_FUZZ_CHECK(wlan_mac_sim_wow_rx_pending() == 0);
            ZOR_FUZZ_CHECK(reason == (wake ? RCU_WAKE_REASON_FRAME : 0));
            ZOR_FUZZ_CHECK((woke != 0) == wake);
        } else if (!wakes(packets[0].frame)) {
            ZOR_FUZZ_CHECK(drops.empty());
            ZOR_FUZZ_CHECK(reason == (ctrl == 0x02 ? WAKE_REASON_NOT_DROPPED_OFF
                                                   : WAKE_REASON_NOT_DROPPED_DMA));
            ZOR_FUZZ_CHECK(woke == 1);
        }
    }
    wlan_mac_sim_set_write_hook(nullptr);
    wlan_mac_sim_set_fault_handler(nullptr);
    os_sim_reset();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input in(data, size);
    const uint8_t sw = in.byte();
    if (sw & 1u)
        packet_walk(sw, in);
    else
        tasklet(sw, in);
    return 0;
}
