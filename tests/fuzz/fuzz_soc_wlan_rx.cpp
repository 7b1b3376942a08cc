// Fuzz target: what the WLAN driver pieces, the firmware's scan offload and the audio dongle
// read of frames and elements another station sent: CCMP decapsulation, the key unwrap of an
// EAPOL key data field, the element walks of the current network's elements and of a beacon's
// dongle element, the PMKID put into an RSN element, the scan offload's SSID match of a beacon
// in the receive FIFO (register model), and the dongle's receive of a vendor frame.
//
// Input: the first byte picks the routine (modulo 9), the rest is its own:
//   0 CCMP both ways: frame control byte, header kind (24, 26, 30 or 32 bytes), 16-byte key,
//     two bytes of a position to alter and a bit; the header, the CCMP header (8), the payload.
//   1 CCMP decapsulation of a received frame: frame control byte, header kind, key; the frame
//     (header, CCMP header, payload with its MIC) as it came.
//   2 key wrap both ways: KEK length kind, 32 bytes of KEK, the initial value (8), a position
//     to alter (2 bytes) and a bit; the plain text.
//   3 key unwrap of a received key data field: KEK length kind, KEK (32); the field.
//   4 the current network's security: the privacy flag, the element length (2 bytes); the
//     record's bytes (12 fixed ones, then the elements).
//   5 the dongle's beacon element: the station's address (6); the frame.
//   6 the PMKID into an RSN element: the PMKID (16), extra room (1), a length kind (1) and a
//     claimed length (2); the element.
//   7 the scan offload's match: the FIFO boundary and the frame's position (2 bytes each), the
//     length the descriptor gives (2, modulo the frame's size plus 64), an element id to look for,
//     three profiles (a length and 32 bytes each); the frame.
//   8 the dongle's receive: flags (bit 0: the headset is the frame's address 1, bit 1: the
//     network is its address 3), the headset's and the network's addresses (6 each), the last
//     sequence (2); the frame.
// Every frame, element and key data field lies on the heap at exactly its size (the room of
// the PMKID is exactly what the caller says it has), so a read or write past it is seen.
// Rules checked: decapsulation of an encapsulation gives the payload and MIC back, and fails
// with one bit of the payload, MIC, packet number or addresses altered or another key; a
// decapsulation that succeeds leaves a frame that encapsulation makes again byte for byte,
// one with a payload too short for its MIC fails and changes nothing; the headers stay as
// they were. Unwrap of a wrap gives the initial value and the plain text back, an altered one
// another initial value; every unwrap that succeeds wraps back to its input; each routine
// refuses exactly the lengths and KEK sizes it documents and writes nothing then. The element
// walks hand the parsers only elements inside the list, the first of their kind, and give the
// result of a plain walk. The PMKID goes in with the element's prefix kept, a consistent
// length, one PMKID, the group management cipher kept, and a second put of it changes
// nothing; a refusal changes nothing. The scan offload takes the first whole SSID element and
// wakes exactly for a profile of its length and bytes. The dongle takes exactly the frames of
// its headset and network with the tag, length and a new sequence, and a microphone frame's
// audio lands whole in its ring slot.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_common.h"
#include "netapps_dongle.h"
#include "os_sim.h"
#include "qnl_wlan_if.h"
#include "wlan_mac_sim.h"
#include "wlandrv_pmksa.h"
#include "wlandrv_wpacrypto.h"
#include "wlanfw.h"
#include "wlx_core_sim.h"

using namespace zor_fuzz;

