// Debian's btmon as the independent reader of the host's captures: the decoded text of a
// capture, and whether btmon found anything to complain about in it.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdio>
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
    static const char* const allowed[] = {"Unknown mask (0x004007f800000000)", "Status: Unknown",
                                          "Reason: Unknown"};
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

}  // namespace soctest
