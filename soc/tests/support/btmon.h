// Debian's btmon as the independent reader of the host's captures: the decoded text of a
// capture, and whether btmon found anything to complain about in it.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace soctest {

#ifdef ZOR_BTMON
constexpr bool kHaveBtmon = true;
inline const char* btmon_path()
{
    return ZOR_BTMON;
}
#else
constexpr bool kHaveBtmon = false;
inline const char* btmon_path()
{
    return "btmon";
}
#endif

// btmon -r on the capture; the exit status goes to *p_status.
inline std::string btmon_read(const std::string& capture, int* p_status = nullptr)
{
    const std::string cmd = std::string("timeout 20 ") + btmon_path() + " -P -C 200 -r '" +
                            capture + "' </dev/null 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    if (p_status != nullptr) *p_status = st;
    return out;
}

// The lines of btmon's text in which it complains about a packet ("invalid packet size",
// an unknown event or field...). Set Event Mask sends bits that btmon has no name for, and
// some status and reason names begin with "Unknown": those lines are no complaint.
inline std::vector<std::string> btmon_complaints(const std::string& text)
{
    static const char* const words[] = {"invalid", "malformed", "short", "unknown", "unexpected"};
    // a 16-bit UUID of the tests' own services has no name either
    static const char* const allowed[] = {"Unknown mask (0x004007f800000000)", "Status: Unknown",
                                          "Reason: Unknown", "UUID: Unknown (0x"};
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        bool ok = false;
        for (const char* a : allowed) ok = ok || line.find(a) != std::string::npos;
        std::string lower(line);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        for (const char* w : words)
            if (!ok && lower.find(w) != std::string::npos) {
                out.push_back(line);
                break;
            }
        at = end + 1;
    }
    return out;
}

// btmon 5.66 itself crashes (SIGSEGV) on the ATT Read By Type Request for Characteristic
// (0x2803) that every characteristic discovery sends. This writes a copy of an H4 capture
// without those requests and the answers to them (each L2CAP frame whole, however it was
// fragmented), for btmon to decode the rest; the count of frames left out goes to *p_left_out.
inline bool capture_without_char_discovery(const std::string& from, const std::string& to,
                                           size_t* p_left_out = nullptr)
{
    std::ifstream in(from, std::ios::binary);
    const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 16) return false;
    auto be32 = [&d](size_t at) {
        return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 |
               uint32_t(uint8_t(d[at + 2])) << 8 | uint32_t(uint8_t(d[at + 3]));
    };
    auto le16 = [&d](size_t at) {
        return unsigned(uint8_t(d[at])) | unsigned(uint8_t(d[at + 1])) << 8;
    };
    std::string out = d.substr(0, 16);
    bool dropping[2] = {false, false}, answer_due[2] = {false, false};
    size_t left_out = 0;
    for (size_t at = 16; at + 24 <= d.size();) {
        const uint32_t incl = be32(at + 4), flags = be32(at + 8);
        const size_t rec = 24 + size_t(incl);
        if (at + rec > d.size()) break;
        const size_t p = at + 24;
        const int dir = int(flags & 1);  // 0 sent by the host, 1 received
        bool drop = false;
        if (incl >= 5 && d[p] == 0x02) {
            const unsigned pb = (le16(p + 1) >> 12) & 3;
            if (pb == 1) {
                drop = dropping[dir];
            } else if (incl >= 5 + 5) {
                const unsigned cid = le16(p + 7);
                const uint8_t op = uint8_t(d[p + 9]);
                dropping[dir] = false;
                if (cid == 4 && op == 0x08 && incl >= 5 + 4 + 7 && le16(p + 14) == 0x2803) {
                    dropping[dir] = true;
                    answer_due[1 - dir] = true;
                } else if (cid == 4 && answer_due[dir] &&
                           (op == 0x09 || (op == 0x01 && incl >= 5 + 6 && d[p + 10] == 0x08))) {
                    dropping[dir] = true;
                    answer_due[dir] = false;
                }
                drop = dropping[dir];
                if (drop) ++left_out;
            }
        }
        if (!drop) out.append(d, at, rec);
        at += rec;
    }
    if (p_left_out != nullptr) *p_left_out = left_out;
    std::ofstream o(to, std::ios::binary | std::ios::trunc);
    o.write(out.data(), std::streamsize(out.size()));
    return bool(o);
}

}  // namespace soctest