namespace {

using Bytes = std::vector<uint8_t>;

// A heap copy of exactly n bytes.
std::unique_ptr<uint8_t[]> heap(const uint8_t* p, size_t n)
{
    std::unique_ptr<uint8_t[]> b(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(b.get(), p, n);
    return b;
}

// memcmp of n bytes, where an empty vector's data may be null
bool same(const uint8_t* a, const uint8_t* b, size_t n)
{
    return n == 0 || std::memcmp(a, b, n) == 0;
}

Bytes take(input& in, size_t n)
{
    const std::string s = in.bytes(n);
    Bytes b(s.begin(), s.end());
    b.resize(n, 0);
    return b;
}

Bytes rest(input& in, size_t max)
{
    const std::string s = in.bytes(max);
    return Bytes(s.begin(), s.end());
}

// ---- CCMP ----------------------------------------------------------------------------------

bool qos_cf(uint8_t fc0)
{
    return fc0 == 0x18 || fc0 == 0x28 || fc0 == 0x38;
}

bool qos_data(uint8_t fc0)
{
    return fc0 == 0x88 || fc0 == 0x98 || fc0 == 0xA8 || fc0 == 0xB8;
}

// The header the routines read in front of the CCMP header: QoS control grows it (for
// encapsulation only in the QoS data subtypes), except where the caller counted it already.
uint32_t header_len(uint32_t hdrlen, uint8_t fc0, bool decap)
{
    const bool grows = qos_data(fc0) || (decap && qos_cf(fc0));
    return grows && hdrlen != 26 ? hdrlen + 2 : hdrlen;
}

uint32_t header_kind(uint8_t b)
{
    static const uint32_t kinds[4] = {24, 26, 30, 32};
    return kinds[b & 3];
}

void ccmp_both_ways(input& in)
{
    const uint8_t fc0 = in.byte();
    const uint32_t hdrlen = header_kind(in.byte());
    const Bytes key = take(in, 16);
    const uint16_t alter = uint16_t(in.byte() | in.byte() << 8);
    const uint8_t bit = uint8_t(1u << (in.byte() & 7u));
    const uint32_t hl = header_len(hdrlen, fc0, false);
    const Bytes head = take(in, hl + 8);
    const Bytes plain = rest(in, 2304);
    const uint32_t plen = uint32_t(plain.size());
    const size_t total = hl + 8 + plen + 8;

    Bytes frame = head;
    frame[0] = fc0;
    frame.insert(frame.end(), plain.begin(), plain.end());
    frame.resize(total, 0);
    auto f = heap(frame.data(), total);
    uint8_t mic[8];
    ZOR_FUZZ_CHECK(ram_patch_aes_80211_encrypt(f.get(), hdrlen, plen, key.data(), fc0, mic) == 1);
    ZOR_FUZZ_CHECK(same(f.get(), frame.data(), hl + 8));
    // the two directions agree on the header only where both count QoS control alike
    if (header_len(hdrlen, fc0, true) != hl) return;

    const Bytes sealed(f.get(), f.get() + total);
    uint8_t mic2[8];
    ZOR_FUZZ_CHECK(ram_patch_aes_80211_decrypt(f.get(), hdrlen, plen + 8, key.data(), fc0, mic2) ==
                   1);
    ZOR_FUZZ_CHECK(same(f.get(), frame.data(), hl + 8 + plen));
    ZOR_FUZZ_CHECK(same(mic, mic2, 8));

    // one bit of what the MIC covers: payload and MIC, the packet number, the three addresses
    std::vector<size_t> covered;
    for (size_t i = hl + 8; i < total; ++i) covered.push_back(i);
    for (size_t i : {0u, 1u, 4u, 5u, 6u, 7u}) covered.push_back(hl + i);
    for (size_t i = 4; i < 22; ++i) covered.push_back(i);
    auto g = heap(sealed.data(), total);
    g[covered[alter % covered.size()]] ^= bit;
    ZOR_FUZZ_CHECK(ram_patch_aes_80211_decrypt(g.get(), hdrlen, plen + 8, key.data(), fc0, mic2) ==
                   0);

    Bytes other = key;
    other[alter % 16] ^= bit;
    auto h = heap(sealed.data(), total);
    ZOR_FUZZ_CHECK(
        ram_patch_aes_80211_decrypt(h.get(), hdrlen, plen + 8, other.data(), fc0, mic2) == 0);
}

void ccmp_received(input& in)
{
    const uint8_t fc0 = in.byte();
    const uint32_t hdrlen = header_kind(in.byte());
    const Bytes key = take(in, 16);
    const uint32_t hl = header_len(hdrlen, fc0, true);
    Bytes frame = rest(in, 2400);
    if (frame.size() < hl + 8) frame.resize(hl + 8, 0);
    frame[0] = fc0;
    const uint32_t plen = uint32_t(frame.size() - hl - 8);
    auto f = heap(frame.data(), frame.size());
    uint8_t mic[8];
    std::memset(mic, 0xEE, sizeof mic);
    const int ok = ram_patch_aes_80211_decrypt(f.get(), hdrlen, plen, key.data(), fc0, mic);
    ZOR_FUZZ_CHECK(ok == 0 || ok == 1);
    ZOR_FUZZ_CHECK(same(f.get(), frame.data(), hl + 8));
    if (plen < 8) {
        ZOR_FUZZ_CHECK(ok == 0);
        ZOR_FUZZ_CHECK(same(f.get(), frame.data(), frame.size()));
        static const uint8_t untouched[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        ZOR_FUZZ_CHECK(same(mic, untouched, 8));
        return;
    }
    if (!ok || header_len(hdrlen, fc0, false) != hl) return;
    // what passed its MIC is what the sender's encapsulation made
    uint8_t mic2[8];
    ZOR_FUZZ_CHECK(ram_patch_aes_80211_encrypt(f.get(), hdrlen, plen - 8, key.data(), fc0, mic2) ==
                   1);
    ZOR_FUZZ_CHECK(same(f.get(), frame.data(), frame.size()));
    ZOR_FUZZ_CHECK(same(mic, mic2, 8));
}

// ---- key wrap ------------------------------------------------------------------------------

uint32_t kek_len(uint8_t b)
{
    static const uint32_t kinds[4] = {16, 24, 32, 0};
    return (b & 3u) == 3u ? uint32_t(b >> 2) % 33u : kinds[b & 3u];  // at most the 32 given
}

bool kek_ok(uint32_t n)
{
    return n == 16 || n == 24 || n == 32;
}

void wrap_both_ways(input& in)
{
    const uint32_t kl = kek_len(in.byte());
    const Bytes kek = take(in, 32);
    const Bytes iv = take(in, 8);
    const uint16_t alter = uint16_t(in.byte() | in.byte() << 8);
    const uint8_t bit = uint8_t(1u << (in.byte() & 7u));
    const Bytes plain = rest(in, 8 * 48);
    const uint32_t n = uint32_t(plain.size());
    const bool valid = n % 8 == 0 && n / 8 >= 2 && n / 8 <= 42 && kek_ok(kl);

    auto p = heap(plain.data(), n);
    auto k = heap(kek.data(), kl);
    auto v = heap(iv.data(), 8);
    Bytes out(n + 8, 0x5A);
    auto c = heap(out.data(), n + 8);
    uint32_t clen = 0xDEADBEEF;
    const int rc = ram_patch_rom_AES_WRAP(p.get(), n, v.get(), 8, k.get(), kl, c.get(), &clen);
    if (!valid) {
        ZOR_FUZZ_CHECK(rc == -1);
        ZOR_FUZZ_CHECK(clen == 0xDEADBEEF);
        ZOR_FUZZ_CHECK(same(c.get(), out.data(), n + 8));
        return;
    }
    ZOR_FUZZ_CHECK(rc == 0);
    ZOR_FUZZ_CHECK(clen == n + 8);
    auto back = heap(out.data(), n + 8);
    ZOR_FUZZ_CHECK(ram_patch_rom_AES_UnWRAP(c.get(), n + 8, k.get(), kl, back.get()) == 0);
    ZOR_FUZZ_CHECK(same(back.get(), iv.data(), 8));
    ZOR_FUZZ_CHECK(same(back.get() + 8, plain.data(), n));

    c[alter % (n + 8)] ^= bit;
    ZOR_FUZZ_CHECK(ram_patch_rom_AES_UnWRAP(c.get(), n + 8, k.get(), kl, back.get()) == 0);
    ZOR_FUZZ_CHECK(std::memcmp(back.get(), iv.data(), 8) != 0);
}

void unwrap_received(input& in)
{
    const uint32_t kl = kek_len(in.byte());
    const Bytes kek = take(in, 32);
    const Bytes field = rest(in, 8 * 64);
    const uint32_t n = uint32_t(field.size());
    const bool valid = n % 8 == 0 && n >= 24 && kek_ok(kl);

    auto c = heap(field.data(), n);
    auto k = heap(kek.data(), kl);
    Bytes out(n, 0x5A);
    auto p = heap(out.data(), n);
    const int rc = ram_patch_rom_AES_UnWRAP(c.get(), n, k.get(), kl, p.get());
    ZOR_FUZZ_CHECK(same(c.get(), field.data(), n));
    if (!valid) {
        ZOR_FUZZ_CHECK(rc == -1);
        ZOR_FUZZ_CHECK(same(p.get(), out.data(), n));
        return;
    }
    ZOR_FUZZ_CHECK(rc == 0);
    if (n / 8 - 1 > 42) return;  // the wrap takes at most 42 blocks
    // the unwrapped value and text wrap back to the field
    Bytes again(n, 0);
    auto w = heap(again.data(), n);
    uint32_t wlen = 0;
    ZOR_FUZZ_CHECK(
        ram_patch_rom_AES_WRAP(p.get() + 8, n - 8, p.get(), 8, k.get(), kl, w.get(), &wlen) == 0);
    ZOR_FUZZ_CHECK(wlen == n);
    ZOR_FUZZ_CHECK(same(w.get(), field.data(), n));
}

// ---- element walks -------------------------------------------------------------------------

struct Parsed {
    const uint8_t* e;
    int len;
};
std::vector<Parsed> g_wpa, g_rsn;

_adapter* station()
{
    return wlx_core_sim_adapter(qorx_wlan_info[0].dev);
}

void security_mode(input& in)
{
    WLAN_BSSID_EX& net = station()->mlmepriv.cur_network.network;
    net.Privacy = in.byte() & 1u;
    net.IELength = uint32_t(in.byte() | in.byte() << 8);
    const Bytes ies = rest(in, MAX_IE_SZ);
    std::memset(net.IEs, 0, sizeof net.IEs);
    if (!ies.empty()) std::memcpy(net.IEs, ies.data(), ies.size());
    g_wpa.clear();
    g_rsn.clear();
    const int code = qorx_get_security_mode_full("wlan0");
    if (!net.Privacy) {
        ZOR_FUZZ_CHECK(code == WLX_SECURITY_OPEN);
        ZOR_FUZZ_CHECK(g_wpa.empty() && g_rsn.empty());
        return;
    }
    // a plain walk of the elements after the 12 fixed bytes, inside the list
    const uint32_t len = net.IELength < MAX_IE_SZ ? net.IELength : MAX_IE_SZ;
    const uint8_t* wpa = nullptr;
    const uint8_t* rsn = nullptr;
    static const uint8_t oui[4] = {0x00, 0x50, 0xF2, 0x01};
    for (uint32_t off = 12; off + 2 <= len && off + 2 + net.IEs[off + 1] <= len;
         off += 2 + net.IEs[off + 1]) {
        const uint8_t* e = net.IEs + off;
        if (!wpa && e[0] == 0xDD && e[1] >= 4 && same(e + 2, oui, 4)) wpa = e;
        if (!rsn && e[0] == 0x30) rsn = e;
    }
    ZOR_FUZZ_CHECK(g_wpa.size() == (wpa ? 1u : 0u));
    ZOR_FUZZ_CHECK(g_rsn.size() == (rsn ? 1u : 0u));
    if (wpa) ZOR_FUZZ_CHECK(g_wpa[0].e == wpa && g_wpa[0].len == wpa[1] + 2);
    if (rsn) ZOR_FUZZ_CHECK(g_rsn[0].e == rsn && g_rsn[0].len == rsn[1] + 2);
    if (!wpa && !rsn) ZOR_FUZZ_CHECK(code == WLX_SECURITY_WEP_PSK);
}

void dongle_element(input& in)
{
    _adapter* a = station();
    const Bytes own = take(in, 6);
    std::memcpy(a->eeprompriv.mac_addr, own.data(), 6);
    const Bytes frame = rest(in, 2400);
    auto f = heap(frame.data(), frame.size());
    const int r = qorx_wlan_process_wvd_ie(a, f.get(), uint32_t(frame.size()));
    int expect = 0;
    static const uint8_t zero[6] = {0};
    for (size_t off = 36; off + 2 <= frame.size() && off + 2 + frame[off + 1] <= frame.size();
         off += 2 + frame[off + 1]) {
        if (frame[off] != 0x31) continue;
        if (frame[off + 1] >= 6) {
            if (same(&frame[off + 2], own.data(), 6))
                expect = 1;
            else if (same(&frame[off + 2], zero, 6))
                expect = 2;
        }
        break;
    }
    ZOR_FUZZ_CHECK(r == expect);
}

// ---- the PMKID in an RSN element -------------------------------------------------------------

uint32_t le16(const uint8_t* p)
{
    return uint32_t(p[0] | p[1] << 8);
}

// Where the PMKID count of a well-formed RSN element stands (after version, group cipher, the
// two suite lists and the capabilities), or 0.
uint32_t pmkid_count_at(const uint8_t* ie, uint32_t total)
{
    uint32_t off = 8;
    for (int list = 0; list < 2; ++list) {
        if (off + 2 > total) return 0;
        off += 2 + 4 * le16(ie + off);
    }
    return off + 2 <= total ? off + 2 : 0;
}

void pmkid_append(input& in)
{
    const Bytes pmkid = take(in, 16);
    const uint8_t extra = in.byte();
    const uint8_t kind = in.byte();
    const uint16_t claimed = uint16_t(in.byte() | in.byte() << 8);
    Bytes ie = rest(in, 257);
    if (ie.size() >= 2 && (kind & 1u)) ie[1] = uint8_t(ie.size() - 2);  // a consistent header
    const uint32_t cap = uint32_t(ie.size()) + extra;
    uint32_t len = (kind & 2u) ? claimed % (cap + 8u) : uint32_t(ie.size());
    Bytes room = ie;
    room.resize(cap, 0xCC);
    auto b = heap(room.data(), cap);
    const uint32_t len0 = len;
    const int grew = wlx_pmksa_append_pmkid(nullptr, pmkid.data(), b.get(), &len, cap);

    // what a reading of the element says: whole, room for one PMKID (and the group management
    // cipher after the old list), not carrying ours alone already
    bool change = false;
    uint32_t at = 0, keep = 0;
    if (len0 >= 2 && len0 <= cap && len0 == 2u + room[1]) at = pmkid_count_at(room.data(), len0);
    if (at) {
        change = true;
        if (len0 > at) {
            const uint32_t count = at + 2 <= len0 ? le16(room.data() + at) : 0;
            const uint32_t list_end = at + 2 + 16 * count;
            if (at + 2 > len0 || list_end > len0)
                change = false;
            else if (count == 1 && same(room.data() + at + 2, pmkid.data(), 16))
                change = false;
            else if (len0 >= list_end + 4)
                keep = list_end;
        }
        const uint32_t grown = at + 2 + 16 + (keep ? 4 : 0);
        if (grown > cap || grown - 2 > 255) change = false;
    }
    if (!change) {
        ZOR_FUZZ_CHECK(grew == 0);
        ZOR_FUZZ_CHECK(len == len0);
        ZOR_FUZZ_CHECK(same(b.get(), room.data(), cap));
        return;
    }
    ZOR_FUZZ_CHECK(len == at + 2 + 16 + (keep ? 4 : 0));
    ZOR_FUZZ_CHECK(int64_t(len) == int64_t(len0) + grew);
    ZOR_FUZZ_CHECK(len == 2u + b[1]);
    ZOR_FUZZ_CHECK(pmkid_count_at(b.get(), len) == at);
    ZOR_FUZZ_CHECK(same(b.get() + 2, room.data() + 2, at - 2));
    ZOR_FUZZ_CHECK(le16(b.get() + at) == 1);
    ZOR_FUZZ_CHECK(same(b.get() + at + 2, pmkid.data(), 16));
    if (keep) ZOR_FUZZ_CHECK(same(b.get() + at + 18, room.data() + keep, 4));
    ZOR_FUZZ_CHECK(same(b.get() + len, room.data() + len, cap - len));
    // the same PMKID again changes nothing
    const Bytes once(b.get(), b.get() + cap);
    uint32_t len2 = len;
    ZOR_FUZZ_CHECK(wlx_pmksa_append_pmkid(nullptr, pmkid.data(), b.get(), &len2, cap) == 0);
    ZOR_FUZZ_CHECK(len2 == len);
    ZOR_FUZZ_CHECK(same(b.get(), once.data(), cap));
}

// ---- the scan offload's network-list match ---------------------------------------------------

constexpr uint32_t kRxBuf = 0x400A0000u;

uint16_t g_bndy;

uint32_t rx_addr(uint16_t frame, uint32_t i)
{
    const uint16_t at = uint16_t(frame + i);
    if (g_bndy == 0 || g_bndy >= 0x3FFFu) return kRxBuf + (at & 0x3FFFu);
    return kRxBuf + uint32_t(at) % (g_bndy + 1u);
}

uint8_t rx(uint16_t frame, uint32_t i)
{
    return wlan_mac_sim_peek8(rx_addr(frame, i));
}

// The offset of the first element with the id: the elements span length - 40 bytes from byte
// 36, and one that does not end inside them ends the walk.
uint16_t element_at(uint16_t frame, uint8_t id, uint16_t length)
{
    if (length <= 40) return 0;
    const uint32_t span = length - 40u;
    for (uint32_t at = 0; at + 2 <= span;) {
        const uint8_t n = rx(frame, 36 + at + 1);
        if (at + 2 + n > span) return 0;
        if (rx(frame, 36 + at) == id) return uint16_t(36 + at);
        at += 2 + n;
    }
    return 0;
}

void scan_match(input& in)
{
    g_bndy = uint16_t(in.byte() | in.byte() << 8);
    const uint16_t frame = uint16_t(in.byte() | in.byte() << 8);
    const uint16_t claimed = uint16_t(in.byte() | in.byte() << 8);
    const uint8_t id = in.byte();
    NETWORK_LIST_INFO* nl = reinterpret_cast<NETWORK_LIST_INFO*>(SysMib.NetworkListInfo);
    for (PROFILE_SSID& p : nl->Profile_SSID) {
        p.len = uint8_t(in.byte() % (SCAN_SSID_MAX + 1));
        for (uint8_t& c : p.ssid) c = in.byte();
    }
    const Bytes bytes = rest(in, 0x4000);
    // the descriptor's length, up to a little past the bytes the frame brings (a longer one
    // reads only more zeros, and every byte costs a write to the model)
    const uint16_t length = uint16_t(claimed % (bytes.size() + 64));
    wlan_mac_sim_poke8(WLAN_MAC(0x116), uint8_t(g_bndy));
    wlan_mac_sim_poke8(WLAN_MAC(0x117), uint8_t(g_bndy >> 8));
    // what the frame does not cover reads as zeros
    for (uint32_t i = 0; i < length; ++i)
        wlan_mac_sim_poke8(rx_addr(frame, i), i < bytes.size() ? bytes[i] : 0);
    for (uint32_t i = length; i < bytes.size(); ++i) wlan_mac_sim_poke8(rx_addr(frame, i), 0);
    wlan_mac_sim_poke8(WLANFW_REG_WAKE_REASON, 0);
    wlan_mac_sim_poke8(WLAN_MAC(0x4FC), 0);
    SysMib.HwParm[0] = 0;
    SysMib.wow_wake_state = 0;
    wlan_rom_sim_clear();

    const uint16_t at = getElementOffset(frame, id, length);
    ZOR_FUZZ_CHECK(at == element_at(frame, id, length));
    if (at) {
        ZOR_FUZZ_CHECK(rx(frame, at) == id);
        ZOR_FUZZ_CHECK(at + 2u + rx(frame, at + 1u) <= length - 4u);
    }

    const uint16_t ssid = element_at(frame, 0, length);
    unsigned candidates = 0;
    bool wake = false;
    const uint8_t n = ssid ? rx(frame, ssid + 1u) : 0;
    if (n >= 1 && n <= SCAN_SSID_MAX) {
        for (const PROFILE_SSID& p : nl->Profile_SSID) {
            if (p.len != n) continue;
            ++candidates;
            bool same = true;
            for (unsigned i = 0; i < n; ++i) same = same && rx(frame, ssid + 2u + i) == p.ssid[i];
            wake = wake || same;
        }
    }
    onBeaconOrProbeRsp(frame, length);
    ZOR_FUZZ_CHECK(wlan_mac_sim_peek8(WLAN_MAC(0x4FC)) == candidates);
    ZOR_FUZZ_CHECK(wlan_mac_sim_peek8(WLANFW_REG_WAKE_REASON) ==
                   (wake ? WAKE_REASON_NETWORK_LIST : 0));
    ZOR_FUZZ_CHECK((SysMib.wow_wake_state & 1u) == (wake ? 1u : 0u));
}

// ---- the dongle's receive ------------------------------------------------------------------

void dongle_rx(input& in)
{
    const uint8_t flags = in.byte();
    Bytes headset = take(in, 6);
    WLAN_BSSID_EX& net = station()->mlmepriv.cur_network.network;
    Bytes bssid = take(in, 6);
    const uint16_t last = uint16_t(in.byte() | in.byte() << 8);
    const Bytes frame = rest(in, 1400);
    if ((flags & 1u) && frame.size() >= 10) headset.assign(&frame[4], &frame[10]);
    if ((flags & 2u) && frame.size() >= 22) bssid.assign(&frame[16], &frame[22]);
    qorx_wlan_set_wvd_pair_hdst_mac(headset.data());
    std::memcpy(net.MacAddress, bssid.data(), 6);
    g_wvd_adapter.rx_seq = last;
    const uint8_t slot = g_dongle_mic_rx_idx;
    const Bytes ring(g_dongle_mic_rx_buf, g_dongle_mic_rx_buf + sizeof g_dongle_mic_rx_buf);

    auto f = heap(frame.data(), frame.size());
    wvd_wifi_rx_mgnt(f.get(), uint32_t(frame.size()));

    static const uint8_t tag[7] = {'q', 'u', 'e', 'n', 'l', 'o', 'r'};
    const size_t len = frame.size();
    bool taken = len >= 42 && same(&frame[32], tag, 7) && same(&frame[4], headset.data(), 6) &&
                 same(&frame[16], bssid.data(), 6);
    const bool sync = taken && frame[39] == WVD_TYPE_SYNC;
    if (taken && !sync && len < 40 + 2 + WVD_AUDIO_BYTES) taken = false;
    const uint16_t seq = taken ? uint16_t(frame[40] | frame[41] << 8) : 0;
    if (taken && seq == last) taken = false;

    ZOR_FUZZ_CHECK(g_wvd_adapter.rx_seq == (taken ? seq : last));
    if (taken && !sync) {
        ZOR_FUZZ_CHECK(g_dongle_mic_rx_idx == (slot + 1u) % WVD_RING_SLOTS);
        ZOR_FUZZ_CHECK(
            same(g_dongle_mic_rx_buf + slot * WVD_AUDIO_BYTES, &frame[42], WVD_AUDIO_BYTES));
    } else {
        ZOR_FUZZ_CHECK(g_dongle_mic_rx_idx == slot);
        ZOR_FUZZ_CHECK(same(g_dongle_mic_rx_buf, ring.data(), ring.size()));
    }
}

// The station interface the element walks and the dongle read, brought up once; the firmware's
// routine table for the scan offload.
void bring_up()
{
    os_sim_reset();
    os_sim_set_stepped(true);
    wlan_mac_sim_reset();
    wlx_core_sim_reset();
    std::memset(qorx_wlan_info, 0, sizeof qorx_wlan_info);
    init_timer_wrapper();
    if (qorx_wlan_init(0, WLX_MODE_STA) != 0) fail(__FILE__, __LINE__, "bring-up");
    std::memset(&SysMib, 0, sizeof SysMib);
    InitFuncPtrTable_5934D_RAM();
    std::memset(&g_wvd_adapter, 0, sizeof g_wvd_adapter);
}

}  // namespace

// The parsers the current network's walk hands its elements to, recorded on the way.
extern "C" int __real_wlx_parse_wpa_ie(uint8_t*, int, int*, int*, uint32_t*);
extern "C" int __real_wlx_parse_wpa2_ie(uint8_t*, int, int*, int*, uint32_t*);
extern "C" int __wrap_wlx_parse_wpa_ie(uint8_t* ie, int len, int* group, int* pairwise,
                                       uint32_t* akm)
{
    g_wpa.push_back({ie, len});
    return __real_wlx_parse_wpa_ie(ie, len, group, pairwise, akm);
}
extern "C" int __wrap_wlx_parse_wpa2_ie(uint8_t* ie, int len, int* group, int* pairwise,
                                        uint32_t* akm)
{
    g_rsn.push_back({ie, len});
    return __real_wlx_parse_wpa2_ie(ie, len, group, pairwise, akm);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        quiet_stdout();
        bring_up();
        return true;
    }();
    (void)once;
    input in(data, size);
    const uint8_t pick = in.byte();
    switch (pick % 9u) {
        case 0:
            ccmp_both_ways(in);
            break;
        case 1:
            ccmp_received(in);
            break;
        case 2:
            wrap_both_ways(in);
            break;
        case 3:
            unwrap_received(in);
            break;
        case 4:
            security_mode(in);
            break;
        case 5:
            dongle_element(in);
            break;
        case 6:
            pmkid_append(in);
            break;
        case 7:
            scan_match(in);
            break;
        default:
            dongle_rx(in);
            break;
    }
    // the records of the stand-ins grow with every call
    wlx_core_sim_clear_calls();
    wlan_rtos_sim_clear_printed();
    return 0;
}
