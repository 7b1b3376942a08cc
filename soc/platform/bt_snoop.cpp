// HCI snoop of the host stand-in: btsnoop files with H4 records (see bt_snoop.h).

#include "bt_snoop.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "bt_trace.h"

namespace {

constexpr uint32_t kDatalinkH4 = 1002;
constexpr uint64_t kEpochYear0Us = 0x00DCDDB30F2F8000ull;  // 1970-01-01 counted from year 0

constexpr uint8_t kH4Command = 0x01;
constexpr uint8_t kH4Event = 0x04;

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

struct Snoop {
    std::mutex m;
    FILE* file = nullptr;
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

void mask_keys(std::vector<uint8_t>& pkt)
{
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
    mask_keys(pkt);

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
