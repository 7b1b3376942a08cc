// probesim: the --target syntax of a MIPS core.
#include "mips_target.h"

#include <cstdlib>
#include <vector>

namespace probesim {

namespace {

bool number(const std::string& text, unsigned long long* v)
{
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    *v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    return end != nullptr && *end == '\0';
}

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t from = 0;
    while (true) {
        size_t at = s.find(sep, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return out;
        from = at + 1;
    }
}

}  // namespace

std::string target_help()
{
    return "TAP:mips[,endian=be|le][,elf=PATH][,prid=HEX][,ram=BYTES]\n"
           "  [,flash=BYTES][,ejtag=2.0|2.5|2.6|3.1][,dma=0|1][,ib=N][,db=N][,tc=N]\n"
           "TAP: the index in --chain, 0 nearest TDO. Defaults: be, no program\n"
           "(the core idles at its reset vector), prid 00019300 (a 24K), 16 MB\n"
           "RAM, 4 MB flash, the chain word's EJTAG version (3.1 on a 34K), no\n"
           "DMA, 4 instruction and 2 data channels, 1 TC. A 34K (prid 000195xx)\n"
           "takes TAP (its VPE 1) and TAP+1 (its VPE 0)";
}

bool parse_target(const std::string& text, TargetSpec* spec, std::string* err)
{
    auto fail = [&](const std::string& why) {
        if (err) *err = why;
        return false;
    };
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return fail("'" + text + "' is not TAP:FAMILY[,key=value]...");
    unsigned long long tap = 0;
    if (!number(text.substr(0, colon), &tap) || tap > 15)
        return fail("'" + text.substr(0, colon) + "' is not a TAP index 0..15");
    std::vector<std::string> words = split(text.substr(colon + 1), ',');
    if (words[0] != "mips") return fail("unknown target family '" + words[0] + "' (known: mips)");
    TargetSpec s;
    s.tap = (unsigned)tap;
    MipsTarget& m = s.mips;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        const size_t eq = w.find('=');
        if (eq == std::string::npos) return fail("'" + w + "' is not key=value");
        const std::string key = w.substr(0, eq), val = w.substr(eq + 1);
        unsigned long long n = 0;
        const bool is_num = number(val, &n);
        if (key == "endian") {
            if (val != "be" && val != "le")
                return fail("endian must be be or le, not '" + val + "'");
            m.big_endian = val == "be";
        } else if (key == "elf") {
            if (val.empty()) return fail("elf needs a path");
            m.elf = val;
        } else if (key == "prid") {
            char* end = nullptr;
            n = std::strtoull(val.c_str(), &end, 16);
            if (val.empty() || *end != '\0' || n > 0xFFFFFFFFull)
                return fail("prid must be a 32-bit hex number, not '" + val + "'");
            m.prid = (uint32_t)n;
        } else if (key == "ram") {
            if (!is_num || n < 0x10000 || n > kMaxRam || n % 0x1000 != 0)
                return fail("ram must be 64 KB to 256 MB in whole 4 KB pages, not '" + val + "'");
            m.ram = (uint32_t)n;
        } else if (key == "flash") {
            if (!is_num || n < 0x10000 || n > kMaxFlash || n % 0x10000 != 0)
                return fail("flash must be 64 KB to 4 MB in whole 64 KB sectors, not '" + val +
                            "'");
            m.flash = (uint32_t)n;
        } else if (key == "ejtag") {
            if (val == "2.0")
                m.ejtag = kEjtag20;
            else if (val == "2.5")
                m.ejtag = kEjtag25;
            else if (val == "2.6")
                m.ejtag = kEjtag26;
            else if (val == "3.1")
                m.ejtag = kEjtag31;
            else
                return fail("ejtag must be 2.0, 2.5, 2.6 or 3.1, not '" + val + "'");
        } else if (key == "dma") {
            if (val != "0" && val != "1") return fail("dma must be 0 or 1, not '" + val + "'");
            m.dma = val == "1";
        } else if (key == "ib" || key == "db") {
            if (!is_num || n > 15) return fail(key + " must be 0..15, not '" + val + "'");
            (key == "ib" ? m.ib : m.db) = (unsigned)n;
        } else if (key == "tc") {
            if (!is_num || n < 1 || n > 8) return fail("tc must be 1..8, not '" + val + "'");
            m.tc = (unsigned)n;
        } else {
            return fail("unknown key '" + key +
                        "' (keys: endian, elf, prid, ram, flash, ejtag, dma, "
                        "ib, db, tc)");
        }
    }
    if (m.tc > 1 && !is_34k(m.prid)) return fail("tc above 1 needs a 34K (prid 0x000195xx)");
    *spec = s;
    return true;
}

}  // namespace probesim
