// HCI snoop of the host stand-in: btsnoop files with H4 records (see bt_snoop.h).

#include "bt_snoop.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "bt_otp.h"
#include "bt_trace.h"

namespace {

constexpr uint32_t kDatalinkH4 = 1002;
constexpr uint64_t kEpochYear0Us = 0x00DCDDB30F2F8000ull;  // 1970-01-01 counted from year 0

constexpr uint8_t kH4Command = 0x01;
constexpr uint8_t kH4Acl = 0x02;
constexpr uint8_t kH4Event = 0x04;
constexpr uint8_t kEvCommandComplete = 0x0E;

// Commands whose parameters carry keys: the opcode, where the key starts and its length.
struct KeyField {
    uint16_t opcode;
    uint8_t offset;
    uint8_t length;
};
constexpr KeyField kKeyFields[] = {
    {0x2019, 12, 16},  // LE Enable Encryption: handle, random, EDIV, long-term key
    {0x201A, 2, 16},   // LE Long Term Key Request Reply: handle, long-term key
    {0x2017, 0, 16},   // LE Encrypt: key, plaintext
};

// Command Complete results that carry secrets: LE Encrypt's result (an STK or a confirm
// value) and LE Rand's random bytes (keys, EDIV and Rand, private-key bytes, passkeys).
constexpr KeyField kResultFields[] = {
    {0x2017, 0, 16},
    {0x2018, 0, 8},
};

// SMP PDUs whose payload is a key: Encryption, Identity and Signing Information.
constexpr uint8_t kSmpCid = 0x06;
bool smp_key_pdu(uint8_t opcode)
{
    return opcode == 0x06 || opcode == 0x08 || opcode == 0x0A;
}

struct Snoop {
    std::mutex m;
    FILE* file = nullptr;
    // bytes of a key PDU still to come in continuation fragments, by direction and handle
    uint16_t pending[2][0x1000] = {};
};

Snoop& snoop()
{
    static Snoop* s = new Snoop;
    return *s;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void put_be64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void mask_result(std::vector<uint8_t>& pkt)
{
    // event code, length, credits, opcode, status, return parameters
    if (pkt.size() < 7 || pkt[1] != kEvCommandComplete) return;
    const uint16_t opcode = uint16_t(pkt[4] | pkt[5] << 8);
    const size_t end = std::min<size_t>(pkt.size(), size_t(3) + pkt[2]);
    for (const KeyField& k : kResultFields) {
        if (k.opcode != opcode) continue;
        for (size_t i = 7 + size_t(k.offset); i < 7 + size_t(k.offset) + k.length && i < end; ++i)
            pkt[i] = 0;
    }
}

void mask_acl(Snoop& s, bool in, std::vector<uint8_t>& pkt)
{
    if (pkt.size() < 5) return;
    const uint16_t handle = uint16_t((pkt[1] | pkt[2] << 8) & 0x0FFF);
    const uint8_t pb = uint8_t((pkt[2] >> 4) & 3);
    uint16_t& pending = s.pending[in ? 1 : 0][handle];
    size_t from = 5;
    if (pb != 1) {
        pending = 0;
        // the L2CAP header and the SMP opcode must be in the first fragment
        if (pkt.size() < 10 || uint16_t(pkt[7] | pkt[8] << 8) != kSmpCid || !smp_key_pdu(pkt[9]))
            return;
        const uint16_t l2cap_len = uint16_t(pkt[5] | pkt[6] << 8);
        pending = uint16_t(l2cap_len > 0 ? l2cap_len - 1 : 0);
        from = 10;
    }
    for (size_t i = from; i < pkt.size() && pending > 0; ++i, --pending) pkt[i] = 0;
}

void mask_keys(Snoop& s, bool in, std::vector<uint8_t>& pkt)
{
    if (otp.trace_option & OTP_TRACE_SECRETS) return;  // debugging: all in the clear
    if (pkt.size() >= 1 && pkt[0] == kH4Acl) return mask_acl(s, in, pkt);
    if (pkt.size() >= 1 && pkt[0] == kH4Event) return mask_result(pkt);
    if (pkt.size() < 4 || pkt[0] != kH4Command) return;
    const uint16_t opcode = uint16_t(pkt[1] | pkt[2] << 8);
    const size_t params_end = std::min<size_t>(pkt.size(), size_t(4) + pkt[3]);
    for (const KeyField& k : kKeyFields) {
        if (k.opcode != opcode) continue;
        for (size_t i = 4 + size_t(k.offset); i < 4 + size_t(k.offset) + k.length && i < params_end;
             ++i)
            pkt[i] = 0;
    }
}

}  // namespace

extern "C" bool bt_snoop_start(const char* p_path)
{
    Snoop& s = snoop();
    std::lock_guard<std::mutex> g(s.m);
    if (s.file) std::fclose(s.file);
    s.file = p_path ? std::fopen(p_path, "wb") : nullptr;
    if (!s.file) return false;
    std::vector<uint8_t> hdr = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
    put_be32(hdr, 1);
    put_be32(hdr, kDatalinkH4);
    if (std::fwrite(hdr.data(), 1, hdr.size(), s.file) != hdr.size() || std::fflush(s.file) != 0) {
        std::fclose(s.file);
        s.file = nullptr;
        return false;
    }
    return true;
}

extern "C" void bt_snoop_stop(void)
{
    Snoop& s = snoop();
    std::lock_guard<std::mutex> g(s.m);
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
}

extern "C" void log_snoop(uint32_t type, uint16_t length, const uint8_t* p_packet)
{
    if (!p_packet || length == 0) return;
    Snoop& s = snoop();
    std::lock_guard<std::mutex> g(s.m);
    if (!s.file) return;

    std::vector<uint8_t> pkt(p_packet, p_packet + length);
    mask_keys(s, type == BT_SNOOP_IN, pkt);

    uint32_t flags = type == BT_SNOOP_IN ? 1u : 0u;
    if (pkt[0] == kH4Command || pkt[0] == kH4Event) flags |= 2u;

    timeval tv{};
    gettimeofday(&tv, nullptr);
    const uint64_t stamp = uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec) + kEpochYear0Us;

    std::vector<uint8_t> rec;
    put_be32(rec, length);
    put_be32(rec, length);
    put_be32(rec, flags);
    put_be32(rec, 0);
    put_be64(rec, stamp);
    rec.insert(rec.end(), pkt.begin(), pkt.end());
    // A failed write leaves the capture short; the stack goes on regardless.
    if (std::fwrite(rec.data(), 1, rec.size(), s.file) == rec.size()) std::fflush(s.file);
}
